#include "common/error.h"
#include "controller/controller_metadata.h"

namespace replicador {

void TControllerMetadata::createMultiBranchStructure(const std::string&, const std::string&, int) {
  throw Error("not available yet");
}
void TControllerMetadata::createBranchGenerator(int) { throw Error("not available yet"); }
void TControllerMetadata::createBranchTrigger(const std::string&, const std::string&) {
  throw Error("not available yet");
}

}  // namespace replicador
