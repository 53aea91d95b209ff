// replicador-cli: every action of the replicator component from the command line, reading the
// console's Replicador.Ini, for servers, cron and systemd.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/demo.h"
#include "cli/run_schedule.h"
#include "cli/verify.h"
#include "common/error.h"
#include "common/program_folder.h"
#include "common/replicador_settings.h"
#include "component/component_settings.h"
#include "common/ini_file.h"
#include "model/model_log.h"
#include "net/email_erro.h"

namespace replicador::cli {

namespace {

int Main(const std::vector<std::string>& argv) {
  CommandLine line;
  try {
    line = ParseCommandLine(argv);
  } catch (const std::invalid_argument& e) {
    PrintError(e.what());
    std::fputs(Usage().c_str(), stderr);
    return kExitUsage;
  }
  if (line.help) {
    std::fputs(Usage().c_str(), stdout);
    return kExitOk;
  }
  if (line.command == "demo") {
    DemoOptions options;
    for (const std::string& arg : line.args) {
      if (arg == "--server") options.server = true;
      if (arg == "--keep") options.keep = true;
    }
    return RunDemo(options);
  }

  if (!line.home.empty()) SetProgramFolder(line.home);
  // Signals are taken by the schedule before any thread exists to inherit the default.
  if (line.command == "run") BlockStopSignals();

  TConfiguracao config;
  bool smtp_named = false;
  try {
    const IniFile ini = IniFile::Load(ProgramFile(kArquivoConfiguracao));
    config = LerConfiguracao(ini);
    smtp_named = ini.ValueExists(kSecaoConfiguracao, "SMTPHOST");
  } catch (const std::exception& e) {
    PrintError(std::string("cannot read the settings: ") + e.what());
    return kExitSettings;
  }
  if (line.command == "verify") {
    const int status = RunVerify(config);
    FlushLog();
    return status;
  }

  TFDOrvaneReplicator component;
  ConfigurarComponente(config, component);
  component.Log(PrintLine);
  // On a server the error mail goes out only where the settings name a mail server of their
  // own; the console's fallback to the database host makes no sense without a desktop.
  const TEmailErroConfig mail = EmailErroConfig(config);
  if (smtp_named && mail.Configurado()) component.EmailErro(NovoEmailErro(mail));

  int status = kExitOk;
  if (line.command == "run") {
    status = RunSchedule(component, IntervaloValido(config.Interval));
  } else {
    try {
      std::string error;
      if (!WaitForAction(StartAction(line, component), error)) {
        PrintError(line.command + " failed: " + error);
        status = kExitActionFailed;
      }
    } catch (const std::exception& e) {  // no thread could be started
      PrintError(line.command + " could not start: " + e.what());
      status = kExitActionFailed;
    }
  }
  FlushLog();
  return status;
}

}  // namespace
}  // namespace replicador::cli

int main(int argc, char** argv) {
  return replicador::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
}
