/*
 * Turns one status report into a metrics snapshot and prints it as Prometheus text.
 */
#include "cli/metrics_command.h"

#include <cstdio>

#include "cli/cli_commands.h"
#include "component/versao_aplicacao.h"

namespace replicador::cli {

TMetricsSnapshot MetricsOf(const StatusReport& report) {
  TMetricsSnapshot s;
  s.Version = VersaoAplicacao();
  s.LastCycle = report.LastCycle;
  s.RunLock = report.RunLock;
  // With the replicator database unreachable the report's zeros were never counted, so these
  // figures keep the snapshot's defaults.
  if (report.ReplicatorReachable) {
    s.PendingCacheTotal = report.PendingCache;
    s.ConflictsRecorded = report.Conflicts;
  }
  for (const DatabaseStatus& db : report.Databases) {
    TMetricsDatabase& m = s.Databases[db.Description];
    m.Reachable = db.Reachable;
    m.PendingCapture = db.PendingCapture;
    if (report.ReplicatorReachable) m.PendingCache = db.PendingCache;
    if (db.Link) m.Encrypted = db.Link->Cifrado;
  }
  return s;
}

int RunMetrics(const TConfiguracao& config) {
  const std::string text = PrometheusText(MetricsOf(CollectStatus(config)));
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  // An unreachable database shows in the metrics themselves, not in the exit status as with
  // RunStatus.
  return kExitOk;
}

}  // namespace replicador::cli
