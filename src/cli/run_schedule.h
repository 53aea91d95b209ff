#pragma once
#include <string>

#include "component/fdorvane_replicator.h"

namespace replicador::cli {

struct RunOptions {
  int Minutes = 1;
  std::string Metrics;      // where to serve the metrics (host:port); empty: nowhere
  std::string MetricsFile;  // the file rewritten with them after each cycle; empty: none
};

// Runs a cycle at once and then every Minutes minutes until SIGINT or SIGTERM; a running
// cycle gets a moment to finish, then its waits are abandoned (WaitOrStop). Serves the metrics
// meanwhile. Call with the stop signals blocked (BlockStopSignals). Returns the exit status.
int RunSchedule(TFDOrvaneReplicator& component, const RunOptions& options);

}  // namespace replicador::cli
