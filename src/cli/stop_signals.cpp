#include "cli/stop_signals.h"

#include <signal.h>

#include <ctime>
#include <future>
#include <optional>

#include "cli/cli_output.h"
#include "model/firebird/fb_watchdog.h"

namespace replicador::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long a stopping action may go on before its waits are abandoned, and how long it may
// then take to wind up: systemd sends SIGKILL 90 s after SIGTERM, and an operator at a
// terminal expects a stop within seconds.
constexpr auto kGrace = std::chrono::seconds(2);
constexpr auto kWindUp = std::chrono::seconds(5);
constexpr auto kLook = std::chrono::milliseconds(200);

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

bool Done(const TAcao& acao, Clock::duration wait) {
  return acao.wait_for(wait) == std::future_status::ready;
}

// Says what the action was waiting on, and cuts those waits.
void AbandonWaits(const std::string& what) {
  std::string line = "replicador-cli: " + what + " abandoned";
  const std::vector<FbWait> waits = FbWatchdog::Get().Waits();
  if (waits.empty()) line += "; it was waiting on no database";
  for (size_t i = 0; i < waits.size(); ++i)
    line += (i ? ", " : " while waiting on ") + waits[i].target + " for " +
            std::to_string(waits[i].waited.count() / 1000) + " s";
  PrintLine(line);
  FbWatchdog::Get().Abandon();
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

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

bool WaitOrStop(const TAcao& acao, const std::string& what, bool& stop) {
  std::optional<Clock::time_point> stopped_at;
  if (stop) stopped_at = Clock::now();
  bool abandoned = false;
  while (!Done(acao, stopped_at ? kLook : Clock::duration::zero())) {
    if (!stopped_at) {
      if (StopSignalWithin(kLook)) {
        stop = true;
        stopped_at = Clock::now();
        PrintLine("replicador-cli: stopping after the running " + what);
      }
      continue;
    }
    const auto since = Clock::now() - *stopped_at;
    if (!abandoned && since >= kGrace) {
      AbandonWaits(what);
      abandoned = true;
    } else if (since >= kGrace + kWindUp) {
      PrintError(what + " did not end " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count()) +
                 " s after the stop signal; ending without it");
      return false;
    }
  }
  return true;
}

}  // namespace replicador::cli
