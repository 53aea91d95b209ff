/*
 * Condenses a finished cycle into a small record and keeps it as one section of an INI file.
 * LastCycleOf derives the record from the outcome and error, the caller adds times, program and
 * pid, and SaveLastCycle and LoadLastCycle must agree on the key names and text forms.
 */
#include "component/last_cycle.h"

#include <charconv>

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/ini_file.h"

namespace replicador {
namespace {

constexpr const char* kSection = "LASTCYCLE";

// A missing, non-numeric or out-of-range value leaves 0, since from_chars does not touch value on
// failure. Trailing text is ignored: "12x" reads as 12.
long long Number(const IniFile& ini, const char* key) {
  const std::string text = ini.ReadString(kSection, key, "");
  long long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// An INI entry ends with its line, so a break inside an error text would spill the rest into the
// file as separate lines.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

TLastCycle LastCycleOf(const TActionOutcome& Outcome, const std::string& Error) {
  TLastCycle cycle;
  const TFailure* first = Outcome.FirstFailure();
  cycle.Failed = first || !Error.empty();
  cycle.Failure = first ? first->Line : Error;
  // The error counts as one more failure: two recorded failures plus an error give 3, and Failure
  // keeps the first recorded line.
  cycle.Failures = static_cast<long long>(Outcome.FailureCount()) + (Error.empty() ? 0 : 1);
  cycle.Aborted = Outcome.Aborted || !Error.empty();
  cycle.PendingLeft = Outcome.PendingLeft;
  cycle.ConflictsResolved = static_cast<long long>(Outcome.ConflictsResolved);
  return cycle;
}

void SaveLastCycle(const TLastCycle& cycle, const std::string& path) {
  IniFile ini;
  ini.WriteString(kSection, "START", std::to_string(cycle.Start));
  ini.WriteString(kSection, "END", std::to_string(cycle.End));
  ini.WriteString(kSection, "OUTCOME", cycle.Failed ? "failed" : "ok");
  ini.WriteString(kSection, "FAILURE", OneLine(cycle.Failure));
  ini.WriteString(kSection, "FAILURES", std::to_string(cycle.Failures));
  ini.WriteString(kSection, "ABORTED", cycle.Aborted ? "1" : "0");
  ini.WriteString(kSection, "PENDING", cycle.PendingLeft ? "1" : "0");
  ini.WriteString(kSection, "CONFLICTS", std::to_string(cycle.ConflictsResolved));
  ini.WriteString(kSection, "PROGRAM", cycle.Program);
  ini.WriteString(kSection, "PID", std::to_string(cycle.Pid));
  // Error texts may name databases and hosts: owner and group only, like the daily log.
  GravarArquivoInteiro(path, ini.ToString(), 0640);
}

std::optional<TLastCycle> LoadLastCycle(const std::string& path) {
  const IniFile ini = IniFile::Load(path);
  if (!ini.SectionExists(kSection)) return std::nullopt;
  TLastCycle cycle;
  cycle.Start = static_cast<std::time_t>(Number(ini, "START"));
  cycle.End = static_cast<std::time_t>(Number(ini, "END"));
  // Anything but "ok", a missing entry included, counts as failed.
  cycle.Failed = ini.ReadString(kSection, "OUTCOME", "") != "ok";
  cycle.Failure = ini.ReadString(kSection, "FAILURE", "");
  cycle.Failures = Number(ini, "FAILURES");
  cycle.Aborted = Number(ini, "ABORTED") != 0;
  cycle.PendingLeft = Number(ini, "PENDING") != 0;
  cycle.ConflictsResolved = Number(ini, "CONFLICTS");
  cycle.Program = ini.ReadString(kSection, "PROGRAM", "");
  cycle.Pid = static_cast<long>(Number(ini, "PID"));
  // A zero Start means that the entry was missing or unreadable, so the section is treated as no
  // record.
  if (cycle.Start == 0) return std::nullopt;
  return cycle;
}

}  // namespace replicador
