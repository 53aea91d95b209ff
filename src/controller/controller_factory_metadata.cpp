/*
 * Makes the metadata controller, whose constructor comes back to this factory for its register.
 */
#include "controller/controller_factory.h"
#include "controller/controller_metadata.h"

namespace replicador {

IControllerMetadataPtr TControllerFactory::Metadata(const TTipsConexao& Replicador) {
  return TControllerMetadata::New(Replicador);
}

}  // namespace replicador
