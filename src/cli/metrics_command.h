#pragma once
#include "cli/status.h"
#include "common/replicador_settings.h"
#include "metrics/metrics_snapshot.h"

namespace replicador::cli {

// The metrics a one-shot look gives: the status report's figures (no counters: no cycle ran in
// this process).
TMetricsSnapshot MetricsOf(const StatusReport& report);

// replicador-cli metrics: looks at the databases as status does (bounded by STATUSTIMEOUT) and
// prints the metrics once, for the node exporter's textfile collector. kExitOk.
int RunMetrics(const TConfiguracao& config);

}  // namespace replicador::cli
