#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_process.h"
#include "common/replicador_settings.h"
#include "controller/controller_thread_safe.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

namespace fs = std::filesystem;
using test::CliPath;
using test::CliProcess;
using test::ReliabilityCluster;

// `replicador-cli --home folder cycle` in the folder (so its run lock lies there).
CliProcess StartCycle(const std::string& folder) {
  return CliProcess(folder, {"--home", folder, "cycle"});
}

// replicador-cli killed at several moments of its cycles: the run lock it leaves behind is
// cleared when the program starts again, and the cycles that follow lose nothing.
TEST(ReliabilityKill, ProgramKilledDuringCyclesLosesNothing) {
  ASSERT_TRUE(fs::exists(CliPath())) << CliPath();
  ReliabilityCluster cluster;
  TConfiguracao config = test::SettingsFor(cluster.fx().replicator());
  config.Limit = 1000;
  GravarConfiguracao(config, cluster.fx().folder() + "/" + kArquivoConfiguracao);

  int left_behind = 0;
  for (int delay_ms : {150, 400, 700, 1000, 1400}) {
    cluster.workload().Run(30);
    CliProcess cycle = StartCycle(cluster.fx().folder());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    cycle.Signal(SIGKILL);
    cycle.Wait();
    left_behind += fs::exists(TControllerThreadSafe::kFileName) ? 1 : 0;
  }
  // At least one kill fell inside a cycle, or the delays are too long for this machine.
  EXPECT_GT(left_behind, 0);
  for (int i = 0; i < 8 && cluster.Pending() > 0; ++i) {
    EXPECT_EQ(StartCycle(cluster.fx().folder()).Wait(), 0);
  }
  EXPECT_FALSE(fs::exists(TControllerThreadSafe::kFileName));
  const TConvergenceReport report = cluster.Check();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
