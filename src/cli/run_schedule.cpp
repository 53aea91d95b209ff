#include "cli/run_schedule.h"

#include <chrono>
#include <ctime>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/stop_signals.h"
#include "common/atomic_file.h"
#include "metrics/metricas.h"
#include "metrics/metrics_server.h"

namespace replicador::cli {
namespace {

using Clock = std::chrono::steady_clock;

// For the node exporter's textfile collector, which reads it as another user: readable by all
// (it holds no secret), replaced whole so that it never reads half of it.
void WriteMetricsFile(const std::string& path) {
  if (path.empty()) return;
  try {
    WriteFileAtomically(path, PrometheusText(TMetricas::Processo().Retrato()), 0644);
  } catch (const std::exception& e) {
    PrintError(std::string("metrics file: ") + e.what());
  }
}

}  // namespace

int RunSchedule(TFDOrvaneReplicator& component, const RunOptions& options) {
  const auto interval = std::chrono::minutes(options.Minutes);
  const std::unique_ptr<TMetricsServer> metrics = ServirMetricas(
      options.Metrics, [](const std::string& line) { PrintLine("replicador-cli: " + line); });
  if (metrics) PrintLine("replicador-cli: metrics on http://" + options.Metrics + "/metrics");
  PrintLine("replicador-cli: a cycle every " + std::to_string(options.Minutes) +
            " minute(s), back to back while a backlog remains; SIGINT or SIGTERM stops after "
            "the running cycle, abandoning its waits on databases after 2 s");
  // Consecutive cycles reuse their attachments instead of opening every database again.
  const std::shared_ptr<void> conexoes = TFDOrvaneReplicator::ManterConexoesEntreCiclos();
  bool stop = false;
  while (!stop) {
    const auto next = Clock::now() + interval;
    const TAcao cycle = component.Replicate();
    if (!WaitOrStop(cycle, "cycle", stop)) break;
    std::string error;
    TActionOutcome outcome;
    bool backlog = false;
    switch (WaitForAction(cycle, error, &outcome)) {
      case ActionEnd::Completed:
        // A cycle that stopped at its limit is followed at once, until the backlog is gone.
        backlog = outcome.RunAgainAtOnce();
        break;
      case ActionEnd::StoppedAtLock:
        PrintLine(LockHeldLine());
        break;
      case ActionEnd::Failed:
        PrintError("cycle failed: " + error);
        break;
    }
    WriteMetricsFile(options.MetricsFile);
    if (!stop) stop = StopSignalWithin(backlog ? Clock::duration::zero() : next - Clock::now());
  }
  PrintLine("replicador-cli: stopped");
  return kExitOk;
}

}  // namespace replicador::cli
