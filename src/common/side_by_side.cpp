#include "common/side_by_side.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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

}  // namespace replicador
