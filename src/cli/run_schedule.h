#pragma once
#include "component/fdorvane_replicator.h"

namespace replicador::cli {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it, so
// that the schedule alone receives them. Call before anything starts a thread.
void BlockStopSignals();
// Runs a cycle at once and then every `minutes` minutes until SIGINT or SIGTERM; a running
// cycle is finished first. Returns the exit status.
int RunSchedule(TFDOrvaneReplicator& component, int minutes);

}  // namespace replicador::cli
