// replicador-cli: every action of the replicator component from the command line, reading the
// console's Replicador.Ini, for servers, cron and systemd.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/action_result.h"
#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/conflicts.h"
#include "cli/demo.h"
#include "cli/metrics_command.h"
#include "cli/run_schedule.h"
#include "cli/status.h"
#include "cli/stop_signals.h"
#include "cli/verify.h"
#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/replicador_settings.h"
#include "component/component_settings.h"
#include "model/firebird/fb_client.h"
#include "model/model_log.h"
#include "net/email_erro.h"

namespace replicador::cli {

namespace {

// The error-mail callback of a headless run: sends as the console does, and says in one line
// that a mail went out or could not (to whom and through which server, never the account).
TEvLog MailWithNotice(const TEmailErroConfig& mail) {
  const std::string where =
      "to " + mail.Para + " via " + mail.Smtp + ":" + std::to_string(mail.SmtpPorta);
  return [send = NovoEmailErro(mail), where](const std::string& text) {
    try {
      send(text);
    } catch (const std::exception& e) {
      PrintError("error mail " + where + " could not be sent: " + e.what());
      throw;  // the controller reports a mail that failed, as in the console
    }
    PrintLine("replicador-cli: error mailed " + where);
  };
}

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
  const bool reads_only =
      line.command == "verify" || line.command == "status" || line.command == "conflicts";
  // The actions take the stop signals on the main thread (WaitOrStop), before any thread
  // exists to inherit the default; the read-only commands end within their own time-out.
  if (!reads_only && line.command != "metrics") BlockStopSignals();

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
  if (reads_only) {
    const bool json = !line.args.empty();  // only --json is accepted
    const int status = line.command == "verify"   ? RunVerify(config, json)
                       : line.command == "status" ? RunStatus(config, json)
                                                  : RunConflicts(config, json);
    FlushLog();
    return status;
  }
  if (line.command == "metrics") {
    const int status = RunMetrics(config);
    FlushLog();
    return status;
  }

  TFDOrvaneReplicator component;
  ConfigurarComponente(config, component);
  component.Log(PrintLine);
  // On a server the error mail goes out only where the settings name a mail server of their
  // own; the console's fallback to the database host makes no sense without a desktop.
  const TEmailErroConfig mail = EmailErroConfig(config);
  if (smtp_named && mail.Configurado()) component.EmailErro(MailWithNotice(mail));

  int status = kExitOk;
  if (line.command == "run") {
    status = RunSchedule(component,
                         {IntervaloValido(config.Interval), config.Metrics, config.MetricsFile});
  } else {
    try {
      std::string error;
      TActionOutcome outcome;
      const TAcao acao = StartAction(line, component);
      bool stop = false;
      if (!WaitOrStop(acao, line.command, stop)) {
        FlushLog();
        return kExitActionFailed;
      }
      switch (WaitForAction(acao, error, &outcome)) {
        case ActionEnd::Completed:
          // The actions catch their own errors and report them as lines; cron and systemd
          // must still see that something failed.
          if (const TFailure* failure = outcome.FirstFailure()) {
            PrintError(line.command + " reported a failure: " + failure->Line);
            status = kExitActionFailed;
          }
          break;
        case ActionEnd::StoppedAtLock:
          PrintLine(LockHeldLine());
          break;
        case ActionEnd::Failed:
          PrintError(line.command + " failed: " + error);
          status = kExitActionFailed;
          break;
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
  const int status = replicador::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
#ifndef __SANITIZE_ADDRESS__  // there the leak check runs at exit
  // Every attachment is detached, the daily log written and every file closed by now. What
  // remains is the Firebird client's teardown at exit, which frees memory and pauses 50 ms on
  // the way; cron or a service running a cycle every few seconds would pay that on every run.
  // A database opened through the embedded engine is closed by that teardown, so it stays.
  if (!replicador::EmbeddedEngineUsed()) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
#endif
  return status;
}
