#include "cli/run_schedule.h"

#include <chrono>
#include <ctime>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/stop_signals.h"

namespace replicador::cli {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int RunSchedule(TFDOrvaneReplicator& component, int minutes) {
  const auto interval = std::chrono::minutes(minutes);
  PrintLine("replicador-cli: a cycle every " + std::to_string(minutes) +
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
    if (!stop) stop = StopSignalWithin(backlog ? Clock::duration::zero() : next - Clock::now());
  }
  PrintLine("replicador-cli: stopped");
  return kExitOk;
}

}  // namespace replicador::cli
