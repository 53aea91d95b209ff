#include "component/versao_aplicacao.h"

#ifndef REPLICADOR_VERSION_MAJOR
#error "the build defines REPLICADOR_VERSION_MAJOR/MINOR/PATCH/TWEAK"
#endif

namespace replicador {
namespace {
// An empty version part in the build files (a version without a tweak number) counts as 0.
constexpr unsigned Part(unsigned value) { return value; }
constexpr unsigned Part() { return 0; }
}  // namespace

std::string FormatarVersao(unsigned major, unsigned minor, unsigned release, unsigned build) {
  return std::to_string(major) + "." + std::to_string(minor) + std::to_string(release) + "." +
         std::to_string(build);
}

std::string VersaoAplicacao() {
  return FormatarVersao(Part(REPLICADOR_VERSION_MAJOR), Part(REPLICADOR_VERSION_MINOR),
                        Part(REPLICADOR_VERSION_PATCH), Part(REPLICADOR_VERSION_TWEAK));
}

}  // namespace replicador
