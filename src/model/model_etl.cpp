#include "model/model_etl.h"

#include "common/error.h"
#include "model/model_conexao.h"

namespace replicador {

TModelETL::TModelETL(IModelConexaoPtr provider, IModelConexaoPtr destination)
    : FConexaoProvider(std::move(provider)), FConexaoDestino(std::move(destination)) {}

IModelETLPtr TModelETL::New(IModelConexaoPtr provider, IModelConexaoPtr destination) {
  return std::make_shared<TModelETL>(std::move(provider), std::move(destination));
}

IModelETL& TModelETL::Log(TEvLog value) {
  FLog = std::move(value);
  return *this;
}
IModelETL& TModelETL::EmailErro(TEvLog value) {
  FEmailErro = std::move(value);
  return *this;
}
IModelETL& TModelETL::InjectBankId(bool value) {
  FInjectBankId = value;
  return *this;
}

void TModelETL::ExecutaETL(const std::string&, const std::string&, const std::string&, int, int,
                           int) {
  throw Error("row transfer: not built yet");
}

void TModelETL::ExecutaETL(const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, bool, const std::string&) {
  throw Error("row transfer: not built yet");
}

IModelETLPtr TModelFactory::NewETL(IModelConexaoPtr ConexaoProvider,
                                   IModelConexaoPtr ConexaoDestino) {
  return TModelETL::New(std::move(ConexaoProvider), std::move(ConexaoDestino));
}

}  // namespace replicador
