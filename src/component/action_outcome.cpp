/*
 * Recognises failure lines in an action's log and keeps the first one in a mutex-guarded record
 * that the wrapped callback shares with the watch.
 */
#include "component/action_outcome.h"

namespace replicador {

bool IsFailureLine(const std::string& line) {
  return line.rfind("ERROR:", 0) == 0 || line.find("Ciclo Abortado") != std::string::npos;
}

TEvLog TFailureWatch::Wrap(TEvLog next) {
  // Owns a share of the record, so the callback may outlive the watch.
  return [state = state_, next = std::move(next)](const std::string& line) {
    if (IsFailureLine(line)) {
      std::lock_guard lock(state->mutex);
      if (!state->failed) state->first = line;
      state->failed = true;
    }
    // Called after the lock is released, so next may itself query the watch.
    if (next) next(line);
  };
}

bool TFailureWatch::Failed() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

std::string TFailureWatch::FirstFailure() const {
  std::lock_guard lock(state_->mutex);
  return state_->first;
}

void TFailureWatch::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->failed = false;
  state_->first.clear();
}

}  // namespace replicador
