#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "common/sql_text.h"
#include "controller/controller_thread_safe.h"
#include "fault_before.h"
#include "model/model_log.h"
#include "reliability_cluster.h"
#include "test_server.h"

namespace replicador {
namespace {

using test::FaultBefore;
using test::ReliabilityCluster;
using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

const char* const kAborted = "ATENÇÃO: Ciclo Abortado pois foi perdida a conexão com o servidor";

// A lost connection ends the cycle with the abort line or, for the texts of the client library
// that the cycle does not recognise as a lost connection, with the error's own line.
bool EndedByLostConnection(const Lines& lines) {
  for (const std::string& line : lines)
    if (line == kAborted || StartsWith(line, "ERROR: "))
      return lines.back() == std::string(66, '-');
  return false;
}

void ExpectConverged(ReliabilityCluster& cluster) {
  const TConvergenceReport report = cluster.Converge();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
  EXPECT_GT(report.RowsRead, 0);
}

TEST(ReliabilityFaults, NodeUnreachableAtTheStartOfACycle) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  cluster.node_proxy(1).Refuse(true);
  const Lines lines = cluster.Cycle();
  EXPECT_TRUE(Has(lines, "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE"));
  EXPECT_TRUE(Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO"));
  cluster.node_proxy(1).Refuse(false);
  ExpectConverged(cluster);
}

TEST(ReliabilityFaults, CutAfterTheCacheInsertBeforeTheDeleteOnTheSender) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  {
    FaultBefore fault(
        [](const std::string& t) { return StartsWith(t, "DELETE FROM REPLICACAO WHERE GUUID"); },
        [&] { cluster.node_proxy(0).CutAll(); });
    const Lines lines = cluster.Cycle();
    ASSERT_TRUE(fault.fired());
    EXPECT_TRUE(EndedByLostConnection(lines)) << Join(lines, "\n");
  }
  // The copied rows are still on the sender and in the cache: collected twice, applied once.
  ExpectConverged(cluster);
}

// The first transfer of the cycle goes from node 1 to node 2, and node 1's pairs run side by
// side, each worker over its own attachment to node 1. Cutting either end of it in the middle
// of the transfer is reported once per lost node, the cycle serves the others, and what was not
// written stays cached for the next cycles.
TEST(ReliabilityFaults, CutInTheMiddleOfARowTransfer) {
  const std::pair<size_t, const char*> cases[] = {
      {1, "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE"},  // the receiver
      {0, "-- ATENÇÃO -- BANCO NO 1 ESTÁ FORA DA REDE"},  // the sender, under both its pairs
  };
  for (const auto& [node, reported] : cases) {
    SCOPED_TRACE(reported);
    ReliabilityCluster cluster;
    cluster.workload().Run(60);
    {
      FaultBefore fault([](const std::string& t) { return StartsWith(t, "UPDATE OR INSERT INTO"); },
                        [&, node = node] { cluster.node_proxy(node).CutAll(); });
      const Lines lines = cluster.Cycle();
      ASSERT_TRUE(fault.fired());
      EXPECT_TRUE(Has(lines, reported)) << Join(lines, "\n");
      EXPECT_TRUE(Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << Join(lines, "\n");
    }
    ExpectConverged(cluster);
  }
}

// A receiver whose link freezes in the middle of a write is dropped once it has been silent
// for the response time-out, and the lines say that: not a refused row, not the client's words
// about a connection opened again through the frozen link.
TEST(ReliabilityFaults, LinkFrozenInTheMiddleOfARowTransfer) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  Lines lines;
  {
    FaultBefore fault([](const std::string& t) { return StartsWith(t, "UPDATE OR INSERT INTO"); },
                      [&] { cluster.node_proxy(1).Stall(true); });
    lines = cluster.Cycle(1000, 2);
    ASSERT_TRUE(fault.fired());
  }
  cluster.node_proxy(1).Stall(false);
  const std::string text = Join(lines, "\n");
  const auto lost =
      std::find(lines.begin(), lines.end(), "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE");
  ASSERT_NE(lost, lines.end()) << text;
  ASSERT_NE(lost + 1, lines.end());
  EXPECT_NE(lost[1].find("não respondeu em 2 segundos; a conexão foi encerrada"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("connection rejected"), std::string::npos) << text;
  ExpectConverged(cluster);
}

// Its administrator shuts a database down for maintenance (gfix -shut) in the middle of a
// write: the lines say the database was shut down, with no row blamed for it, and once it is
// online again nothing is lost.
TEST(ReliabilityFaults, DatabaseShutDownInTheMiddleOfARowTransfer) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  const test::TestServer& server = test::TestServer::Get();
  const std::string database = server.host + "/" + server.port + ":" + cluster.node(1).Database;
  const auto gfix = [&](const std::string& mode) {
    // The credentials travel in the environment, never on a command line.
    setenv("ISC_USER", server.user.c_str(), 1);
    setenv("ISC_PASSWORD", server.password.c_str(), 1);
    const int status = std::system(("gfix " + mode + " '" + database + "'").c_str());
    unsetenv("ISC_USER");
    unsetenv("ISC_PASSWORD");
    EXPECT_EQ(status, 0) << mode;
  };
  Lines lines;
  {
    FaultBefore fault([](const std::string& t) { return StartsWith(t, "UPDATE OR INSERT INTO"); },
                      [&] { gfix("-shut full -force 0"); });
    lines = cluster.Cycle();
    ASSERT_TRUE(fault.fired());
  }
  gfix("-online normal");
  const std::string text = Join(lines, "\n");
  const auto lost =
      std::find(lines.begin(), lines.end(), "-- ATENÇÃO -- BANCO NO 2 ESTÁ FORA DA REDE");
  ASSERT_NE(lost, lines.end()) << text;
  ASSERT_NE(lost + 1, lines.end());
  EXPECT_EQ(lost[1].rfind("MOTIVO: o banco foi desligado (shutdown)", 0), 0u) << text;
  EXPECT_EQ(text.find("CHAVE:"), std::string::npos) << text;
  ExpectConverged(cluster);
}

TEST(ReliabilityFaults, CutWhileDeletesAreApplied) {
  ReliabilityCluster cluster;
  cluster.workload().Run(40);
  cluster.Converge();
  // Deletes only, so that the cut falls on a receiver's delete.
  test::RunSql(cluster.node(0), "DELETE FROM WL_PEDIDO WHERE FILIAL = 1");
  test::RunSql(cluster.node(2), "DELETE FROM WL_CODIGO WHERE CODIGO STARTING WITH 'N3-'");
  {
    FaultBefore fault([](const std::string& t) { return StartsWith(t, "DELETE FROM WL_"); },
                      [&] {
                        for (size_t i = 0; i < 3; ++i) cluster.node_proxy(i).CutAll();
                      });
    const Lines lines = cluster.Cycle();
    ASSERT_TRUE(fault.fired());
  }
  ExpectConverged(cluster);
  EXPECT_EQ(test::QueryScalar(cluster.node(1), "SELECT COUNT(*) FROM WL_PEDIDO WHERE FILIAL = 1"),
            "0");
}

TEST(ReliabilityFaults, ReplicatorDatabaseUnreachableThenCutDuringDistribution) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  cluster.replicator_proxy().Refuse(true);
  Lines lines = cluster.Cycle();
  EXPECT_FALSE(Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << Join(lines, "\n");
  EXPECT_EQ(lines.back(), std::string(66, '-'));
  cluster.replicator_proxy().Refuse(false);
  {
    FaultBefore fault(
        [](const std::string& t) {
          // The receiver has committed; the cache delete comes next.
          return StartsWith(t, "===== Inserido com Sucesso =====");
        },
        [&] { cluster.replicator_proxy().CutAll(); });
    lines = cluster.Cycle();
    ASSERT_TRUE(fault.fired());
    // The cycle's own replicator connection cut under a pair ends the cycle; a thread's own
    // attachment cut puts its pair back, to be run anew, and the cycle goes on.
    EXPECT_TRUE(EndedByLostConnection(lines) ||
                (Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO") &&
                 std::none_of(lines.begin(), lines.end(),
                              [](const std::string& l) { return StartsWith(l, "ERROR: "); })))
        << Join(lines, "\n");
  }
  ExpectConverged(cluster);
}

TEST(ReliabilityFaults, TenStartsWithinASecondRunOneCycle) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  std::vector<Lines> outputs(10);
  std::barrier start(10);
  std::atomic<int> returned{0};
  std::vector<std::thread> threads;
  {
    // The cycle that wins the lock is held at its first statement until every other start has
    // returned, so that no start can come after the cycle's end however the threads are
    // scheduled on a loaded machine.
    FaultBefore hold([](const std::string& t) { return StartsWith(t, "SELECT * FROM BANCOS"); },
                     [&] {
                       const auto deadline =
                           std::chrono::steady_clock::now() + std::chrono::seconds(60);
                       while (returned < 9 && std::chrono::steady_clock::now() < deadline)
                         std::this_thread::sleep_for(std::chrono::milliseconds(10));
                     });
    for (size_t i = 0; i < outputs.size(); ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        outputs[i] = cluster.Cycle();
        ++returned;
      });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(returned, 10);
  int cycles = 0;
  for (const Lines& lines : outputs) cycles += Has(lines, "INICIANDO CICLO DE REPLICAÇÃO") ? 1 : 0;
  EXPECT_EQ(cycles, 1);
  EXPECT_FALSE(std::filesystem::exists(TControllerThreadSafe::kFileName));
  ExpectConverged(cluster);
}

