#pragma once
#include <string>

#include "common/replicador_settings.h"
#include "controller/convergence_checker.h"

namespace replicador::cli {

// The report as JSON for monitoring: the verdict, then one object per pair and table.
std::string VerifyJson(const TConvergenceReport& report);

// replicador-cli verify [--json]: compares every receiver with the senders of each table it
// takes and prints one line (or object) per pair and table. Returns kExitOk when everything was
// compared and is equal, kExitActionFailed when anything differs, kExitNotCompared when
// something could not be compared and nothing differs.
int RunVerify(const TConfiguracao& config, bool json);

}  // namespace replicador::cli
