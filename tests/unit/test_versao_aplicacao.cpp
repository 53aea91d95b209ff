/*
 * Checks the version text: major, then minor and release joined without a dot, then the last
 * number, so 2, 3, 4, 5 gives "2.34.5".
 */
#include <gtest/gtest.h>

#include "component/versao_aplicacao.h"

namespace replicador {
namespace {

TEST(VersaoAplicacao, MinorAndReleaseAreWrittenTogether) {
  EXPECT_EQ(FormatarVersao(1, 0, 0, 0), "1.00.0");
  EXPECT_EQ(FormatarVersao(2, 3, 4, 5), "2.34.5");
  EXPECT_EQ(FormatarVersao(10, 12, 3, 456), "10.123.456");
}

TEST(VersaoAplicacao, ComesFromTheBuildsVersion) {
  EXPECT_EQ(VersaoAplicacao(),
            FormatarVersao(REPLICADOR_VERSION_MAJOR, REPLICADOR_VERSION_MINOR,
                           REPLICADOR_VERSION_PATCH, REPLICADOR_VERSION_TWEAK + 0));
}

}  // namespace
}  // namespace replicador
