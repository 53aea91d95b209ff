#include "controller/controller_factory.h"

#include "controller/controller_conexao.h"
#include "controller/controller_etl.h"
#include "controller/controller_replicacao.h"

namespace replicador {

IControllerConexaoPtr TControllerFactory::Conexao() { return TControllerConexao::New(); }

IControllerETLPtr TControllerFactory::NewControllerETL() { return TControllerETL::New(); }

IControllerReplicatorPtr TControllerFactory::Replicator(
    const std::string& Host, const std::string& Path, const std::string& TypeDB,
    const std::string& DBVersion, const std::string& User, const std::string& Password,
    const std::string& RoleName, const std::string& Server, const std::string& Port,
    const std::string& VendorLib) {
  return TControllerReplicacao::New(Host, Path, TypeDB, DBVersion, User, Password, RoleName, Server,
                                    Port, VendorLib);
}

}  // namespace replicador
