#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace replicador {

// The order in which the threads of a cycle run its sender/receiver pairs. A pair runs in two
// phases: it reads (its cache rows on the replicator, then its sender's rows) and then writes
// (everything that touches its receiver). Its receiver is taken only for the write, so a sender
// that freezes while it is read holds its own pairs and nobody else's.
//
// The rules, and why they keep the outcome of the pairs run one after the other:
// - A receiver is written by one pair at a time, its pairs in the order given (the senders'
//   priority), so the last writer of a row is the one that order leaves. A later pair may write
//   before an earlier one only when both have said which keys they carry (Known) and no key is
//   carried by both, and the receiver has no scripts due (which may touch any row): two writes
//   of different keys end the same in either order.
// - A sender's pair is read only once the earlier pairs into that sender have ended: there a
//   conflict between the two is decided, and the losing changes are withdrawn before this
//   sender passes them on. It need not wait for an earlier pair into it that carries none of
//   its tables and runs no scripts there: nothing decided there can withdraw what it passes on.
// - A pair is taken only once every earlier pair into its receiver has been taken, so the
//   earliest pair a writer may wait for is always held by a thread that can finish it: no two
//   threads wait for each other.
// Of the pairs that may be read, the one into the receiver with the most pairs still to come
// goes first: that receiver's line is the longest stretch of the cycle that runs one pair at a
// time (in a star, the stores' sales into the head office). Each database's connection in the
// cycle's register is lent to one pair at a time (the sender's when the pair is taken, the
// receiver's when it writes); a pair that finds it in use works over an attachment of its own.
// Thread-safe: every member takes the schedule's lock, and Take and Write wait on it.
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
    bool register_receiver;  // likewise of the receiver, once the pair writes
  };

  explicit TPairSchedule(std::vector<Pair> pairs);

  const std::vector<Pair>& pairs() const { return pairs_; }
  // The next pair the caller may read, waiting while the only pairs left wait for earlier
  // pairs; nothing once every pair is taken or skipped.
  std::optional<Taken> Take();
  // The keys the taken pair carries (each named with its table); only read after Take. A pair
  // that never says stays in its place in its receiver's order.
  void Known(const Taken& taken, std::set<std::string> keys);
  // Waits until the taken pair may write into its receiver, and takes the receiver. False when
  // the receiver was found lost meanwhile: the pair is then ended with Done, unwritten.
  bool Write(Taken& taken);
  // Ends a pair taken before; a database found lost leaves its pairs not yet taken skipped.
  void Done(const Taken& taken, bool sender_lost, bool receiver_lost);
  // Puts back a taken pair, to be taken again. With a register position: the pair could not
  // open an attachment of its own for that database, so it and every later pair of the
  // database wait for the register's connection instead (a database that answers the register
  // is never taken for lost because one more attachment failed).
  void Return(const Taken& taken, std::optional<int> register_only = std::nullopt);

 private:
  enum class State { Waiting, Reading, Writing, Done, Skipped };
  bool Open(size_t index) const { return state_[index] < State::Done; }
  bool MayRead(size_t index) const;
  bool MayWrite(size_t index) const;
  // Whether the pair at `later` may pass on its sender's changes before the pair at `earlier`,
  // into that sender, has ended.
  bool Independent(size_t earlier, size_t later) const;
  // Whether the pair at `later` may write before the pair at `earlier`, into the same receiver.
  bool Disjoint(size_t earlier, size_t later) const;
  void Lend(bool& flag, int position);

  std::vector<Pair> pairs_;
  std::vector<State> state_;
  std::vector<std::optional<std::set<std::string>>> keys_;  // by pair
  std::vector<bool> lent_;                                  // by register position
  std::vector<bool> receiving_;                             // by register position
  std::vector<bool> lost_;                                  // by register position
  std::vector<bool> register_only_;                         // by register position
  std::vector<size_t> waiting_into_;  // pairs not yet taken, by receiver's register position
  mutable std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace replicador
