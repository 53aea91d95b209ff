#include "cli/verify.h"

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "component/component_settings.h"
#include "controller/convergence_checker.h"
#include "model/attach_defaults.h"

namespace replicador::cli {

int RunVerify(const TConfiguracao& config) {
  TTipsConexao replicator = Replicador(config);
  AttachDefaults defaults = GetAttachDefaults();
  defaults.ResponseTimeout = config.ResponseTimeout;
  SetAttachDefaults(defaults);
  replicator.CharacterSet = defaults.CharacterSet;
  replicator.ConnectTimeout = defaults.ConnectTimeout;
  try {
    const TConvergenceReport report = TConvergenceChecker(replicator).Check();
    for (const std::string& line : report.Lines()) PrintLine(line);
    return report.Converged() ? kExitOk : kExitActionFailed;
  } catch (const std::exception& e) {
    PrintError(std::string("verify failed: ") + e.what());
    return kExitActionFailed;
  }
}

}  // namespace replicador::cli
