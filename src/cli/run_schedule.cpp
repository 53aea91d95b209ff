#include "cli/run_schedule.h"

#include <signal.h>

#include <chrono>
#include <ctime>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"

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

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunSchedule(TFDOrvaneReplicator& component, int minutes) {
  const auto interval = std::chrono::minutes(minutes);
  PrintLine("replicador-cli: a cycle every " + std::to_string(minutes) +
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
    if (!stop) stop = StopSignalWithin(backlog ? Clock::duration::zero() : next - Clock::now());
  }
  PrintLine("replicador-cli: stopped");
  return kExitOk;
}

}  // namespace replicador::cli
