#pragma once
#include <functional>
#include <future>

#include "controller/action_outcome.h"

namespace replicador {

// The end of one background action: ready once the action's thread has dropped everything it
// built; holds how the action ended (TActionOutcome), or the exception that ended it. Callers
// that do not care simply drop it.
using TAcao = std::shared_future<TActionOutcome>;

// Runs the action on a new thread that releases itself when it ends. The job and everything it
// captured are destroyed on that thread before the returned TAcao becomes ready. Throws
// std::system_error when no thread can be created.
TAcao RunActionOnWorker(std::function<TActionOutcome()> job);
// The same for a job without an outcome of its own (its TAcao holds an empty one).
TAcao RunOnWorker(std::function<void()> job);

}  // namespace replicador
