/*
 * Lets pairs that need the same part share one read: the first registers a future under the mutex
 * and reads outside it, the others wait on that future, and the last taker removes the entry.
 */
#include "controller/cycle_memory.h"

namespace replicador {
namespace {

size_t BytesOf(const TPartRows& Part) {
  size_t bytes = Part.Values.Packed().size();
  for (const std::vector<Value>& row : Part.Rows) {
    bytes += sizeof(row) + row.size() * sizeof(Value);
    for (const Value& value : row) bytes += value.bytes().size();
  }
  return bytes;
}

}  // namespace

void TCycleMemory::Taken(std::map<std::string, TSharedPart>::iterator Part) {
  if (--Part->second.takers > 0) return;
  part_bytes_ -= Part->second.bytes;
  parts_.erase(Part);
}

TPartRowsPtr TCycleMemory::SharedPart(const std::string& Key, size_t Takers,
                                      const std::function<TPartRowsPtr()>& Read) {
  if (Takers < 2) return Read();
  std::promise<TPartRowsPtr> reading;
  {
    std::unique_lock lock(mutex_);
    if (const auto found = parts_.find(Key); found != parts_.end()) {
      // Copied before Taken, which may erase the entry.
      const std::shared_future<TPartRowsPtr> part = found->second.rows;
      Taken(found);
      // The reading thread needs the mutex before it fulfils the promise, so waiting with it held
      // would deadlock.
      lock.unlock();
      if (TPartRowsPtr rows = part.get()) return rows;
      return Read();  // its read failed: this pair's own read reports what fails
    }
    if (part_bytes_ >= kSharedBytes) {
      lock.unlock();
      return Read();
    }
    // With Takers 3 the count starts at 2; the third pair brings it to 0.
    parts_.emplace(Key, TSharedPart{reading.get_future().share(), Takers - 1});
  }
  TPartRowsPtr rows;
  try {
    rows = Read();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      // Erased before waiters wake, so a later pair starts a fresh read.
      parts_.erase(Key);
    }
    reading.set_value(nullptr);
    throw;
  }
  {
    std::lock_guard lock(mutex_);
    // Every other pair may have taken it while it was read.
    if (const auto found = parts_.find(Key); found != parts_.end()) {
      found->second.bytes = BytesOf(*rows);
      part_bytes_ += found->second.bytes;
    }
  }
  reading.set_value(rows);
  return rows;
}

}  // namespace replicador
