#pragma once
#include <functional>
#include <future>

namespace replicador {

// The end of one background action: ready once the action's thread has dropped everything it
// built; holds the exception that ended the action, if any. Callers that do not care (the
// console) simply drop it.
using TAcao = std::shared_future<void>;

// Runs the job on a new thread that releases itself when it ends. The job and everything it
// captured are destroyed on that thread before the returned TAcao becomes ready. Throws
// std::system_error when no thread can be created.
TAcao RunOnWorker(std::function<void()> job);

}  // namespace replicador
