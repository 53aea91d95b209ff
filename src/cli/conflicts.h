#pragma once
#include <string>

#include "common/replicador_settings.h"

namespace replicador::cli {

// replicador-cli conflicts [--json]: every conflict recorded in the replicator database,
// oldest first, with the losing row's values; kExitOk, or kExitActionFailed when the record
// cannot be read.
int RunConflicts(const TConfiguracao& config, bool json);

}  // namespace replicador::cli
