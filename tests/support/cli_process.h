#pragma once
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "model/tipificacoes.h"

namespace replicador::test {

// Where the build put replicador-cli.
std::string CliPath();

// One run of replicador-cli in `folder` (its current directory), its output kept in the files
// cli.out and cli.err there. The process is not waited for on destruction.
class CliProcess {
 public:
  CliProcess(const std::string& folder, std::vector<std::string> args);
  // The exit code, or 128 plus the signal that ended it.
  int Wait();
  void Signal(int sig);
  std::string StdOut() const;
  std::string StdErr() const;

 private:
  std::string Out() const { return folder_ + "/cli.out"; }
  std::string Err() const { return folder_ + "/cli.err"; }
  std::string folder_;
  pid_t pid_ = -1;
};

// A finished run of replicador-cli: its exit code and output.
struct CliResult {
  int status;
  std::string out;
  std::string err;
};
CliResult RunCli(const std::string& folder, const std::vector<std::string>& args);

// Replicador.Ini in `home` for the replicator database (its keys encoded), with `plain` keys as
// given and `encoded` keys encoded.
void WriteCliSettings(const std::string& home, const TTipsConexao& replicator,
                      const std::map<std::string, std::string>& plain = {},
                      const std::map<std::string, std::string>& encoded = {});

}  // namespace replicador::test
