// Prints the daily log writer's rate from 1 and 4 threads: lines handed to GravarLog per
// second until every one of them is in the file (so a writer that falls behind shows), and
// the rate the callers saw while queuing. Lines look like the transfers' value lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/program_folder.h"
#include "model/model_log.h"

using namespace replicador;
using namespace replicador::bench;

namespace {

constexpr int kLinesPerThread = 2000000;

void Run(int threads) {
  const auto start = Clock::now();
  std::vector<double> queuing(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, &queuing] {
      const auto mine = Clock::now();
      std::string line;
      for (int i = 0; i < kLinesPerThread; ++i) {
        line = "NOME : cliente numero ";
        line += std::to_string(i);
        GravarLog(line);
      }
      queuing[static_cast<size_t>(t)] = Seconds(mine);
    });
  for (std::thread& w : workers) w.join();
  FlushLog();
  const double seconds = Seconds(start);
  double slowest = 0;
  for (double q : queuing) slowest = std::max(slowest, q);
  const double lines = static_cast<double>(threads) * kLinesPerThread;
  std::printf(
      "%d thread(s): %.0f lines in %.2f s: %.0f lines/s written (callers queued at %.0f "
      "lines/s)\n",
      threads, lines, seconds, lines / seconds, lines / slowest);
}

}  // namespace

int main() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bench-log-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  SetProgramFolder(folder.string());
  Run(1);
  Run(4);
  std::printf("file: %.0f MB (goal: >= 1,000,000 lines/s from 4 threads)\n",
              static_cast<double>(std::filesystem::file_size(DailyLogPath())) / 1e6);
  std::filesystem::remove_all(folder);
  return 0;
}
