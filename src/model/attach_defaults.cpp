/*
 * Keeps one process-wide set of attachment defaults behind a mutex; readers get a copy, which
 * later changes don't touch.
 */
#include "model/attach_defaults.h"

#include <mutex>

namespace replicador {
namespace {
std::mutex g_mutex;
AttachDefaults g_defaults;
}  // namespace

AttachDefaults GetAttachDefaults() {
  std::lock_guard lock(g_mutex);
  return g_defaults;
}

void SetAttachDefaults(const AttachDefaults& defaults) {
  std::lock_guard lock(g_mutex);
  g_defaults = defaults;
}

}  // namespace replicador
