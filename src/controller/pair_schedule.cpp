#include "controller/pair_schedule.h"

#include <algorithm>

namespace replicador {

TPairSchedule::TPairSchedule(std::vector<Pair> pairs)
    : pairs_(std::move(pairs)), state_(pairs_.size(), State::Waiting), keys_(pairs_.size()) {
  int positions = 0;
  for (const Pair& pair : pairs_) positions = std::max({positions, pair.sender, pair.receiver});
  lent_.assign(static_cast<size_t>(positions) + 1, false);
  receiving_ = lent_;
  lost_ = lent_;
  register_only_ = lent_;
  waiting_into_.assign(lent_.size(), 0);
  for (const Pair& pair : pairs_) ++waiting_into_[static_cast<size_t>(pair.receiver)];
}

// REQUIRES: mutex_ held.
bool TPairSchedule::MayRead(size_t index) const {
  const int sender = pairs_[index].sender;
  const int receiver = pairs_[index].receiver;
  for (const int position : {sender, receiver})
    if (register_only_[static_cast<size_t>(position)] && lent_[static_cast<size_t>(position)])
      return false;
  for (size_t earlier = 0; earlier < index; ++earlier) {
    if (pairs_[earlier].receiver == receiver && state_[earlier] == State::Waiting) return false;
    if (pairs_[earlier].receiver == sender && Open(earlier) && !Independent(earlier, index))
      return false;
  }
  return true;
}

// REQUIRES: mutex_ held.
bool TPairSchedule::MayWrite(size_t index) const {
  const int receiver = pairs_[index].receiver;
  if (receiving_[static_cast<size_t>(receiver)]) return false;
  for (size_t earlier = 0; earlier < index; ++earlier)
    if (pairs_[earlier].receiver == receiver && Open(earlier) && !Disjoint(earlier, index))
      return false;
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

bool TPairSchedule::Disjoint(size_t earlier, size_t later) const {
  if (pairs_[later].receiver_scripts || !keys_[earlier] || !keys_[later]) return false;
  const std::set<std::string>& a = *keys_[earlier];
  const std::set<std::string>& b = *keys_[later];
  const std::set<std::string>& small = a.size() < b.size() ? a : b;
  const std::set<std::string>& large = a.size() < b.size() ? b : a;
  return std::none_of(small.begin(), small.end(),
                      [&large](const std::string& key) { return large.contains(key); });
}

// REQUIRES: mutex_ held.
void TPairSchedule::Lend(bool& flag, int position) {
  const auto at = static_cast<size_t>(position);
  flag = !lent_[at];
  if (flag) lent_[at] = true;
}

std::optional<TPairSchedule::Taken> TPairSchedule::Take() {
  // The pairs not yet taken that write into the receiver of a pair.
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
      if ((!best || line(i) > line(*best)) && MayRead(i)) best = i;
    }
    if (best) {
      const Pair& pair = pairs_[*best];
      state_[*best] = State::Reading;
      --waiting_into_[static_cast<size_t>(pair.receiver)];
      Taken taken{*best, false, false};
      Lend(taken.register_sender, pair.sender);
      // A database that only its register's connection reaches is held from the start, so
      // the pair never waits for it while holding another.
      if (register_only_[static_cast<size_t>(pair.receiver)])
        Lend(taken.register_receiver, pair.receiver);
      return taken;
    }
    if (!waiting) return std::nullopt;
    changed_.wait(lock);
  }
}

void TPairSchedule::Known(const Taken& taken, std::set<std::string> keys) {
  {
    std::lock_guard lock(mutex_);
    keys_[taken.index] = std::move(keys);
  }
  changed_.notify_all();
}

bool TPairSchedule::Write(Taken& taken) {
  std::unique_lock lock(mutex_);
  const int receiver = pairs_[taken.index].receiver;
  changed_.wait(lock,
                [&] { return lost_[static_cast<size_t>(receiver)] || MayWrite(taken.index); });
  if (lost_[static_cast<size_t>(receiver)]) return false;
  state_[taken.index] = State::Writing;
  receiving_[static_cast<size_t>(receiver)] = true;
  if (!taken.register_receiver) Lend(taken.register_receiver, receiver);
  return true;
}

void TPairSchedule::Done(const Taken& taken, bool sender_lost, bool receiver_lost) {
  {
    std::lock_guard lock(mutex_);
    const auto sender = static_cast<size_t>(pairs_[taken.index].sender);
    const auto receiver = static_cast<size_t>(pairs_[taken.index].receiver);
    if (state_[taken.index] == State::Writing) receiving_[receiver] = false;
    state_[taken.index] = State::Done;
    if (taken.register_sender) lent_[sender] = false;
    if (taken.register_receiver) lent_[receiver] = false;
    if (sender_lost) lost_[sender] = true;
    if (receiver_lost) lost_[receiver] = true;
  }
  changed_.notify_all();
}

void TPairSchedule::Return(const Taken& taken, std::optional<int> register_only) {
  {
    std::lock_guard lock(mutex_);
    const auto sender = static_cast<size_t>(pairs_[taken.index].sender);
    const auto receiver = static_cast<size_t>(pairs_[taken.index].receiver);
    if (state_[taken.index] == State::Writing) receiving_[receiver] = false;
    // Its keys stay said until it says them again when taken anew.
    state_[taken.index] = State::Waiting;
    ++waiting_into_[receiver];
    if (taken.register_sender) lent_[sender] = false;
    if (taken.register_receiver) lent_[receiver] = false;
    if (register_only) register_only_[static_cast<size_t>(*register_only)] = true;
  }
  changed_.notify_all();
}

}  // namespace replicador
