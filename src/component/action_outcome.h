#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "model/tipificacoes.h"

namespace replicador {

// Whether a message line of an action reports a failure: an "ERROR: " line, or a cycle
// abandoned because the server connection was lost ("Ciclo Abortado").
bool IsFailureLine(const std::string& line);

// Watches the message lines of one action and remembers the first failure among them. The
// log callback it wraps keeps receiving every line. Thread-safe: the wrapped callback runs on
// the action's worker while the front end asks; copies share one record.
class TFailureWatch {
 public:
  // A log callback that notes failures and then hands the line on to `next` (when set).
  TEvLog Wrap(TEvLog next);
  bool Failed() const;
  // The first failure line; empty when there was none.
  std::string FirstFailure() const;
  void Reset();

 private:
  struct State {
    mutable std::mutex mutex;
    std::string first;
    bool failed = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace replicador
