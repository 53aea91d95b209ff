/*
 * Passes a pair of connections, provider first, to a model factory made anew for each call, so no
 * state links one transfer object to the next.
 */
#include "controller/controller_etl.h"

#include "model/model_conexao.h"

namespace replicador {

IControllerETLPtr TControllerETL::New() { return std::make_shared<TControllerETL>(); }

IModelETLPtr TControllerETL::NewETL(IModelConexaoPtr ConexaoProvider,
                                    IModelConexaoPtr ConexaoDest) {
  return TModelFactory::New()->NewETL(std::move(ConexaoProvider), std::move(ConexaoDest));
}

}  // namespace replicador
