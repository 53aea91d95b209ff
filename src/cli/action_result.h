#pragma once
#include <string>

#include "component/worker_thread.h"

namespace replicador::cli {

// Waits for an action and tells how it ended: true when it completed (a cycle that met the
// run lock of another cycle and stopped silently counts as completed). On failure the
// error's message is in `error`.
bool WaitForAction(const TAcao& acao, std::string& error);

}  // namespace replicador::cli
