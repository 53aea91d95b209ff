#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller/pair_schedule.h"

namespace replicador {
namespace {

using Pair = TPairSchedule::Pair;

// The star of a head office (1) and three stores (2..4): the head office's pairs first, then
// each store's pair to the head office, in priority order.
std::vector<Pair> Star() { return {{1, 2}, {1, 3}, {1, 4}, {2, 1}, {3, 1}, {4, 1}}; }

TEST(PairSchedule, TakesPairsOfDifferentReceiversTogetherAndLendsEachConnectionOnce) {
  TPairSchedule schedule(Star());
  auto a = schedule.Take();  // 1 -> 2
  auto b = schedule.Take();  // 1 -> 3: the head office's connection is lent already
  auto c = schedule.Take();  // 1 -> 4
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->index, 0u);
  EXPECT_TRUE(a->register_sender);
  EXPECT_FALSE(a->register_receiver);  // lent only when the pair writes
  EXPECT_EQ(b->index, 1u);
  EXPECT_FALSE(b->register_sender);
  EXPECT_EQ(c->index, 2u);
  for (auto* taken : {&*a, &*b, &*c}) {
    ASSERT_TRUE(schedule.Write(*taken));
    EXPECT_TRUE(taken->register_receiver);
  }
  // Store 2's sales wait for its catalogue pair (where conflicts with the head office are
  // decided), not for the other stores'.
  schedule.Done(*a, false, false);
  auto d = schedule.Take();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->index, 3u);  // 2 -> 1
  EXPECT_TRUE(d->register_sender);
  ASSERT_TRUE(schedule.Write(*d));
  EXPECT_TRUE(d->register_receiver);
  for (const auto& taken : {b, c, d}) schedule.Done(*taken, false, false);
}

