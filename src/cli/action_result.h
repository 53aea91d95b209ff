#pragma once
#include <string>

#include "component/worker_thread.h"

namespace replicador::cli {

enum class ActionEnd {
  Completed,      // ran to its end (its outcome may still hold failures)
  StoppedAtLock,  // a cycle that found the run lock held by another cycle
  Failed,         // an error left the action; its message is in `error`
};

// Waits for an action and tells how it ended; a completed action's outcome goes to `outcome`
// (when given).
ActionEnd WaitForAction(const TAcao& acao, std::string& error, TActionOutcome* outcome = nullptr);

// The one line a cycle stopped at the run lock prints: which process holds the lock and since
// when, as the lock file in the current directory records it.
std::string LockHeldLine();

}  // namespace replicador::cli
