#include "common/error.h"
#include "controller/controller_metadata.h"

namespace replicador {

namespace {
[[noreturn]] void NotAvailableYet() { throw Error("not available yet"); }
}  // namespace

void TControllerMetadata::removeReplicationStructure() { NotAvailableYet(); }
void TControllerMetadata::disableReplicationStructure(const std::string&, const std::string&) {
  NotAvailableYet();
}
void TControllerMetadata::enableReplicationStructure(const std::string&, const std::string&) {
  NotAvailableYet();
}
void TControllerMetadata::deleteReplicationTrigger() { NotAvailableYet(); }
void TControllerMetadata::deleteReplicationGenerator() { NotAvailableYet(); }
void TControllerMetadata::deleteReplicationTable() { NotAvailableYet(); }
void TControllerMetadata::deleteReplicationProcedure() { NotAvailableYet(); }
void TControllerMetadata::createInactiveReplicationTriggers(int, const std::string&) {
  NotAvailableYet();
}

}  // namespace replicador
