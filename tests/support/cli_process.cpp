/*
 * Runs the command-line program as a child process in a chosen folder and hands back its exit code
 * and what it wrote. The constructor spawns it with both output streams redirected to files in
 * that folder, Wait reaps it, and the text is read back from those files, so it is complete only
 * after Wait. A separate helper writes an ini file holding the replicator database's connection
 * values.
 */
#include "cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "test_server.h"

extern char** environ;

namespace replicador::test {

std::string CliPath() {
  namespace fs = std::filesystem;
  // Two steps up from the running executable, then down: /b/tests/run gives
  // /b/src/cli/replicador-cli.
  return (fs::path(ExecutablePath()).parent_path().parent_path() / "src/cli/replicador-cli")
      .string();
}

CliProcess::CliProcess(const std::string& folder, std::vector<std::string> args) : folder_(folder) {
  args.insert(args.begin(), CliPath());
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, Out().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, Err().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn returns the error number itself. The file actions are destroyed before it is
  // tested, so the throwing path frees them too.
  const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " + CliPath());
}

int CliProcess::Wait() {
  int status = 0;
  waitpid(pid_, &status, 0);
  // A child that exits with 3 gives 3; one killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CliProcess::Signal(int sig) { kill(pid_, sig); }

std::string CliProcess::StdOut() const { return ReadFile(Out()); }

std::string CliProcess::StdErr() const { return ReadFile(Err()); }

CliResult RunCli(const std::string& folder, const std::vector<std::string>& args) {
  CliProcess p(folder, args);
  const int status = p.Wait();
  return {status, p.StdOut(), p.StdErr()};
}

void WriteCliSettings(const std::string& home, const TTipsConexao& replicator,
                      const std::map<std::string, std::string>& plain,
                      const std::map<std::string, std::string>& encoded) {
  IniFile ini;
  // Only the values are encoded; section and key names stay readable.
  for (const auto& [key, value] : encoded)
    ini.WriteString("CONFIGURACAO", key, CodificarValor(value));
  for (const auto& [key, value] : plain) ini.WriteString("CONFIGURACAO", key, value);
  ini.WriteString("CONFIGURACAO", "HOST", CodificarValor(replicator.Server));
  ini.WriteString("CONFIGURACAO", "PORT", CodificarValor(replicator.Port));
  ini.WriteString("CONFIGURACAO", "PATH", CodificarValor(replicator.Database));
  ini.WriteString("CONFIGURACAO", "USER", CodificarValor(replicator.UserName));
  ini.WriteString("CONFIGURACAO", "PASSWORD", CodificarValor(replicator.Password));
  ini.Save(home + "/Replicador.Ini");
}

}  // namespace replicador::test
