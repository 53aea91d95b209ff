#include <gtest/gtest.h>
#include <unistd.h>

#include "common/sql_text.h"
#include "model/model_log.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;
using test::SecondServer;
using Lines = std::vector<std::string>;

constexpr int kSecondPort = 3071;

bool Has(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Node 2 lives on a server of its own, which is stopped in the middle of a row transfer to it,
// stays down for a cycle while node 1 goes on writing, and is started again.
TEST(ReliabilityServer, NodeServerStoppedMidTransferAndRestarted) {
  if (geteuid() != 0) GTEST_SKIP() << "starting a second server as user firebird needs root";
  test::TempFolder folder;
  SecondServer second(kSecondPort, folder.path() + "/server");
  ReliabilityCluster cluster(2, 3, kSecondPort);
  cluster.workload().Run(40);
  {
    bool fired = false;
    SetLogObserver([&](const std::string& text) {
      if (!fired && text.rfind("UPDATE OR INSERT INTO", 0) == 0) {
        fired = true;
        second.Stop();
      }
    });
    const Lines lines = cluster.Cycle();
    SetLogObserver({});
    ASSERT_TRUE(fired);
    // The stopped node is reported and left out; the cycle goes on without it.
    EXPECT_TRUE(Has(lines, "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE")) << Join(lines, "\n");
    EXPECT_TRUE(Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << Join(lines, "\n");
  }
  cluster.workload().SetWriting(1, false);
  cluster.workload().Run(20);
  const Lines down = cluster.Cycle();
  EXPECT_TRUE(Has(down, "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE")) << Join(down, "\n");
  second.Start();
  cluster.workload().SetWriting(1, true);
  cluster.workload().Run(20);
  const TConvergenceReport report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
