// The status report as text for an operator and as JSON for monitoring.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/cli_output.h"
#include "cli/status.h"

namespace replicador::cli {
namespace {

// A missing count shows as "-", which keeps it apart from a real "0".
std::string Optional(const std::optional<int64_t>& value) {
  return value ? std::to_string(*value) : "-";
}

const char* YesNo(bool value) { return value ? "yes" : "no"; }

// The width is a minimum: a text that already fills the column comes back whole, and nothing is
// cut here.
std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string HolderText(const TRunLockHolder& holder) {
  const std::string who = holder.Program + " (pid " + std::to_string(holder.Pid) + ")";
  // A holder that is not alive has left a record but does not hold the lock, so this wording must
  // stay distinct from the one for a held lock.
  if (!holder.Alive)
    return "left behind by " + who + " since " + LocalTimeText(holder.Since) +
           ", not held (cleared at the next start)";
  return "held since " + LocalTimeText(holder.Since) + " by " + who;
}

std::string NextTryText(const DatabaseStatus::OfflineRecord& offline) {
  // Zero or less means that no time is set, so words stand in for a time that would mislead.
  return offline.NextTry > 0 ? LocalTimeText(offline.NextTry) : std::string("the next cycle");
}

// "encrypted, compressed, Srp256"; "NOT ENCRYPTED, Legacy_Auth"; "-" when not known.
std::string LinkText(const std::optional<TEstadoDoLink>& link) {
  if (!link) return "-";
  std::string text;
  // There are three cases: an unset flag adds nothing, true adds "encrypted" and false adds "NOT
  // ENCRYPTED", so an unknown state is never shown as either.
  if (link->Cifrado) text = *link->Cifrado ? "encrypted" : "NOT ENCRYPTED";
  // Compression is mentioned only when it is known to be on; off and unknown both stay silent
  // here, while LinkJson tells them apart. The comma depends on what the text already holds, so
  // with an unset encryption flag the result starts directly with "compressed".
  if (link->Comprimido.value_or(false))
    text += (text.empty() ? "" : ", ") + std::string("compressed");
  if (!link->Autenticacao.empty()) text += (text.empty() ? "" : ", ") + link->Autenticacao;
  // A link about which nothing is known reads "-", the same as no link at all.
  return text.empty() ? "-" : text;
}

nlohmann::ordered_json LinkJson(const std::optional<TEstadoDoLink>& link) {
  using json = nlohmann::ordered_json;
  // Null keeps the "link" key in the report even when there is no link state to give.
  if (!link) return nullptr;
  // An unset flag becomes null, not false, so a monitor does not take "unknown" for "not
  // encrypted".
  const auto flag = [](const std::optional<bool>& value) {
    return value ? json(*value) : json(nullptr);
  };
  return {{"encrypted", flag(link->Cifrado)},
          {"compressed", flag(link->Comprimido)},
          {"auth_method", link->Autenticacao.empty() ? json(nullptr) : json(link->Autenticacao)}};
}

}  // namespace

// Builds the report top to bottom in one stream. Counts of unassigned changes and conflicts appear
// only when above zero, and the table only when there are databases, but the last cycle, run lock
// and status lines are written every time.
std::string StatusText(const StatusReport& r) {
  std::ostringstream out;
  out << "Replicator database: ";
  if (r.ReplicatorReachable)
    out << "reachable, " << r.PendingCache << " change(s) in the cache";
  else
    out << "UNREACHABLE";
  if (r.UnassignedCache > 0) out << " (" << r.UnassignedCache << " not yet given receivers)";
  if (r.Conflicts > 0)
    out << ", " << r.Conflicts << " conflict(s) recorded (replicador-cli conflicts)";
  if (r.ReplicatorLink) out << "; link: " << LinkText(r.ReplicatorLink);
  out << "\n";

  if (!r.Databases.empty()) {
    // Eight is the length of "DATABASE", so the column is never narrower than its heading. If the
    // longest description has 12 bytes, the width becomes 12 and the heading is padded with 4
    // blanks.
    size_t width = 8;
    for (const DatabaseStatus& db : r.Databases) width = std::max(width, db.Description.size());
    char head[160];
    // The field widths here and in the row format below must stay equal, or headings and values no
    // longer line up. 15 and 13 are the lengths of the two pending headings.
    std::snprintf(head, sizeof head, "%6s  %s  %-9s  %-5s  %-8s  %15s  %13s  %s\n", "ID",
                  Padded("DATABASE", width).c_str(), "REACHABLE", "SENDS", "RECEIVES",
                  "CAPTURE PENDING", "CACHE PENDING", "LINK");
    out << head;
    for (const DatabaseStatus& db : r.Databases) {
      char row[512];
      // The capture count is passed as text because it may be "-". The cast of the cache count
      // matches %lld, and the temporary strings behind c_str() live until the call has returned.
      std::snprintf(row, sizeof row, "%6d  %s  %-9s  %-5s  %-8s  %15s  %13lld  %s\n", db.Id,
                    Padded(db.Description, width).c_str(), YesNo(db.Reachable), YesNo(db.Sends),
                    YesNo(db.Receives), Optional(db.PendingCapture).c_str(),
                    static_cast<long long>(db.PendingCache), LinkText(db.Link).c_str());
      out << row;
    }
    // A second pass puts the offline details below the finished table instead of between its rows.
    for (const DatabaseStatus& db : r.Databases)
      if (const auto& off = db.Offline)
        out << "  " << db.Description << ": off the network since " << LocalTimeText(off->Since)
            << " (" << off->FailedAttaches << " failed attach(es) in a row), next try "
            << NextTryText(*off) << ": " << off->Reason << "\n";
  }

  out << "Last cycle: ";
  if (const auto& c = r.LastCycle) {
    out << LocalTimeText(c->Start) << " to " << LocalTimeText(c->End) << ", "
        << (c->Failed ? "FAILED" : "ok");
    // Failed and Failures are printed independently, so a record with Failed unset and Failures at
    // 2 reads "ok, 2 failure(s)".
    if (c->Failures > 0) out << ", " << c->Failures << " failure(s)";
    if (c->Aborted) out << ", abandoned";
    if (c->ConflictsResolved > 0) out << ", " << c->ConflictsResolved << " conflict(s) resolved";
    out << " (" << c->Program << ", pid " << c->Pid << ")";
  } else {
    out << "none recorded";
  }
  out << "\n";
  out << "Run lock: " << (r.RunLock ? HolderText(*r.RunLock) : "free") << "\n";

  // The verdict and the lines below it come from this one list, so "healthy" is never followed by
  // a problem.
  const std::vector<std::string> problems = r.Problems();
  out << "Status: " << (problems.empty() ? "healthy" : "UNHEALTHY") << "\n";
  for (const std::string& p : problems) out << "  " << p << "\n";
  return out.str();
}

// Values that are absent become null instead of dropping their key, so consumers can rely on the
// keys; only "run_lock" varies in shape. The ordered JSON type writes keys in the order they are
// given here.
std::string StatusJson(const StatusReport& r) {
  using json = nlohmann::ordered_json;
  const auto text_or_null = [](const std::string& text) -> json {
    return text.empty() ? json(nullptr) : json(text);
  };
  json databases = json::array();
  for (const DatabaseStatus& db : r.Databases) {
    databases.push_back({
        {"id", db.Id},
        {"description", db.Description},
        {"sends", db.Sends},
        {"receives", db.Receives},
        {"reachable", db.Reachable},
        {"pending_capture", db.PendingCapture ? json(*db.PendingCapture) : json(nullptr)},
        {"pending_cache", db.PendingCache},
        {"error", text_or_null(db.Problem)},
        {"offline", db.Offline ? json{{"since", IsoTimeText(db.Offline->Since)},
                                      {"failed_attaches", db.Offline->FailedAttaches},
                                      {"reason", db.Offline->Reason},
                                      {"next_try", db.Offline->NextTry > 0
                                                       ? json(IsoTimeText(db.Offline->NextTry))
                                                       : json(nullptr)}}
                               : json(nullptr)},
        {"link", LinkJson(db.Link)},
    });
  }
  // Stays null when no cycle is recorded.
  json last_cycle = nullptr;
  if (const auto& c = r.LastCycle) {
    last_cycle = {
        {"start", IsoTimeText(c->Start)},
        {"end", IsoTimeText(c->End)},
        {"outcome", c->Failed ? "failed" : "ok"},
        {"failure", text_or_null(c->Failure)},
        {"failures", c->Failures},
        {"aborted", c->Aborted},
        {"pending_left", c->PendingLeft},
        {"conflicts_resolved", c->ConflictsResolved},
        {"program", c->Program},
        {"pid", c->Pid},
    };
  }
  // Without a lock record the object holds only "held": false. With one, a live holder gives held
  // true and left_behind false, and a dead one gives the reverse.
  json run_lock = {{"held", r.RunLock && r.RunLock->Alive}};
  if (const auto& h = r.RunLock) {
    run_lock["left_behind"] = !h->Alive;
    run_lock["since"] = IsoTimeText(h->Since);
    run_lock["program"] = h->Program;
    run_lock["pid"] = h->Pid;
  }
  const json report = {
      {"healthy", r.Healthy()},
      {"problems", r.Problems()},
      {"replicator",
       {
           {"reachable", r.ReplicatorReachable},
           {"pending_cache", r.PendingCache},
           {"unassigned_cache", r.UnassignedCache},
           {"conflicts", r.Conflicts},
           {"error", text_or_null(r.ReplicatorProblem)},
           {"link", LinkJson(r.ReplicatorLink)},
       }},
      {"databases", databases},
      {"last_cycle", last_cycle},
      {"run_lock", run_lock},
  };
  // Server messages may arrive in another character set: never fail the report over them.
  return report.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace replicador::cli
