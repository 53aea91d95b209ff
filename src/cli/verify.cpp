/*
 * Runs a convergence check and reports it as JSON or as text lines, with an exit status to match.
 * RunVerify gets a report from the checker, or puts the checker's exception into one, so both
 * cases take the same path to the output. VerifyJson turns that report into one document, and the
 * verdict and the exit status are each derived from the same report.
 */
#include "cli/verify.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "component/component_settings.h"

namespace replicador::cli {
namespace {

using json = nlohmann::ordered_json;

// An empty text or an id of 0 means that the part is not known or does not apply, and it becomes
// null.
json Pair(const TConvergencePair& p, const char* outcome) {
  const auto text_or_null = [](const std::string& text) -> json {
    return text.empty() ? json(nullptr) : json(text);
  };
  const auto id_or_null = [](int id) -> json { return id == 0 ? json(nullptr) : json(id); };
  return {{"table", text_or_null(p.Table)},       {"sender_id", id_or_null(p.SenderId)},
          {"sender", text_or_null(p.Sender)},     {"receiver_id", id_or_null(p.ReceiverId)},
          {"receiver", text_or_null(p.Receiver)}, {"outcome", outcome}};
}

// Divergence is tested first, so a report that has differences and is also incomplete reads
// "divergent". ExitStatus must keep the same order for the two to agree.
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
    // The ordered type keeps insertion order, so the counts and keys follow the fields that Pair
    // sets.
    json pair = Pair(e, e.Equal() ? "equal" : "divergent");
    pair["missing"] = e.Missing;
    pair["extra"] = e.Extra;
    pair["different"] = e.Different;
    pair["missing_keys"] = e.MissingKeys;
    pair["extra_keys"] = e.ExtraKeys;
    pair["different_keys"] = e.DifferentKeys;
    pairs.push_back(std::move(pair));
  }
  for (const TNotCompared& n : report.NotCompared) {
    json pair = Pair(n, "not_compared");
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
  const TTipsConexao replicator = Replicador(config);
  TConvergenceReport report;
  try {
    report = TConvergenceChecker(replicator).Check();
  } catch (const std::exception& e) {
    // The failure gets an entry with an empty pair, since it belongs to no single table or
    // database.
    report.NotCompared.push_back({{}, std::string("verify failed: ") + e.what()});
  }
  // Here json is the bool parameter, which hides the type alias of that name.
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
