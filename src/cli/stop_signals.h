#pragma once
#include <chrono>
#include <string>

#include "component/worker_thread.h"

namespace replicador::cli {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread started after it, so
// that the main thread alone takes them (see WaitOrStop). Call before anything starts a thread.
void BlockStopSignals();

// Waits up to `timeout` for a stop signal; true when one arrived.
bool StopSignalWithin(std::chrono::steady_clock::duration timeout);

// Waits until the action is done. Once a stop signal has come (now, or earlier: `stop` is
// already true), the action gets a moment to end by itself; then every wait of the process on
// a database is abandoned (one line names what `what` was waiting on), so that the blocked
// calls fail as lost connections and the action winds up as after any lost connection: what
// it had not committed is delivered by a later cycle. False when it has still not ended a few
// seconds later: the caller then ends without it.
bool WaitOrStop(const TAcao& acao, const std::string& what, bool& stop);

}  // namespace replicador::cli
