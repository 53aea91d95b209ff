#include "common/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace replicador {

void SideBySide(size_t Count, size_t MaxAtOnce, const std::function<void(size_t)>& Work) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next++; i < Count; i = next++) Work(i);
  };
  std::vector<std::thread> threads;
  try {
    for (size_t t = 1; t < std::min(Count, MaxAtOnce); ++t) threads.emplace_back(take);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread takes the rest.
  }
  take();
  for (std::thread& thread : threads) thread.join();
}

TSideBySideInBackground::TSideBySideInBackground(size_t Count, size_t MaxAtOnce,
                                                 std::function<void(size_t)> Work)
    : work_(std::move(Work)), done_(Count, false) {
  auto run = [this, Count, MaxAtOnce] {
    SideBySide(Count, MaxAtOnce, [this](size_t i) {
      work_(i);
      {
        std::lock_guard lock(mutex_);
        done_[i] = true;
        last_ended_ = Clock::now();
      }
      ended_.notify_all();
    });
  };
  try {
    thread_ = std::thread(run);
  } catch (const std::system_error&) {
    run();  // no thread to spare: everything is done before the caller goes on
  }
}

TSideBySideInBackground::~TSideBySideInBackground() {
  if (thread_.joinable()) thread_.join();
}

void TSideBySideInBackground::Wait(size_t Index) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return done_[Index]; });
}

bool TSideBySideInBackground::WaitWhileOthersEnd(size_t Index, const Patience& Grace) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (done_[Index]) return true;
    const Clock::time_point until = last_ended_ + Grace(last_ended_);
    if (Clock::now() >= until) return false;
    ended_.wait_until(lock, until);
  }
}

void TSideBySideInBackground::WaitAll() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace replicador
