#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "common/side_by_side.h"

namespace replicador {
namespace {

// The caller takes each result as soon as it is there: a later call that ended is taken while
// an earlier one still runs, and every call has ended once the object is gone.
TEST(SideBySideInBackground, EachResultIsTakenAsSoonAsItIsThere) {
  std::promise<void> release_first;
  std::shared_future<void> first_may_end = release_first.get_future().share();
  std::vector<std::atomic<bool>> ended(4);
  {
    TSideBySideInBackground work(4, 4, [&](size_t i) {
      if (i == 0) first_may_end.wait();
      ended[i] = true;
    });
    work.Wait(3);
    EXPECT_TRUE(ended[3]);
    EXPECT_FALSE(ended[0]);  // still held back: the later result did not wait for it
    release_first.set_value();
    work.Wait(0);
    EXPECT_TRUE(ended[0]);
  }
  for (const std::atomic<bool>& e : ended) EXPECT_TRUE(e);
}

// One thread at a time: every call still runs, and WaitAll returns once they all have.
TEST(SideBySideInBackground, OneAtATimeRunsEveryCallInOrder) {
  std::vector<size_t> order;
  TSideBySideInBackground work(5, 1, [&](size_t i) { order.push_back(i); });
  work.WaitAll();
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
  work.Wait(4);  // after WaitAll, a wait returns at once
}

// A call still running is given up on only once no call has ended for the grace, counted from
// the last that did; once it has ended, the wait says so.
TEST(SideBySideInBackground, AWaitGivesUpOnlyOnceNoCallHasEndedForTheGrace) {
  using Clock = TSideBySideInBackground::Clock;
  std::promise<void> release_first, release_second;
  std::shared_future<void> first = release_first.get_future().share();
  std::shared_future<void> second = release_second.get_future().share();
  TSideBySideInBackground work(3, 3, [&](size_t i) {
    if (i == 0) first.wait();
    if (i == 1) second.wait();
  });
  work.Wait(2);
  Clock::time_point released;
  // Well inside the grace, so that the wait is still under way when the second call ends.
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    released = Clock::now();
    release_second.set_value();
  });
  Clock::time_point last_ended;
  const auto grace = [&](Clock::time_point LastEnded) {
    last_ended = LastEnded;
    return std::chrono::seconds(1);
  };
  EXPECT_FALSE(work.WaitWhileOthersEnd(0, grace));
  later.join();
  EXPECT_GE(last_ended, released);
  EXPECT_GE(Clock::now() - last_ended, std::chrono::seconds(1));
  release_first.set_value();
  work.Wait(0);
  EXPECT_TRUE(work.WaitWhileOthersEnd(0, grace));
}

// A call that says it has ended counts as ended for the others' grace while its tail still runs;
// Wait still waits for the tail.
TEST(SideBySideInBackground, ACallThatSaysItEndedIsJudgedSoWhileItsTailRuns) {
  std::promise<void> release_tail;
  std::shared_future<void> tail = release_tail.get_future().share();
  std::atomic<bool> returned{false};
  TSideBySideInBackground work(2, 2, [&](size_t i, TSideBySideInBackground& self) {
    if (i == 1) return;
    self.Ended(i);
    tail.wait();
    returned = true;
  });
  // Ignoring the call's word would give it up after this grace, its tail still held.
  const auto grace = [](TSideBySideInBackground::Clock::time_point) {
    return std::chrono::seconds(2);
  };
  EXPECT_TRUE(work.WaitWhileOthersEnd(0, grace));
  EXPECT_FALSE(returned);
  release_tail.set_value();
  work.Wait(0);
  EXPECT_TRUE(returned);
}

}  // namespace
}  // namespace replicador
