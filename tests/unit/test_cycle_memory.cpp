#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "controller/cycle_memory.h"

namespace replicador {
namespace {

TPartRowsPtr PartOf(const std::string& text) {
  auto part = std::make_shared<TPartRows>();
  part->Rows.push_back({Value::Text(text)});
  return part;
}

// Pairs that come for the same part at once share one read: those that come while it runs wait
// for it, a later one takes it as it is, and another part is read for itself.
TEST(CycleMemorySharedPart, OneReadServesEveryPairOfThePart) {
  TCycleMemory memory;
  std::atomic<int> reads = 0;
  const auto read = [&] {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return PartOf("catalogue");
  };
  std::vector<std::future<TPartRowsPtr>> pairs;
  for (int p = 0; p < 4; ++p)
    pairs.push_back(
        std::async(std::launch::async, [&] { return memory.SharedPart("A", 5, read); }));
  std::vector<TPartRowsPtr> parts;
  for (std::future<TPartRowsPtr>& pair : pairs) parts.push_back(pair.get());
  EXPECT_EQ(reads, 1);
  for (const TPartRowsPtr& part : parts) EXPECT_EQ(part, parts.front());
  EXPECT_EQ(memory.SharedPart("A", 5, read), parts.front());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(memory.SharedPart("B", 2, read)->Rows.front().front().AsString(), "catalogue");
  EXPECT_EQ(reads, 2);
}

// A failed read reaches its own pair; a pair that waited for it, and any later one, reads for
// itself.
TEST(CycleMemorySharedPart, AFailedReadLeavesEachPairToReadForItself) {
  TCycleMemory memory;
  std::promise<void> reading, waiting;
  std::shared_future<void> second_is_waiting = waiting.get_future().share();
  auto first = std::async(std::launch::async, [&] {
    return memory.SharedPart("A", 3, [&]() -> TPartRowsPtr {
      reading.set_value();
      second_is_waiting.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      throw std::runtime_error("lost");
    });
  });
  reading.get_future().wait();  // the first pair reads the part: the second one waits for it
  auto second = std::async(std::launch::async, [&] {
    waiting.set_value();
    return memory.SharedPart("A", 3, [] { return PartOf("own"); });
  });
  EXPECT_THROW(first.get(), std::runtime_error);
  EXPECT_EQ(second.get()->Rows.front().front().AsString(), "own");
  EXPECT_EQ(
      memory.SharedPart("A", 3, [] { return PartOf("later"); })->Rows.front().front().AsString(),
      "later");
}

// A part is let go once its last pair has taken it, and parts that wait for pairs still to
// come hold at most about kSharedBytes: past that, each pair reads for itself.
TEST(CycleMemorySharedPart, PartsAreHeldByTheirBytesAndLetGoOnceTaken) {
  TCycleMemory memory;
  int reads = 0;
  const auto read = [&] {
    ++reads;
    auto part = std::make_shared<TPartRows>();
    part->Rows.push_back({Value::Blob(std::string(TCycleMemory::kSharedBytes / 2, 'x'))});
    return TPartRowsPtr(std::move(part));
  };
  std::weak_ptr<const TPartRows> first = memory.SharedPart("1", 2, read);
  EXPECT_FALSE(first.expired());  // the second pair has yet to take it
  EXPECT_GE(memory.SharedBytes(), TCycleMemory::kSharedBytes / 2);
  memory.SharedPart("1", 2, read);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(memory.SharedBytes(), 0u);
  EXPECT_EQ(reads, 1);

  // Two half-cap parts waiting for their second pair fill the memory: the third part is read
  // by each of its pairs.
  memory.SharedPart("2", 2, read);
  memory.SharedPart("3", 2, read);
  reads = 0;
  memory.SharedPart("4", 2, read);
  memory.SharedPart("4", 2, read);
  EXPECT_EQ(reads, 2);
  memory.SharedPart("2", 2, read);
  memory.SharedPart("3", 2, read);
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(memory.SharedBytes(), 0u);
}

TEST(CycleMemory, PairsCarryingCountsTheSendersPairsWithTheTablePending) {
  TCycleMemory memory;
  memory.Fix({.Pending = {{{1, 2}, {"PRODUTOS"}},
                          {{1, 3}, {"PRODUTOS", "PRECOS"}},
                          {{2, 1}, {"VENDAS"}},
                          {{1, 4}, {"PRECOS"}}},
              .ReceiversWithScripts = {}});
  const TCycleFacts& facts = memory.Facts();
  EXPECT_EQ(facts.PairsCarrying(1, "PRODUTOS"), 2u);
  EXPECT_EQ(facts.PairsCarrying(1, "PRECOS"), 2u);
  EXPECT_EQ(facts.PairsCarrying(2, "VENDAS"), 1u);
  EXPECT_EQ(facts.PairsCarrying(3, "VENDAS"), 0u);
}

}  // namespace
}  // namespace replicador
