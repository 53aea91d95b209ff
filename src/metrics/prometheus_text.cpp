/*
 * Turns one snapshot of the metrics into the text that a scrape receives. PrometheusText goes
 * through the snapshot in a fixed order and appends to a single stream; a Family writes its header
 * when constructed and its samples after it, so one family must be finished before the next is
 * constructed. Optional figures are tested before their Family exists, which keeps a header
 * without samples out of the text. Nothing is kept between calls.
 */
#include <cstdio>
#include <sstream>

#include "metrics/metrics_snapshot.h"

namespace replicador {
namespace {

// Label values escape backslash, double quote and line feed.
std::string Escaped(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    // A raw line feed would end the sample in the middle of its label, so it becomes a backslash
    // and the letter n, and the character itself is skipped.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

// Seventeen significant digits bring any double back unchanged. A Unix time such as 1700000000 is
// written in full, where the stream's default of six digits would give 1.7e+09.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

using Labels = std::vector<std::pair<const char*, std::string>>;

// Writes one family: its HELP and TYPE once, then its samples.
class Family {
 public:
  // Constructing a Family already writes to the stream, so callers do it only once they know that
  // a sample follows.
  Family(std::ostringstream& out, const char* name, const char* type, const char* help)
      : out_(out), name_(name) {
    out_ << "# HELP " << name << " " << help << "\n# TYPE " << name << " " << type << "\n";
  }
  Family& Sample(const Labels& labels, double value) {
    out_ << name_;
    if (!labels.empty()) {
      out_ << "{";
      for (size_t i = 0; i < labels.size(); ++i)
        out_ << (i ? "," : "") << labels[i].first << "=\"" << Escaped(labels[i].second) << "\"";
      out_ << "}";
    }
    out_ << " " << Number(value) << "\n";
    return *this;
  }
  Family& Sample(double value) { return Sample({}, value); }

 private:
  std::ostringstream& out_;
  // Only the pointer is kept, so the name must outlive the Family; the callers here pass string
  // literals.
  const char* name_;
};

// A family of one sample, when the value is known.
template <class T>
void Single(std::ostringstream& out, const char* name, const char* type, const char* help,
            const std::optional<T>& value) {
  // Tests presence, not the number: a known zero is still reported.
  if (value) Family(out, name, type, help).Sample(static_cast<double>(*value));
}

// One sample per database that knows the value.
template <class Get>
void PerDatabase(std::ostringstream& out, const TMetricsSnapshot& s, const char* name,
                 const char* help, Get get) {
  // A first pass looks for any known value, because the header must precede the samples and must
  // not stand alone.
  bool any = false;
  for (const auto& [db, m] : s.Databases) any = any || get(m).has_value();
  if (!any) return;
  Family family(out, name, "gauge", help);
  for (const auto& [db, m] : s.Databases)
    if (const auto value = get(m)) family.Sample({{"database", db}}, static_cast<double>(*value));
}

}  // namespace

std::string CycleOutcomeLabel(const TLastCycle& cycle) {
  // Aborted is tested first and wins when both flags are set.
  if (cycle.Aborted) return "aborted";
  return cycle.Failed ? "failed" : "ok";
}

std::string PrometheusText(const TMetricsSnapshot& s) {
  std::ostringstream out;
  Family(out, "replicador_build_info", "gauge", "The program's version.")
      .Sample({{"version", s.Version}}, 1);

  if (!s.Cycles.empty()) {
    Family cycles(out, "replicador_cycles_total", "counter",
                  "Replication cycles this process started, by outcome.");
    // Outcomes not seen yet are written as 0, so each series exists from the first report: with
    // only three ok cycles counted, ok is 3 and the other three are 0. An outcome outside this
    // list would not be written.
    for (const char* outcome : {"ok", "failed", "aborted", "stopped_at_lock"}) {
      const auto found = s.Cycles.find(outcome);
      cycles.Sample({{"outcome", outcome}}, found == s.Cycles.end() ? 0.0 : found->second);
    }
  }
  if (const auto& c = s.LastCycle) {
    Family(out, "replicador_last_cycle_start_timestamp_seconds", "gauge",
           "When the last cycle started (Unix time).")
        .Sample(static_cast<double>(c->Start));
    Family(out, "replicador_last_cycle_end_timestamp_seconds", "gauge",
           "When the last cycle ended (Unix time).")
        .Sample(static_cast<double>(c->End));
    // Without an exact duration the two time stamps are subtracted, which gives whole seconds
    // only.
    Family(out, "replicador_last_cycle_duration_seconds", "gauge", "How long the last cycle took.")
        .Sample(s.LastCycleSeconds.value_or(static_cast<double>(c->End - c->Start)));
    Family outcome(out, "replicador_last_cycle_outcome", "gauge",
                   "1 for the last cycle's outcome, 0 for the others.");
    // A failed cycle gives ok 0, failed 1, aborted 0. There is no stopped_at_lock here, since a
    // cycle stopped at the lock is only counted and leaves LastCycle as it was.
    for (const char* label : {"ok", "failed", "aborted"})
      outcome.Sample({{"outcome", label}}, CycleOutcomeLabel(*c) == label ? 1 : 0);
  }
  if (!s.RowsCollected.empty()) {
    Family rows(out, "replicador_rows_collected_total", "counter",
                "Captured changes copied from a sender into the replicator's cache.");
    for (const auto& [sender, n] : s.RowsCollected)
      rows.Sample({{"sender", sender}}, static_cast<double>(n));
  }
  if (!s.RowsApplied.empty()) {
    Family rows(out, "replicador_rows_applied_total", "counter",
                "Rows written to or deleted from a receiver, by pair and table.");
    // The key's order is sender, receiver, table; whoever fills RowsApplied must keep to it, as
    // all three are plain strings.
    for (const auto& [key, n] : s.RowsApplied)
      rows.Sample({{"sender", std::get<0>(key)},
                   {"receiver", std::get<1>(key)},
                   {"table", std::get<2>(key)}},
                  static_cast<double>(n));
  }
  PerDatabase(out, s, "replicador_pending_capture_rows",
              "Changes waiting in a database's capture table.",
              [](const TMetricsDatabase& m) { return m.PendingCapture; });
  PerDatabase(out, s, "replicador_pending_cache_rows",
              "Changes waiting in the replicator's cache for a receiver.",
              [](const TMetricsDatabase& m) { return m.PendingCache; });
  Single(out, "replicador_cache_rows", "gauge", "Every change in the replicator's cache.",
         s.PendingCacheTotal);
  PerDatabase(out, s, "replicador_database_reachable",
              "1 when the database could be attached, 0 when it was off the network.",
              [](const TMetricsDatabase& m) {
                // Tests whether the answer is known, then converts it, so a database known to be
                // unreachable reports 0 and one never tried has no sample.
                return m.Reachable ? std::optional<int>(*m.Reachable) : std::nullopt;
              });
  // The time is cleared once the database is reachable again, so its sample disappears instead of
  // falling to 0.
  PerDatabase(out, s, "replicador_database_offline_since_timestamp_seconds",
              "Since when a database that is off the network has been found so (Unix time).",
              [](const TMetricsDatabase& m) { return m.OfflineSince; });
  PerDatabase(out, s, "replicador_database_link_encrypted",
              "1 when the database's link is encrypted, as its server reports it.",
              [](const TMetricsDatabase& m) {
                return m.Encrypted ? std::optional<int>(*m.Encrypted) : std::nullopt;
              });
  Single(out, "replicador_conflicts_resolved_total", "counter",
         "Conflicting changes decided by the conflict rule.", s.ConflictsResolved);
  Single(out, "replicador_conflicts_recorded", "gauge",
         "Conflicts recorded in REPLICACAO_CONFLITO.", s.ConflictsRecorded);
  Single(out, "replicador_rows_refused_total", "counter",
         "Rows a receiver refused (each waits in the cache and is tried again).", s.RowsRefused);
  // Unlike the counter above, this is replaced by each cycle and can fall: refusals of 3 and then
  // 2 rows leave the counter at 5 and this at 2.
  Single(out, "replicador_refused_rows", "gauge",
         "Rows the receivers refused in the last cycle, waiting in the cache.",
         s.RefusedRowsWaiting);
  // Written on every scrape; a recorded holder that is no longer alive counts as not held.
  Family(out, "replicador_run_lock_held", "gauge",
         "1 while a cycle holds the run lock (ThreadSafe.tsf).")
      .Sample(s.RunLock && s.RunLock->Alive ? 1 : 0);
  if (s.RunLock && s.RunLock->Alive)
    Family(out, "replicador_run_lock_since_timestamp_seconds", "gauge",
           "Since when the run lock is held (Unix time).")
        .Sample(static_cast<double>(s.RunLock->Since));
  return out.str();
}

}  // namespace replicador
