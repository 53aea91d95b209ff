#pragma once
#include <ctime>
#include <optional>
#include <string>

#include "controller/action_outcome.h"

namespace replicador {

// The file in the program folder that records how the last replication cycle ended. Every
// cycle that took the run lock writes it when it ends, whichever front end started it, so
// monitoring (replicador-cli status) sees console and command-line cycles alike.
inline constexpr const char* kArquivoUltimoCiclo = "LAST_CYCLE.ini";

struct TLastCycle {
  std::time_t Start = 0;
  std::time_t End = 0;
  bool Failed = false;
  std::string Failure;  // the first failure line (or the error that ended the cycle)
  long long Failures = 0;  // how many failures the cycle recorded
  bool Aborted = false;    // the cycle ended before its end
  bool PendingLeft = false;
  long long ConflictsResolved = 0;
  std::string Program;  // the program that ran it
  long Pid = 0;
};

// The record of a cycle that ended with the outcome, or with the error (when not empty) that
// left it; times, program and pid are the caller's.
TLastCycle LastCycleOf(const TActionOutcome& Outcome, const std::string& Error);

// Replaces the file in one step, so a reader never sees half a record. Throws Error.
void SaveLastCycle(const TLastCycle& cycle, const std::string& path);
// None when the file is missing or records no cycle.
std::optional<TLastCycle> LoadLastCycle(const std::string& path);

}  // namespace replicador
