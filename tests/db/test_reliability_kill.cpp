#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/program_folder.h"
#include "common/replicador_settings.h"
#include "controller/controller_thread_safe.h"
#include "reliability_cluster.h"

extern char** environ;

namespace replicador {
namespace {

namespace fs = std::filesystem;
using test::ReliabilityCluster;

std::string CliPath() {
  return (fs::path(ExecutablePath()).parent_path().parent_path() / "src/cli/replicador-cli")
      .string();
}

// Starts `replicador-cli --home folder cycle` in the folder (so its run lock lies there).
pid_t StartCycle(const std::string& folder) {
  std::vector<std::string> args = {CliPath(), "--home", folder, "cycle"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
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
    const pid_t pid = StartCycle(cluster.fx().folder());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(pid, SIGKILL);
    Wait(pid);
    left_behind += fs::exists(TControllerThreadSafe::kFileName) ? 1 : 0;
  }
  // At least one kill fell inside a cycle, or the delays are too long for this machine.
  EXPECT_GT(left_behind, 0);
  for (int i = 0; i < 8 && cluster.Pending() > 0; ++i) {
    const int status = Wait(StartCycle(cluster.fx().folder()));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_FALSE(fs::exists(TControllerThreadSafe::kFileName));
  const TConvergenceReport report = cluster.Check();
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
