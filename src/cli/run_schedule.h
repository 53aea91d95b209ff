#pragma once
#include "component/fdorvane_replicator.h"

namespace replicador::cli {

// Runs a cycle at once and then every `minutes` minutes until SIGINT or SIGTERM; a running
// cycle gets a moment to finish, then its waits are abandoned (WaitOrStop). Call with the stop
// signals blocked (BlockStopSignals). Returns the exit status.
int RunSchedule(TFDOrvaneReplicator& component, int minutes);

}  // namespace replicador::cli
