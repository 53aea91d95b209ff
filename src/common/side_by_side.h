#pragma once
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
  ~TSideBySideInBackground();
  TSideBySideInBackground(const TSideBySideInBackground&) = delete;
  TSideBySideInBackground& operator=(const TSideBySideInBackground&) = delete;

  using Clock = std::chrono::steady_clock;
  // How long a call is waited for since the last one ended (given that time; the start while
  // none has ended).
  using Patience = std::function<Clock::duration(Clock::time_point LastEnded)>;

  // Returns once Work(Index) has ended.
  void Wait(size_t Index);
  // True once Work(Index) has ended; false once no call has ended for Grace: the calls
  // under way have stopped coming to an end, Work(Index) among them.
  bool WaitWhileOthersEnd(size_t Index, const Patience& Grace);
  // Returns once every call has ended.
  void WaitAll();

 private:
  std::function<void(size_t)> work_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<bool> done_;
  Clock::time_point last_ended_ = Clock::now();
  std::thread thread_;
};

}  // namespace replicador
