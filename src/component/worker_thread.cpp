/*
 * Runs a job on a detached thread and delivers its outcome or exception through a shared future.
 * The thread co-owns the promise, so callers may drop the TAcao early.
 */
#include "component/worker_thread.h"

#include <memory>
#include <optional>
#include <thread>

namespace replicador {

TAcao RunActionOnWorker(std::function<TActionOutcome()> job) {
  auto done = std::make_shared<std::promise<TActionOutcome>>();
  TAcao acao = done->get_future().share();
  std::thread([job = std::move(job), done]() mutable {
    std::exception_ptr error;
    std::optional<TActionOutcome> outcome;
    try {
      outcome = job();
    } catch (...) {
      error = std::current_exception();
    }
    job = nullptr;  // the controller and its connections go before anyone is told
    if (error)
      done->set_exception(error);
    else
      done->set_value(std::move(*outcome));
  }).detach();
  return acao;
}

// Wraps the job so that a normal return yields an empty outcome and exceptions travel as an
// action's do.
TAcao RunOnWorker(std::function<void()> job) {
  return RunActionOnWorker([job = std::move(job)]() mutable {
    job();
    job = nullptr;
    return TActionOutcome{};
  });
}

}  // namespace replicador
