#pragma once
#include <string>

namespace replicador {

// The program's version as the console shows it in its caption: major, ".", minor and release
// written together, ".", build. Version 1.0.0.0 reads 1.00.0, version 2.3.4.5 reads 2.34.5.
std::string FormatarVersao(unsigned major, unsigned minor, unsigned release, unsigned build);
// The version this build was made with (the project version of the build files).
std::string VersaoAplicacao();

}  // namespace replicador
