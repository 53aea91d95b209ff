#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "replication_fixture.h"

extern char** environ;

namespace replicador {
namespace {

using namespace std::chrono_literals;
using test::ReplicationFixture;
namespace fs = std::filesystem;

const std::string kHyphens(66, '-');

std::string CliPath() {
  return (fs::path(ExecutablePath()).parent_path().parent_path() / "src/cli/replicador-cli")
      .string();
}

// One run of replicador-cli in `folder` (its current directory), output kept in files there.
class CliProcess {
 public:
  CliProcess(const std::string& folder, std::vector<std::string> args) : folder_(folder) {
    args.insert(args.begin(), CliPath());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int sig) { kill(pid_, sig); }
  std::string StdOut() const { return test::ReadFile(Out()); }
  std::string StdErr() const { return test::ReadFile(Err()); }

 private:
  std::string Out() const { return folder_ + "/cli.out"; }
  std::string Err() const { return folder_ + "/cli.err"; }
  std::string folder_;
  pid_t pid_ = -1;
};

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult RunCli(const std::string& folder, const std::vector<std::string>& args) {
  CliProcess p(folder, args);
  const int status = p.Wait();
  return {status, p.StdOut(), p.StdErr()};
}

// Replicador.Ini in `home` pointing at the replicator database.
void WriteSettings(const std::string& home, const TTipsConexao& replicator,
                   const std::string& port) {
  IniFile ini;
  ini.WriteString("CONFIGURACAO", "HOST", CodificarValor(replicator.Server));
  ini.WriteString("CONFIGURACAO", "PORT", CodificarValor(port));
  ini.WriteString("CONFIGURACAO", "PATH", CodificarValor(replicator.Database));
  ini.WriteString("CONFIGURACAO", "USER", CodificarValor(replicator.UserName));
  ini.WriteString("CONFIGURACAO", "PASSWORD", CodificarValor(replicator.Password));
  ini.WriteString("CONFIGURACAO", "INTERVAL", "1");
  ini.Save(home + "/Replicador.Ini");
}

// Every line of standard output carries the time.
void ExpectTimedLines(const std::string& out) {
  static const std::regex timed(R"(\d\d:\d\d:\d\d - .*)");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) EXPECT_TRUE(std::regex_match(line, timed)) << line;
}

TEST(Cli, ActionsThatCannotRunExitNonZeroWithAMessage) {
  test::TempFolder folder;
  fs::create_directory(folder.File("broken"));
  fs::create_directory(folder.File("broken/Replicador.Ini"));  // not a readable file
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"--bogus", "cycle"}, 2, "unknown option"},
      {{"--home"}, 2, "--home needs a folder"},
      {{"cycle", "extra"}, 2, "usage: cycle"},
      {{"backup-full"}, 2, "usage: backup-full ID"},
      {{"backup-full", "x1"}, 2, "whole number"},
      {{"backup-table", "CLIENTES; DROP", "1"}, 2, "plain table name"},
      {{"demo", "--fast"}, 2, "demo takes"},
      {{"--home", folder.File("broken"), "cycle"}, 3, "cannot read the settings"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(folder.path(), c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_EQ(RunCli(folder.path(), {"--help"}).status, 0);
}

TEST(Cli, CycleAgainstTheServerPrintsTimedLinesAndReplicates) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'um')");
  const std::string home = fx.folder() + "/home";
  fs::create_directory(home);
  WriteSettings(home, fx.replicator(), fx.replicator().Port);

  // verify sees the row that has not travelled yet, and agrees once the cycle has run.
  const CliResult before = RunCli(fx.folder(), {"--home", home, "verify"});
  EXPECT_EQ(before.status, 1) << before.out << before.err;

  const CliResult r = RunCli(fx.folder(), {"--home", home, "cycle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectTimedLines(r.out);
  EXPECT_NE(r.out.find(" - INICIANDO CICLO DE REPLICAÇÃO\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" - " + kHyphens + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM T WHERE ID = 1"), "um");
  // The cycle's own writes were not captured again, and its files went to --home.
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_TRUE(fs::exists(home + "/LOG"));
  EXPECT_FALSE(fs::exists(fx.folder() + "/ThreadSafe.tsf"));
  const CliResult after = RunCli(fx.folder(), {"--home", home, "verify"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
}

TEST(Cli, ActionThatFailsInsideExitsNonZero) {
  ReplicationFixture fx;
  WriteSettings(fx.folder(), fx.replicator(), "1");  // nothing listens on port 1
  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "clear-cache"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("clear-cache failed: "), std::string::npos) << r.err;
}

TEST(Cli, RunStopsCleanlyOnSigterm) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
  CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.StdOut().find(kHyphens) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(run.StdOut().find(kHyphens), std::string::npos) << run.StdErr();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_NE(run.StdOut().find("replicador-cli: stopped"), std::string::npos);
  EXPECT_FALSE(fs::exists(fx.folder() + "/ThreadSafe.tsf"));
}

TEST(Cli, DemoEndsWithAllNodesAgreeing) {
  test::TempFolder folder;
  const CliResult r = RunCli(folder.path(), {"demo"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("RESULT: all 3 nodes agree"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace replicador
