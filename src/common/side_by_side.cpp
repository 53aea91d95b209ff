/*
 * Spreads numbered calls over several threads, either while the caller waits or behind a
 * background thread. Threads draw indexes from one shared counter. In the background form, each
 * index is first marked as ended and then as returned, under one mutex, and the waiting methods
 * sleep on one condition variable until the mark they need appears.
 */
#include "common/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace replicador {

void SideBySide(size_t Count, size_t MaxAtOnce, const std::function<void(size_t)>& Work) {
  std::atomic<size_t> next{0};
  auto take = [&] {
    // The atomic increment gives each index to exactly one thread, and a slow call does not hold
    // up the others.
    for (size_t i = next++; i < Count; i = next++) Work(i);
  };
  std::vector<std::thread> threads;
  try {
    // Starts at 1 because the calling thread counts: 10 calls with a limit of 4 start three
    // helpers.
    for (size_t t = 1; t < std::min(Count, MaxAtOnce); ++t) threads.emplace_back(take);
  } catch (const std::system_error&) {
    // Fewer helpers: the calling thread takes the rest.
  }
  take();
  for (std::thread& thread : threads) thread.join();
}

TSideBySideInBackground::TSideBySideInBackground(size_t Count, size_t MaxAtOnce,
                                                 std::function<void(size_t)> Work)
    : TSideBySideInBackground(
          Count, MaxAtOnce,
          [Work = std::move(Work)](size_t i, TSideBySideInBackground&) { Work(i); }) {}

TSideBySideInBackground::TSideBySideInBackground(
    size_t Count, size_t MaxAtOnce, std::function<void(size_t, TSideBySideInBackground&)> Work)
    : work_(std::move(Work)), done_(Count, false), over_(Count, false) {
  // The counts are copied because the constructor may return while this still runs.
  auto run = [this, Count, MaxAtOnce] {
    SideBySide(Count, MaxAtOnce, [this](size_t i) {
      work_(i, *this);
      Ended(i);
      {
        std::lock_guard lock(mutex_);
        done_[i] = true;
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

void TSideBySideInBackground::Ended(size_t Index) {
  {
    std::lock_guard lock(mutex_);
    // Only the first end of an index moves last_ended_, so a tail that returns later does not
    // lengthen the others' grace.
    if (over_[Index]) return;
    over_[Index] = true;
    last_ended_ = Clock::now();
  }
  ended_.notify_all();
}

TSideBySideInBackground::~TSideBySideInBackground() {
  if (thread_.joinable()) thread_.join();
}

void TSideBySideInBackground::Wait(size_t Index) {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return done_[Index]; });
}

bool TSideBySideInBackground::WaitUntil(size_t Index, Clock::time_point Until) {
  std::unique_lock lock(mutex_);
  return ended_.wait_until(lock, Until, [&] { return done_[Index]; });
}

bool TSideBySideInBackground::WaitWhileOthersEnd(size_t Index, const Patience& Grace) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (over_[Index]) return true;
    // Worked out again after each wake-up, since another call's end moves the deadline.
    const Clock::time_point until = last_ended_ + Grace(last_ended_);
    if (Clock::now() >= until) return false;
    ended_.wait_until(lock, until);
  }
}

TSideBySideInBackground::Patience TSideBySideInBackground::OthersPace(
    Clock::time_point Start, const std::atomic<int>& Ended) {
  // Ended is kept by reference and must outlive the returned function. If the last end came 10 s
  // after Start, the grace is 5 s; after 1 s it is kShortestGrace.
  return [Start, &Ended](Clock::time_point LastEnded) {
    if (Ended == 0) return Clock::duration(std::chrono::hours(24));
    return std::max<Clock::duration>(kShortestGrace, (LastEnded - Start) / 2);
  };
}

void TSideBySideInBackground::WaitAll() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace replicador
