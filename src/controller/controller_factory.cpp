/*
 * Ties the controller interfaces to their concrete classes, so that callers of these operations
 * hold interface pointers and need none of the headers included below.
 */
#include "controller/controller_factory.h"

#include "controller/controller_conexao.h"
#include "controller/controller_etl.h"
#include "controller/controller_replicacao.h"

namespace replicador {

IControllerConexaoPtr TControllerFactory::Conexao() { return TControllerConexao::New(); }

IControllerETLPtr TControllerFactory::NewControllerETL() { return TControllerETL::New(); }

IControllerReplicatorPtr TControllerFactory::Replicator(const TTipsConexao& Replicador) {
  return TControllerReplicacao::New(Replicador);
}

}  // namespace replicador
