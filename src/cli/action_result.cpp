/*
 * Turns the end of an asynchronous action into a status and a message. WaitForAction blocks in
 * get() and sorts whatever that throws; LockHeldLine words the case of a cycle stopped at the
 * lock.
 */
#include "cli/action_result.h"

#include <exception>

#include "cli/cli_output.h"
#include "common/error.h"
#include "controller/controller_thread_safe.h"

namespace replicador::cli {

ActionEnd WaitForAction(const TAcao& acao, std::string& error, TActionOutcome* outcome) {
  try {
    const TActionOutcome& ended = acao.get();
    if (outcome) *outcome = ended;
    return ActionEnd::Completed;
  } catch (const EAbort&) {
    return ActionEnd::StoppedAtLock;
  } catch (const std::exception& e) {
    // Only this handler and the one below write error; the other ends leave the caller's text as
    // it was.
    error = e.what();
  } catch (...) {
    error = "unknown error";
  }
  return ActionEnd::Failed;
}

std::string LockHeldLine() {
  const auto holder = TControllerThreadSafe::Holder();
  std::string line = "replicador-cli: cycle not started: ";
  if (!holder) return line + "another cycle holds the run lock";
  return line + "the run lock is held since " + LocalTimeText(holder->Since) + " by " +
         (holder->Program.empty() ? "process" : holder->Program) + " (pid " +
         std::to_string(holder->Pid) + ")";
}

}  // namespace replicador::cli
