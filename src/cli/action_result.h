#pragma once
#include <string>

#include "component/worker_thread.h"

namespace replicador::cli {

enum class ActionEnd {
  Completed,      // ran to its end (its message lines may still report failures)
  StoppedAtLock,  // a cycle that found the run lock held by another cycle
  Failed,         // an error left the action; its message is in `error`
};

// Waits for an action and tells how it ended.
ActionEnd WaitForAction(const TAcao& acao, std::string& error);

// The one line a cycle stopped at the run lock prints: which process holds the lock and since
// when, as the lock file in the current directory records it.
std::string LockHeldLine();

}  // namespace replicador::cli
