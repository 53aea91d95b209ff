#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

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

}  // namespace replicador::test
