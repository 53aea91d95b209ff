#include "controller/pair_schedule.h"

#include <algorithm>

namespace replicador {

TPairSchedule::TPairSchedule(std::vector<Pair> pairs)
    : pairs_(std::move(pairs)), state_(pairs_.size(), State::Waiting) {
  int positions = 0;
  for (const Pair& pair : pairs_) positions = std::max({positions, pair.sender, pair.receiver});
  lent_.assign(static_cast<size_t>(positions) + 1, false);
  receiving_ = lent_;
  lost_ = lent_;
  waiting_into_.assign(lent_.size(), 0);
  for (const Pair& pair : pairs_) ++waiting_into_[static_cast<size_t>(pair.receiver)];
}

// A pair may start once nobody writes to its receiver and no earlier pair is still to run that
// writes to the same receiver, or to its sender: an earlier sender's pair into this sender is
// where a conflict between the two is decided, and the losing changes are withdrawn there
// before this sender passes them on.
bool TPairSchedule::Ready(size_t index) const {
  const int sender = pairs_[index].sender;
  const int receiver = pairs_[index].receiver;
  if (receiving_[static_cast<size_t>(receiver)]) return false;
  for (size_t earlier = 0; earlier < index; ++earlier) {
    if (state_[earlier] != State::Waiting && state_[earlier] != State::Running) continue;
    if (pairs_[earlier].receiver == receiver) return false;
    if (pairs_[earlier].receiver == sender && !Independent(earlier, index)) return false;
  }
  return true;
}

// Conflicts are decided, and the losers withdrawn, key by key within the tables the earlier pair
// carries; the receiver's scripts, run by the earlier pair, may change any row the later one
// reads. Names are compared upper-cased: two spellings of one name only make the pair wait.
bool TPairSchedule::Independent(size_t earlier, size_t later) const {
  const Pair& into = pairs_[earlier];
  const Pair& from = pairs_[later];
  if (into.receiver_scripts || !into.tables || !from.tables) return false;
  for (const std::string& table : *from.tables)
    if (into.tables->contains(table)) return false;
  return true;
}

std::optional<TPairSchedule::Taken> TPairSchedule::Take() {
  // The pairs still waiting to write into the receiver of a pair.
  const auto line = [this](size_t pair) {
    return waiting_into_[static_cast<size_t>(pairs_[pair].receiver)];
  };
  std::unique_lock lock(mutex_);
  while (true) {
    bool waiting = false;
    std::optional<size_t> best;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      if (state_[i] != State::Waiting) continue;
      const auto sender = static_cast<size_t>(pairs_[i].sender);
      const auto receiver = static_cast<size_t>(pairs_[i].receiver);
      if (lost_[sender] || lost_[receiver]) {
        state_[i] = State::Skipped;
        --waiting_into_[receiver];
        // A later pair of the receiver may now be ready for a thread that waits.
        changed_.notify_all();
        continue;
      }
      waiting = true;
      if ((!best || line(i) > line(*best)) && Ready(i)) best = i;
    }
    if (best) {
      const auto sender = static_cast<size_t>(pairs_[*best].sender);
      const auto receiver = static_cast<size_t>(pairs_[*best].receiver);
      state_[*best] = State::Running;
      --waiting_into_[receiver];
      receiving_[receiver] = true;
      Taken taken{*best, !lent_[sender], !lent_[receiver]};
      if (taken.register_sender) lent_[sender] = true;
      if (taken.register_receiver) lent_[receiver] = true;
      return taken;
    }
    if (!waiting) return std::nullopt;
    changed_.wait(lock);
  }
}

void TPairSchedule::Done(const Taken& taken, bool sender_lost, bool receiver_lost) {
  {
    std::lock_guard lock(mutex_);
    const auto sender = static_cast<size_t>(pairs_[taken.index].sender);
    const auto receiver = static_cast<size_t>(pairs_[taken.index].receiver);
    state_[taken.index] = State::Done;
    receiving_[receiver] = false;
    if (taken.register_sender) lent_[sender] = false;
    if (taken.register_receiver) lent_[receiver] = false;
    if (sender_lost) lost_[sender] = true;
    if (receiver_lost) lost_[receiver] = true;
  }
  changed_.notify_all();
}

std::vector<size_t> TPairSchedule::Skipped() const {
  std::lock_guard lock(mutex_);
  std::vector<size_t> skipped;
  for (size_t i = 0; i < state_.size(); ++i)
    if (state_[i] == State::Skipped) skipped.push_back(i);
  return skipped;
}

}  // namespace replicador
