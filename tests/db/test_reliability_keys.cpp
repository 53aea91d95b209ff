#include <gtest/gtest.h>

#include "common/sql_text.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;

// Key values that the key text has to carry: commas, accents, blanks, double quotes, a text
// near the capture table's 1024 characters, and a single quote (the capture trigger turns it
// into a double quote, so the key text then names another row).
TEST(ReliabilityKeys, AwkwardKeyValuesReachEveryReceiverAndTheirDeletesToo) {
  ReliabilityCluster cluster(2);
  const std::vector<std::string> keys = {"N1-a,b", "N1-São João, 2", "N1-\"quoted\"",
                                         "N1-" + std::string(990, 'x'), "N1-O'Brien"};
  for (const std::string& key : keys)
    test::RunSql(cluster.node(0),
                 "INSERT INTO WL_CODIGO (CODIGO, DESCRICAO) VALUES (" + QuotedStr(key) + ", 'x')");
  TConvergenceReport report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);

  for (const std::string& key : keys)
    test::RunSql(cluster.node(0), "DELETE FROM WL_CODIGO WHERE CODIGO = " + QuotedStr(key));
  report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(test::QueryScalar(cluster.node(1), "SELECT COUNT(*) FROM WL_CODIGO"), "0");
}

}  // namespace
}  // namespace replicador
