#include "controller/controller_factory.h"
#include "controller/controller_metadata.h"

namespace replicador {

IControllerMetadataPtr TControllerFactory::Metadata(
    const std::string& Host, const std::string& Path, const std::string& TypeDB,
    const std::string& DBVersion, const std::string& User, const std::string& Password,
    const std::string& RoleName, const std::string& Server, const std::string& Port,
    const std::string& VendorLib) {
  return TControllerMetadata::New(Host, Path, TypeDB, DBVersion, User, Password, RoleName, Server,
                                  Port, VendorLib);
}

}  // namespace replicador
