#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/side_by_side.h"
#include "model/interfaces.h"

namespace replicador {

class FbSocketWatch;

// Attaches to a list of records side by side in the background (at most kAttachesAtOnce at
// once), so that the caller takes each database as soon as its attach has ended and may leave
// one whose attach goes on for later. Each attach is bounded by its record's connect time-out.
// Then, when given, runs on the attaching thread right after each attach that succeeded; it must
// not throw, and it is judged as part of the attach: a Then still under way past its grace makes
// the attach late, and the caller may cut it (Interrupt). Destruction waits for every attach and
// closes the entries nobody took.
// Contract: used on one thread, the caller's.
class TAttachesInBackground {
 public:
  using Clock = TSideBySideInBackground::Clock;

  TAttachesInBackground(IModelFactoryPtr Factory, std::vector<TTipsConexao> Tips,
                        std::function<void(IModelConexao&)> Then);
  ~TAttachesInBackground();
  TAttachesInBackground(const TAttachesInBackground&) = delete;
  TAttachesInBackground& operator=(const TAttachesInBackground&) = delete;

  // Returns once attach Index has ended.
  void Wait(size_t Index);
  // True once attach Index and its Then have ended; false once the attaches (Then not counted)
  // have stopped ending for the grace the collection gives its reads
  // (TSideBySideInBackground::OthersPace) and OwnPatience has passed since they started, or
  // once its Then has gone on for ThenGrace after the attach.
  bool WaitWhileOthersEnd(size_t Index, Clock::duration OwnPatience);
  // The grace of a Then whose attach took Took: its question follows the attach over the same
  // link and takes fewer round trips than the handshake, so twice the attach, at least
  // TSideBySideInBackground::kShortestGrace.
  static Clock::duration ThenGrace(Clock::duration Took);
  // Nobody waits for Then Index any more: its calls under way are cut (they fail as a lost
  // connection, which closes the entry) and it does not start if its attach is still under way.
  // The attach itself is left to its connect time-out.
  void Interrupt(size_t Index);
  // Whether attach Index, ended, succeeded, whatever its Then did after it.
  bool Attached(size_t Index) const { return attached_.at(Index) != 0; }
  // The entry of an attach that has ended, connected or not; none when it could not be made.
  // Taken once.
  IModelConexaoPtr Take(size_t Index);
  // How long an attach that has ended took, Then not counted.
  Clock::duration Took(size_t Index) const { return took_.at(Index); }
  Clock::time_point Start() const { return start_; }

 private:
  IModelFactoryPtr factory_;
  std::vector<TTipsConexao> tips_;
  std::function<void(IModelConexao&)> then_;
  std::vector<IModelConexaoPtr> entries_;
  std::vector<Clock::duration> took_;
  std::vector<char> attached_;  // not vector<bool>: each attach thread writes its own
  std::mutex asking_mutex_;
  // The socket of each Then under way; a Then interrupted before it starts does not start.
  std::vector<std::shared_ptr<FbSocketWatch>> asking_;
  std::vector<bool> interrupted_;
  Clock::time_point start_ = Clock::now();
  std::atomic<int> ended_{0};
  // Declared last: destroyed, and thereby waited for, before anything its attaches use.
  std::unique_ptr<TSideBySideInBackground> attaches_;
};

}  // namespace replicador