// A receiver gets its pairs one at a time and in the order given, however many threads ask,
// so the last writer of a row is the same as when the pairs ran one after the other.
TEST(PairSchedule, AReceiverGetsItsPairsOneAtATimeInOrder) {
  std::vector<Pair> pairs;
  for (int sender = 1; sender <= 6; ++sender)
    for (int receiver = 1; receiver <= 6; ++receiver)
      if (sender != receiver) pairs.push_back({sender, receiver});
  TPairSchedule schedule(pairs);
  std::mutex mutex;
  std::vector<int> writing(7, 0);
  std::vector<std::vector<int>> senders_seen(7);
  bool overlap = false;
  auto worker = [&] {
    while (auto taken = schedule.Take()) {
      ASSERT_TRUE(schedule.Write(*taken));
      const Pair pair = pairs[taken->index];
      {
        std::lock_guard lock(mutex);
        if (++writing[static_cast<size_t>(pair.receiver)] > 1) overlap = true;
        senders_seen[static_cast<size_t>(pair.receiver)].push_back(pair.sender);
      }
      std::this_thread::yield();
      {
        std::lock_guard lock(mutex);
        --writing[static_cast<size_t>(pair.receiver)];
      }
      schedule.Done(*taken, false, false);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlap);
  for (int receiver = 1; receiver <= 6; ++receiver) {
    const std::vector<int>& seen = senders_seen[static_cast<size_t>(receiver)];
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << "receiver " << receiver;
  }
}

TEST(PairSchedule, ALostDatabaseSkipsItsPairsNotYetTaken) {
  TPairSchedule schedule(Star());
  const auto first = schedule.Take();  // 1 -> 2
  ASSERT_TRUE(first);
  schedule.Done(*first, false, /*receiver_lost=*/true);
  std::vector<size_t> ran;
  while (const auto taken = schedule.Take()) {
    ran.push_back(taken->index);
    schedule.Done(*taken, false, false);
  }
  // 3 -> 1 goes before 1 -> 4 as soon as it may: the head office's line of pairs is longer.
  EXPECT_EQ(ran, (std::vector<size_t>{1, 4, 2, 5}));  // 2 -> 1 never runs
}

// A store's sales need not wait for its catalogue pair when the two carry different tables and
// no scripts run on the store first: nothing decided there can touch the sales. A shared table,
// scripts due on the store, or tables not known keep the old order.
TEST(PairSchedule, ASendersPairWaitsForAnEarlierPairIntoItOnlyWhenThatPairCanTouchWhatItSends) {
  using Tables = std::optional<std::set<std::string>>;
  struct Case {
    const char* what;
    Tables catalogue, sales;
    bool store_scripts;
    bool sales_wait;
  };
  const std::set<std::string> produtos{"PRODUTOS"};
  const std::set<std::string> vendas{"VENDAS"};
  const std::set<std::string> both{"PRODUTOS", "VENDAS"};
  for (const Case& c : std::vector<Case>{
           {"different tables", produtos, vendas, false, false},
           {"a shared table", both, vendas, false, true},
           {"scripts due on the store", produtos, vendas, true, true},
           {"the catalogue pair's tables not known", std::nullopt, vendas, false, true},
           {"the sales pair's tables not known", produtos, std::nullopt, false, true},
       }) {
    // Head office 1, store 2: the catalogue pair into the store first, then the store's sales.
    TPairSchedule schedule({{1, 2, c.catalogue, c.store_scripts}, {2, 1, c.sales, false}});
    auto catalogue = schedule.Take();
    ASSERT_TRUE(catalogue) << c.what;
    EXPECT_EQ(catalogue->index, 0u) << c.what;
    ASSERT_TRUE(schedule.Write(*catalogue)) << c.what;
    std::optional<TPairSchedule::Taken> sales;
    if (!c.sales_wait) {
      sales = schedule.Take();  // returns at once
      ASSERT_TRUE(sales) << c.what;
      EXPECT_EQ(sales->index, 1u) << c.what;
      // The connections held by the running catalogue pair are not lent twice.
      ASSERT_TRUE(schedule.Write(*sales)) << c.what;
      EXPECT_FALSE(sales->register_sender || sales->register_receiver) << c.what;
    }
    schedule.Done(*catalogue, false, false);
    if (c.sales_wait) {
      sales = schedule.Take();
      ASSERT_TRUE(sales) << c.what;
      EXPECT_EQ(sales->index, 1u) << c.what;
      ASSERT_TRUE(schedule.Write(*sales)) << c.what;
      EXPECT_TRUE(sales->register_sender && sales->register_receiver) << c.what;
    }
    schedule.Done(*sales, false, false);
    EXPECT_FALSE(schedule.Take()) << c.what;
  }
}

// Whether a call made on another thread is still waiting after a moment.
template <typename T>
bool StillWaiting(std::future<T>& call) {
  return call.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
}

// Two stores' sales into the head office: the later store's pair, once read, writes before the
// earlier one only when both said which keys they carry and none is carried by both, and the
// head office has no scripts due. Otherwise it keeps the senders' order.
TEST(PairSchedule, ALaterPairWritesFirstOnlyWhenBothKeysAreKnownAndApart) {
  using Keys = std::optional<std::set<std::string>>;
  struct Case {
    const char* what;
    Keys earlier, later;
    bool scripts;
    bool later_waits;
  };
  const std::set<std::string> sale_1{"VENDAS\x1fID = '1'"};
  const std::set<std::string> sale_2{"VENDAS\x1fID = '2'"};
  const std::set<std::string> both{"VENDAS\x1fID = '1'", "VENDAS\x1fID = '2'"};
  for (const Case& c : std::vector<Case>{
           {"keys apart", sale_1, sale_2, false, false},
           {"a shared key", sale_1, both, false, true},
           {"the earlier pair's keys not known", std::nullopt, sale_2, false, true},
           {"the later pair's keys not known", sale_1, std::nullopt, false, true},
           {"scripts due on the receiver", sale_1, sale_2, true, true},
       }) {
    TPairSchedule schedule({{2, 1, std::nullopt, c.scripts}, {3, 1, std::nullopt, c.scripts}});
    auto earlier = schedule.Take();
    auto later = schedule.Take();  // read while the earlier pair reads
    ASSERT_TRUE(earlier && later) << c.what;
    EXPECT_EQ(later->index, 1u) << c.what;
    if (c.earlier) schedule.Known(*earlier, *c.earlier);
    if (c.later) schedule.Known(*later, *c.later);
    auto write = std::async(std::launch::async, [&] { return schedule.Write(*later); });
    EXPECT_EQ(StillWaiting(write), c.later_waits) << c.what;
    schedule.Done(*earlier, false, false);
    EXPECT_TRUE(write.get()) << c.what;
    schedule.Done(*later, false, false);
    EXPECT_FALSE(schedule.Take()) << c.what;
  }
}

// A pair whose own attachment to a database could not be opened goes back, and is taken again
// only with the register's connection of that database, once that is free: the database is not
// taken for lost.
TEST(PairSchedule, APairPutBackForItsOwnAttachmentWaitsForTheRegistersConnection) {
  TPairSchedule schedule({{1, 2}, {1, 3}});
  auto first = schedule.Take();
  auto second = schedule.Take();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(second->register_sender);  // the head office's connection is lent to the first
  schedule.Return(*second, 1);
  auto again = std::async(std::launch::async, [&] { return schedule.Take(); });
  EXPECT_TRUE(StillWaiting(again));
  schedule.Done(*first, false, false);
  const auto taken = again.get();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->index, 1u);
  EXPECT_TRUE(taken->register_sender);
  schedule.Done(*taken, false, false);
  EXPECT_FALSE(schedule.Take());
}

}  // namespace
}  // namespace replicador
