#include "cli/verify.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "component/component_settings.h"
#include "model/attach_defaults.h"

namespace replicador::cli {
namespace {

using json = nlohmann::ordered_json;

json Pair(const std::string& table, int sender_id, const std::string& sender, int receiver_id,
          const std::string& receiver, const char* outcome) {
  const auto text_or_null = [](const std::string& text) -> json {
    return text.empty() ? json(nullptr) : json(text);
  };
  return {{"table", text_or_null(table)},
          {"sender_id", sender_id == 0 ? json(nullptr) : json(sender_id)},
          {"sender", text_or_null(sender)},
          {"receiver_id", receiver_id == 0 ? json(nullptr) : json(receiver_id)},
          {"receiver", text_or_null(receiver)},
          {"outcome", outcome}};
}

const char* Verdict(const TConvergenceReport& report) {
  if (report.Diverged()) return "divergent";
  return report.Complete() ? "equal" : "incomplete";
}

int ExitStatus(const TConvergenceReport& report) {
  if (report.Diverged()) return kExitActionFailed;
  return report.Complete() ? kExitOk : kExitNotCompared;
}

}  // namespace

std::string VerifyJson(const TConvergenceReport& report) {
  json pairs = json::array();
  for (const TConvergenceEntry& e : report.Entries) {
    if (e.SenderId == 0 && e.Equal()) continue;  // as in the lines
    json pair = Pair(e.Table, e.SenderId, e.Sender, e.ReceiverId, e.Receiver,
                     e.Equal() ? "equal" : "divergent");
    pair["missing"] = e.Missing;
    pair["extra"] = e.Extra;
    pair["different"] = e.Different;
    pair["missing_keys"] = e.MissingKeys;
    pair["extra_keys"] = e.ExtraKeys;
    pair["different_keys"] = e.DifferentKeys;
    pairs.push_back(std::move(pair));
  }
  for (const TNotCompared& n : report.NotCompared) {
    json pair = Pair(n.Table, n.SenderId, n.Sender, n.ReceiverId, n.Receiver, "not_compared");
    pair["reason"] = n.Reason;
    pairs.push_back(std::move(pair));
  }
  const json out = {{"outcome", Verdict(report)},
                    {"tables_compared", report.TablesCompared},
                    {"rows_read", report.RowsRead},
                    {"pairs", pairs}};
  // Server messages may arrive in another character set: never fail the report over them.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

int RunVerify(const TConfiguracao& config, bool json) {
  TTipsConexao replicator = Replicador(config);
  AttachDefaults defaults = GetAttachDefaults();
  defaults.ResponseTimeout = config.ResponseTimeout;
  SetAttachDefaults(defaults);
  replicator.CharacterSet = defaults.CharacterSet;
  replicator.ConnectTimeout = defaults.ConnectTimeout;
  TConvergenceReport report;
  try {
    report = TConvergenceChecker(replicator).Check();
  } catch (const std::exception& e) {
    report.NotCompared.push_back({"", 0, "", 0, "", std::string("verify failed: ") + e.what()});
  }
  if (json) {
    const std::string text = VerifyJson(report);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } else {
    for (const std::string& line : report.Lines()) PrintLine(line);
  }
  return ExitStatus(report);
}

}  // namespace replicador::cli
