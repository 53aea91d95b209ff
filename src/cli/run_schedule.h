#pragma once
#include <string>

#include "component/fdorvane_replicator.h"

namespace replicador::cli {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it, so
// that the schedule alone receives them. Call before anything starts a thread.
void BlockStopSignals();
struct RunOptions {
  int Minutes = 1;
  std::string Metrics;      // where to serve the metrics (host:port); empty: nowhere
  std::string MetricsFile;  // the file rewritten with them after each cycle; empty: none
};

// Runs a cycle at once and then every Minutes minutes until SIGINT or SIGTERM; a running
// cycle is finished first. Serves the metrics meanwhile. Returns the exit status.
int RunSchedule(TFDOrvaneReplicator& component, const RunOptions& options);

}  // namespace replicador::cli
