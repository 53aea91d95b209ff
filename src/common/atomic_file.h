#pragma once
#include <sys/types.h>

#include <string>

namespace replicador {

// Replaces the file at path with text in one rename, so a reader (another process sharing the
// program folder included) sees the old content or the new one, never half of either. A new file
// gets the mode: owner and group only by default, since these records may name databases and
// hosts. Throws Error "Não foi possível gravar <path>: <reason>" and leaves the old file as it was.
void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode = 0640);

}  // namespace replicador
