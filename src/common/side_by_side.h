#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace replicador {

// Runs Work(0) ... Work(Count - 1) on up to MaxAtOnce threads, the calling one among them, and
// returns once every call has ended. Work must not throw. Where no thread can be started the
// calling thread does it all. Meant for waits on remote servers (attaches, reads across links),
// where the threads mostly sleep.
void SideBySide(size_t Count, size_t MaxAtOnce, const std::function<void(size_t)>& Work);

// The same work started in the background, so the caller can take each result in order as soon
// as it is there while the later ones are still under way. Work must not throw. The destructor
// waits for every call to end.
class TSideBySideInBackground {
 public:
  TSideBySideInBackground(size_t Count, size_t MaxAtOnce, std::function<void(size_t)> Work);
  // Work that has a tail of its own: it may say, through the object it is given, that the part
  // the grace judges has ended (Ended) before it goes on.
  TSideBySideInBackground(size_t Count, size_t MaxAtOnce,
                          std::function<void(size_t, TSideBySideInBackground&)> Work);
  ~TSideBySideInBackground();
  TSideBySideInBackground(const TSideBySideInBackground&) = delete;
  TSideBySideInBackground& operator=(const TSideBySideInBackground&) = delete;

  using Clock = std::chrono::steady_clock;
  // How long a call is waited for since the last one ended (given that time; the start while
  // none has ended).
  using Patience = std::function<Clock::duration(Clock::time_point LastEnded)>;

  // The shortest grace. An attach or a batch's read over a 20 ms link takes a few round trips
  // (well under half a second); every second waited here is added to the other stores' day while
  // one store is frozen, and a store taken for frozen that was only slow is still served: its
  // read at the end of the cycle, its attach from the next cycle on.
  static constexpr std::chrono::seconds kShortestGrace{1};
  // The grace the calls still under way get once the others have stopped ending: the longer of
  // kShortestGrace and half the time taken since Start when the last one ended, so that calls that
  // are all slow are not taken for frozen ones. Until one of the calls Ended counts has ended
  // there is no measure of the others' pace, and nothing to go on with: they are waited for.
  static Patience OthersPace(Clock::time_point Start, const std::atomic<int>& Ended);

  // Returns once Work(Index) has returned.
  void Wait(size_t Index);
  // True once Work(Index) has returned; false once Until has come first.
  bool WaitUntil(size_t Index, Clock::time_point Until);
  // True once Work(Index) has ended; false once no call has ended for Grace: the calls
  // under way have stopped coming to an end, Work(Index) among them. A call has ended once it
  // returned or said so (Ended); its tail may still be under way (Wait).
  bool WaitWhileOthersEnd(size_t Index, const Patience& Grace);
  // Called by Work(Index): the part the grace judges has ended.
  void Ended(size_t Index);
  // Returns once every call has returned.
  void WaitAll();

 private:
  std::function<void(size_t, TSideBySideInBackground&)> work_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<bool> done_;  // returned
  std::vector<bool> over_;  // ended: returned or said so
  Clock::time_point last_ended_ = Clock::now();
  std::thread thread_;
};

}  // namespace replicador
