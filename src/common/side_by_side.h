#pragma once
#include <cstddef>
#include <functional>

namespace replicador {

// Runs Work(0) ... Work(Count - 1) on up to MaxAtOnce threads, the calling one among them, and
// returns once every call has ended. Work must not throw. Where no thread can be started the
// calling thread does it all. Meant for waits on remote servers (attaches, reads across links),
// where the threads mostly sleep.
void SideBySide(size_t Count, size_t MaxAtOnce, const std::function<void(size_t)>& Work);

}  // namespace replicador
