#include <gtest/gtest.h>

#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;

const TConvergenceEntry* Find(const TConvergenceReport& report, const std::string& table,
                              int sender, int receiver) {
  for (const TConvergenceEntry& e : report.Entries)
    if (e.Table == table && e.SenderId == sender && e.ReceiverId == receiver) return &e;
  return nullptr;
}

TEST(ConvergenceChecker, CountsMissingExtraAndDifferentRowsPerPairWhateverTheFetchBlock) {
  ReliabilityCluster cluster(2);
  cluster.workload().Run(30);
  ASSERT_TRUE(cluster.Converge().Converged());
  test::RunSql(cluster.node(0),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (1, 9001, 'um')");
  test::RunSql(cluster.node(0),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (1, 9002, 'dois')");
  ASSERT_TRUE(cluster.Converge().Converged());
  // Changes on the receiver behind the cycle's back (nothing is replicated before the check).
  test::RunSql(cluster.node(1), "UPDATE WL_PEDIDO SET NOME = 'outro' WHERE NUMERO = 9001");
  test::RunSql(cluster.node(1), "DELETE FROM WL_PEDIDO WHERE NUMERO = 9002");
  test::RunSql(cluster.node(1),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (7, 1, 'sobra')");
  for (size_t block : {1u, 3u, 1000u}) {
    const TConvergenceReport report =
        TConvergenceChecker(cluster.fx().replicator()).FetchBlock(block).Check();
    EXPECT_FALSE(report.Converged());
    EXPECT_TRUE(report.Problems.empty()) << test::Describe(report);
    const TConvergenceEntry* pair = Find(report, "WL_PEDIDO", 1, 2);
    const TConvergenceEntry* extra = Find(report, "WL_PEDIDO", 0, 2);
    ASSERT_TRUE(pair && extra) << test::Describe(report);
    EXPECT_EQ(pair->Missing, 1);
    EXPECT_EQ(pair->Different, 1);
    EXPECT_EQ(pair->SampleKeys, (std::vector<std::string>{"FILIAL = '1' AND NUMERO = '9001'",
                                                          "FILIAL = '1' AND NUMERO = '9002'"}));
    EXPECT_EQ(extra->Extra, 1);
    EXPECT_EQ(extra->SampleKeys, std::vector<std::string>{"FILIAL = '7' AND NUMERO = '1'"});
    EXPECT_TRUE(Find(report, "WL_CODIGO", 1, 2)->Equal());
  }
}

TEST(ConvergenceChecker, UnreachableNodeIsAProblemNotAPass) {
  ReliabilityCluster cluster(2);
  cluster.node_proxy(1).Refuse(true);
  const TConvergenceReport report = cluster.Check();
  EXPECT_FALSE(report.Converged());
  EXPECT_EQ(report.Problems, std::vector<std::string>{"banco 2 fora da rede"});
}

}  // namespace
}  // namespace replicador
