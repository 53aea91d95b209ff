#include "common/error.h"
#include "controller/controller_replicacao.h"

namespace replicador {

void TControllerReplicacao::BackupFull(const std::string& /*ApplicationName*/,
                                       int /*IdBancoOrigem*/) {
  throw Error("not available yet");
}

void TControllerReplicacao::BackupTable(const std::string& /*ApplicationName*/,
                                        const std::string& /*Table*/, int /*IdBancoOrigem*/) {
  throw Error("not available yet");
}

}  // namespace replicador
