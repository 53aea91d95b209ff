#include "cli/cli_output.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace replicador::cli {
namespace {
std::mutex g_output;
}

void PrintLine(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::lock_guard lock(g_output);
  std::fprintf(stdout, "%s - %s\n", stamp, line.c_str());
  std::fflush(stdout);
}

void PrintError(const std::string& message) {
  std::lock_guard lock(g_output);
  std::fflush(stdout);
  std::fprintf(stderr, "replicador-cli: %s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace replicador::cli
