#pragma once
#include <sys/types.h>

#include <string>

namespace replicador {

// Replaces the file with the text in one step (a private file beside it, then renamed over it),
// so a reader never sees half of it; a new file gets the mode. Throws Error naming the file.
void GravarArquivoInteiro(const std::string& path, const std::string& text, mode_t mode);

}  // namespace replicador
