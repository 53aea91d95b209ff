/*
 * Checks what a convergence report says about databases that differ, cannot be reached or lack a
 * table. A test builds a cluster, brings about one such state, asks for a report and reads it by
 * table, sender and receiver. The cluster counts nodes from 0 and the report from 1, so node(1) is
 * receiver 2. Rows that differ make Diverged true, pairs that could not be compared make Complete
 * false, and either one denies Converged.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;

// Gives a pointer into the report, valid only as long as the report lives, or null when it has no
// entry for that table and pair.
const TConvergenceEntry* Find(const TConvergenceReport& report, const std::string& table,
                              int sender, int receiver) {
  for (const TConvergenceEntry& e : report.Entries)
    if (e.Table == table && e.SenderId == sender && e.ReceiverId == receiver) return &e;
  return nullptr;
}

TEST(ConvergenceChecker, CountsMissingExtraAndDifferentRowsPerPairWhateverTheFetchBlock) {
  ReliabilityCluster cluster(2);
  cluster.workload().Run(30);
  // Starting from equal databases leaves the statements below as the only source of differences.
  ASSERT_TRUE(cluster.Converge().Converged());
  test::RunSql(cluster.node(0),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (1, 9001, 'um')");
  test::RunSql(cluster.node(0),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (1, 9002, 'dois')");
  // Carries both new rows to node(1), so that one can be changed and the other deleted there.
  ASSERT_TRUE(cluster.Converge().Converged());
  // Changes on the receiver behind the cycle's back (nothing is replicated before the check).
  test::RunSql(cluster.node(1), "UPDATE WL_PEDIDO SET NOME = 'outro' WHERE NUMERO = 9001");
  test::RunSql(cluster.node(1), "DELETE FROM WL_PEDIDO WHERE NUMERO = 9002");
  // No node sent this row, so it is counted under sender 0 below rather than against sender 1.
  test::RunSql(cluster.node(1),
               "INSERT INTO WL_PEDIDO (FILIAL, NUMERO, NOME) VALUES (7, 1, 'sobra')");
  // Where a fetch block ends must not change the counts, from one row per fetch up to 1000.
  for (size_t block : {1u, 3u, 1000u}) {
    const TConvergenceReport report =
        TConvergenceChecker(cluster.fx().replicator()).FetchBlock(block).Check();
    EXPECT_FALSE(report.Converged());
    EXPECT_TRUE(report.Complete()) << test::Describe(report);
    EXPECT_TRUE(report.Diverged());
    const TConvergenceEntry* pair = Find(report, "WL_PEDIDO", 1, 2);
    const TConvergenceEntry* extra = Find(report, "WL_PEDIDO", 0, 2);
    ASSERT_TRUE(pair && extra) << test::Describe(report);
    EXPECT_EQ(pair->Missing, 1);
    EXPECT_EQ(pair->Different, 1);
    EXPECT_EQ(pair->MissingKeys, std::vector<std::string>{"FILIAL = '1' AND NUMERO = '9002'"});
    EXPECT_EQ(pair->DifferentKeys, std::vector<std::string>{"FILIAL = '1' AND NUMERO = '9001'"});
    EXPECT_EQ(extra->Extra, 1);
    EXPECT_EQ(extra->ExtraKeys, std::vector<std::string>{"FILIAL = '7' AND NUMERO = '1'"});
    EXPECT_TRUE(Find(report, "WL_CODIGO", 1, 2)->Equal());
  }
}

// An unreachable node leaves its pairs not compared, each with the reason; its rows missing
// from the others' view are no divergence, nor are the rows it sent to them counted extra.
TEST(ConvergenceChecker, UnreachableNodeLeavesItsPairsNotComparedNotDivergent) {
  ReliabilityCluster cluster(3);
  cluster.workload().Run(20);
  ASSERT_TRUE(cluster.Converge().Converged());
  // Refused only after converging, so nodes 1 and 2 hold equal rows and their own pair can still
  // be compared.
  cluster.node_proxy(2).Refuse(true);
  const TConvergenceReport report = cluster.Check();
  EXPECT_FALSE(report.Diverged()) << test::Describe(report);
  EXPECT_FALSE(report.Complete());
  EXPECT_FALSE(report.Converged());
  std::set<std::pair<int, int>> pairs;
  for (const TNotCompared& n : report.NotCompared) {
    EXPECT_TRUE(n.SenderId == 3 || n.ReceiverId == 3) << test::Describe(report);
    EXPECT_EQ(n.Reason.rfind("banco No 3 fora da rede (", 0), 0u) << n.Reason;
    if (n.Table == "WL_PEDIDO") pairs.insert({n.SenderId, n.ReceiverId});
  }
  // Both directions between node 3 and the other two; 1 to 2 and 2 to 1 must not appear.
  EXPECT_EQ(pairs, (std::set<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 1}, {3, 2}}));
  const TConvergenceEntry* pair = Find(report, "WL_PEDIDO", 1, 2);
  ASSERT_TRUE(pair) << test::Describe(report);
  EXPECT_TRUE(pair->Equal());
}

// A table the receiver takes but does not have is not compared, and the reason says so; the
// pair's other tables still are.
TEST(ConvergenceChecker, TableMissingOnTheReceiverIsNotCompared) {
  ReliabilityCluster cluster(2);
  test::RunSql(cluster.node(0), "CREATE TABLE SO_EM_1 (ID INTEGER NOT NULL PRIMARY KEY)");
  test::RunSql(cluster.fx().replicator(),
               "UPDATE BANCOS SET TABELASRECEBE = 'WL_PEDIDO,SO_EM_1' WHERE ID = 2");
  const TConvergenceReport report = cluster.Check();
  // One entry only: the table is missing for 1 to 2, and the reverse direction reports nothing.
  ASSERT_EQ(report.NotCompared.size(), 1u) << test::Describe(report);
  const TNotCompared& missing = report.NotCompared.front();
  EXPECT_EQ(missing.Table, "SO_EM_1");
  EXPECT_EQ(missing.SenderId, 1);
  EXPECT_EQ(missing.ReceiverId, 2);
  EXPECT_EQ(missing.Reason, "tabela SO_EM_1 ausente em No 2");
  ASSERT_TRUE(Find(report, "WL_PEDIDO", 1, 2)) << test::Describe(report);
  EXPECT_FALSE(report.Diverged());
}

}  // namespace
}  // namespace replicador
