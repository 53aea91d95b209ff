#pragma once
#include "common/replicador_settings.h"

namespace replicador::cli {

// replicador-cli verify: compares every receiver with the senders of each table it takes and
// prints the differences. Returns kExitOk when every receiver agrees, kExitActionFailed when
// not (or when a database could not be compared).
int RunVerify(const TConfiguracao& config);

}  // namespace replicador::cli
