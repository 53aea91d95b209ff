#pragma once
// Timing helpers shared by the benchmarks.
#include <sys/resource.h>

#include <chrono>

namespace replicador::bench {

using Clock = std::chrono::steady_clock;

// Wall-clock seconds since the given moment.
inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// User and system CPU time of this process so far.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The table the capture and cycle benchmarks replicate.
inline constexpr const char* kItensTable =
    "CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), "
    "PRECO NUMERIC(15,2), ESTOQUE INTEGER, ALTERADO TIMESTAMP)";

}  // namespace replicador::bench
