#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace replicador {

// The order in which the threads of a cycle take its sender/receiver pairs. A receiver is
// written by one pair at a time, its pairs in the order given (the senders' priority), so the
// last writer of a row is the same as when the pairs ran one after the other; and a sender's
// pairs wait for the earlier senders' pairs into it, where conflicts with them are decided.
// A sender's pair need not wait for an earlier pair into it that carries none of its tables and
// runs no scripts there: nothing decided there can withdraw what this pair passes on. Other
// pairs run side by side (in a star, the head office's catalogue reaches every store at once,
// and the stores' sales reach the head office meanwhile, one store after another). Of the pairs
// that may run, the one into the receiver with the most pairs still to come goes first: that
// receiver's line is the longest stretch of the cycle that runs one pair at a time (in a star,
// the stores' sales into the head office). Each database's connection in the cycle's register is
// lent to one thread at a time; a thread that finds it in use works over an attachment of its
// own. Thread-safe.
class TPairSchedule {
 public:
  struct Pair {
    int sender;  // register positions
    int receiver;
    // The tables the pair carries (cache names, upper-cased); nothing when not known, which
    // keeps the sender's pair behind every earlier pair into the sender.
    std::optional<std::set<std::string>> tables = std::nullopt;
    bool receiver_scripts = false;  // the receiver has scripts due, run by its first pair
  };
  struct Taken {
    size_t index;
    bool register_sender;    // the register's connection of the sender is lent for the pair
    bool register_receiver;  // likewise of the receiver
  };

  explicit TPairSchedule(std::vector<Pair> pairs);

  const std::vector<Pair>& pairs() const { return pairs_; }
  // The next pair the caller may run, waiting while the only pairs left wait for a receiver
  // in use; nothing once every pair is taken or skipped.
  std::optional<Taken> Take();
  // Ends a pair taken before; a database found lost leaves its pairs not yet taken skipped.
  void Done(const Taken& taken, bool sender_lost, bool receiver_lost);
  // Pairs never run because a database was lost first.
  std::vector<size_t> Skipped() const;

 private:
  enum class State { Waiting, Running, Done, Skipped };
  bool Ready(size_t index) const;
  // Whether the pair at `later` may pass on its sender's changes before the pair at `earlier`,
  // into that sender, has ended.
  bool Independent(size_t earlier, size_t later) const;

  std::vector<Pair> pairs_;
  std::vector<State> state_;
  std::vector<bool> lent_;            // by register position
  std::vector<bool> receiving_;       // by register position
  std::vector<bool> lost_;            // by register position
  std::vector<size_t> waiting_into_;  // pairs still waiting, by receiver's register position
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace replicador
