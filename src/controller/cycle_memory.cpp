#include "controller/cycle_memory.h"

namespace replicador {

TPartRowsPtr TCycleMemory::SharedPart(const std::string& Key,
                                      const std::function<TPartRowsPtr()>& Read) {
  std::promise<TPartRowsPtr> reading;
  {
    std::unique_lock lock(mutex_);
    if (const auto found = parts_.find(Key); found != parts_.end()) {
      const std::shared_future<TPartRowsPtr> part = found->second;
      lock.unlock();
      if (TPartRowsPtr rows = part.get()) return rows;
      return Read();  // its read failed: this pair's own read reports what fails
    }
    if (part_values_ >= kSharedValues) {
      lock.unlock();
      return Read();
    }
    parts_.emplace(Key, reading.get_future().share());
  }
  TPartRowsPtr rows;
  try {
    rows = Read();
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      parts_.erase(Key);
    }
    reading.set_value(nullptr);
    throw;
  }
  size_t values = 0;
  for (const std::vector<Value>& row : rows->Rows) values += row.size();
  {
    std::lock_guard lock(mutex_);
    part_values_ += values;
  }
  reading.set_value(rows);
  return rows;
}

}  // namespace replicador
