#pragma once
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

  // Returns once Work(Index) has ended.
  void Wait(size_t Index);
  // Returns once every call has ended.
  void WaitAll();

 private:
  std::function<void(size_t)> work_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<bool> done_;
  std::thread thread_;
};

}  // namespace replicador
