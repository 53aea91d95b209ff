#include "component/worker_thread.h"

#include <memory>
#include <thread>

namespace replicador {

TAcao RunOnWorker(std::function<void()> job) {
  auto done = std::make_shared<std::promise<void>>();
  TAcao acao = done->get_future().share();
  std::thread([job = std::move(job), done]() mutable {
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    job = nullptr;  // the controller and its connections go before anyone is told
    if (error)
      done->set_exception(error);
    else
      done->set_value();
  }).detach();
  return acao;
}

}  // namespace replicador
