#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "model/model_log.h"

namespace replicador::test {

// Runs the fault once, right before the first statement that the predicate picks out (on the
// thread about to send it); the observer is removed when the guard goes.
class FaultBefore {
 public:
  FaultBefore(std::function<bool(const std::string&)> when, std::function<void()> fault) {
    SetLogObserver([this, when = std::move(when), fault = std::move(fault)](const std::string& t) {
      if (when(t) && !fired_.exchange(true)) fault();
    });
  }
  ~FaultBefore() { SetLogObserver({}); }
  FaultBefore(const FaultBefore&) = delete;
  FaultBefore& operator=(const FaultBefore&) = delete;
  bool fired() const { return fired_; }

 private:
  std::atomic<bool> fired_{false};
};

}  // namespace replicador::test
