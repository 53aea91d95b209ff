#include "cli/run_schedule.h"

#include <signal.h>

#include <chrono>
#include <ctime>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "common/atomic_file.h"
#include "metrics/metricas.h"
#include "metrics/metrics_server.h"

namespace replicador::cli {
namespace {

using Clock = std::chrono::steady_clock;

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits up to `timeout` for a stop signal; true when one arrived.
bool StopSignalWithin(Clock::duration timeout) {
  const sigset_t set = StopSignals();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  timespec wait{};
  if (ns > 0) {
    wait.tv_sec = static_cast<time_t>(ns / 1000000000);
    wait.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

// For the node exporter's textfile collector, which reads it as another user: readable by all
// (it holds no secret), replaced whole so that it never reads half of it.
void WriteMetricsFile(const std::string& path) {
  if (path.empty()) return;
  try {
    GravarArquivoInteiro(path, PrometheusText(TMetricas::Processo().Retrato()), 0644);
  } catch (const std::exception& e) {
    PrintError(std::string("metrics file: ") + e.what());
  }
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunSchedule(TFDOrvaneReplicator& component, const RunOptions& options) {
  const auto interval = std::chrono::minutes(options.Minutes);
  const std::unique_ptr<TMetricsServer> metrics = ServirMetricas(
      options.Metrics, [](const std::string& line) { PrintLine("replicador-cli: " + line); });
  if (metrics) PrintLine("replicador-cli: metrics on http://" + options.Metrics + "/metrics");
  PrintLine("replicador-cli: a cycle every " + std::to_string(options.Minutes) +
            " minute(s), back to back while a backlog remains; SIGINT or SIGTERM stops after "
            "the running cycle");
  // Consecutive cycles reuse their attachments instead of opening every database again.
  const std::shared_ptr<void> conexoes = TFDOrvaneReplicator::ManterConexoesEntreCiclos();
  bool stop = false;
  while (!stop) {
    const auto next = Clock::now() + interval;
    const TAcao cycle = component.Replicate();
    while (cycle.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      if (!stop && StopSignalWithin(std::chrono::milliseconds(200))) {
        stop = true;
        PrintLine("replicador-cli: stopping after the running cycle");
      } else if (stop) {
        cycle.wait_for(std::chrono::milliseconds(200));
      }
    }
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