// A backup and a cycle that start together do not interleave: the backup waits for the cycle
// (and a cycle that finds the backup running stops at the run lock), so no row that the cycle
// deletes comes back from the backup's earlier read. The backup copies the origin as it stands,
// so the changes pending here are the origin's own; changes that other nodes made and the
// origin has not yet received would be overwritten by the copy (see the README).
TEST(ReliabilityFaults, TableBackupDuringACycleLeavesBothCorrect) {
  ReliabilityCluster cluster;
  cluster.workload().Run(60);
  cluster.Converge();
  cluster.workload().SetWriting(1, false);
  cluster.workload().SetWriting(2, false);
  cluster.workload().Run(60);
  Lines backup;
  std::thread copier([&] {
    IControllerReplicatorPtr controller = cluster.fx().NewController();
    controller->Log([&](const std::string& line) { backup.push_back(line); });
    controller->BackupTable(test::ReplicationFixture::kApplicationName, "WL_PEDIDO", 1);
  });
  const Lines lines = cluster.Cycle();
  copier.join();
  // Whichever came second waited (the backup) or stopped silently at the run lock (the cycle).
  EXPECT_TRUE(lines.empty() || Has(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << Join(lines, "\n");
  EXPECT_TRUE(Has(backup, "===== BACKUP TABLE FINALIZADO =====")) << Join(backup, "\n");
  ExpectConverged(cluster);
}

TEST(ReliabilityFaults, LeftoverRunLockIsClearedAtTheNextStart) {
  // A program killed during a cycle leaves the lock file and a half-moved batch behind.
  ReliabilityCluster cluster;
  cluster.workload().Run(40);
  {
    FaultBefore fault(
        [](const std::string& t) { return StartsWith(t, "DELETE FROM REPLICACAO WHERE GUUID"); },
        [&] { cluster.node_proxy(0).CutAll(); });
    cluster.Cycle();
  }
  // The file a killed program leaves: present, held by nobody.
  std::ofstream(TControllerThreadSafe::kFileName).close();
  EXPECT_TRUE(cluster.Cycle().empty());
  EXPECT_TRUE(std::filesystem::exists(TControllerThreadSafe::kFileName));
  // What the component does when the program starts again.
  TControllerThreadSafe::New()->Release();
  ExpectConverged(cluster);
}

}  // namespace
}  // namespace replicador
