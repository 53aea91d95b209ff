#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/action_outcome.h"

namespace replicador {
namespace {

TEST(ActionOutcome, FailureLinesAreErrorLinesAndAbortedCycles) {
  struct Case {
    std::string line;
    bool failure;
  };
  const Case cases[] = {
      {"ERROR: violation of CHECK constraint", true},
      {"ATENÇÃO: Ciclo Abortado pois foi perdida a conexão com o servidor", true},
      {"INICIANDO CICLO DE REPLICAÇÃO", false},
      {"-- ATENÇÃO -- BANCO FILIAL ESTÁ FORA DA REDE", false},
      // Only a line that starts with it reports an error; a table or value may hold the word.
      {"REPLICANDO A -> B | (INSERT/UPDATE) TABELA: ERROR_LOG", false},
      {" ERROR: indented", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFailureLine(c.line), c.failure) << c.line;
}

TEST(ActionOutcome, WatchKeepsTheFirstFailureAndPassesEveryLineOn) {
  TFailureWatch watch;
  std::vector<std::string> seen;
  const TEvLog log = watch.Wrap([&seen](const std::string& line) { seen.push_back(line); });
  log("INICIANDO CICLO DE REPLICAÇÃO");
  EXPECT_FALSE(watch.Failed());
  log("ERROR: first");
  log("ERROR: second");
  EXPECT_TRUE(watch.Failed());
  EXPECT_EQ(watch.FirstFailure(), "ERROR: first");
  EXPECT_EQ(seen.size(), 3u);
  watch.Reset();
  EXPECT_FALSE(watch.Failed());
  EXPECT_EQ(watch.FirstFailure(), "");
  watch.Wrap(nullptr)("ERROR: without a log");  // no callback behind it: still noted
  EXPECT_TRUE(watch.Failed());
}

}  // namespace
}  // namespace replicador
