#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "common/replicador_settings.h"
#include "component/last_cycle.h"
#include "controller/controller_thread_safe.h"
#include "model/link_state.h"

namespace replicador::cli {

// One registered database as the status report sees it.
struct DatabaseStatus {
  int Id = 0;
  std::string Description;
  bool Sends = false;
  bool Receives = false;
  bool Reachable = false;
  std::optional<int64_t> PendingCapture;  // rows in its capture table; none when not counted
  int64_t PendingCache = 0;               // rows waiting for it in the replicator's cache
  std::string Problem;                    // why it is unreachable or could not be counted
  // What the cycles recorded of its failed attaches; none when the last cycle that tried it
  // attached (or it was tried at another address since).
  struct OfflineRecord {
    std::time_t Since = 0;    // the first failed attach in a row
    int FailedAttaches = 0;   // in a row
    std::string Reason;       // of the last one
    std::time_t NextTry = 0;  // the first cycle from then on tries it; 0: the next cycle
  };
  std::optional<OfflineRecord> Offline;
  std::optional<TEstadoDoLink> Link;      // as its server reports it; none when not asked
};

// What replicador-cli status reports: the numbers of the console's pending-records chart
// (the replicator's cache, each database's capture table), the cache per receiver, how the
// last cycle ended and who holds the run lock.
struct StatusReport {
  bool ReplicatorReachable = false;
  std::string ReplicatorProblem;
  std::optional<TEstadoDoLink> ReplicatorLink;
  int64_t PendingCache = 0;     // every row of the replicator's cache
  int64_t UnassignedCache = 0;  // cache rows not yet given their receivers
  int64_t Conflicts = 0;        // conflicts recorded in REPLICACAO_CONFLITO
  std::vector<DatabaseStatus> Databases;
  std::optional<TLastCycle> LastCycle;
  std::optional<TRunLockHolder> RunLock;

  // Problems that make the replication unhealthy, one line each.
  std::vector<std::string> Problems() const;
  bool Healthy() const { return Problems().empty(); }
};

// Reads the register and counts what is pending. The replicator database's record has
// StatusTimeout for its connect and response time-outs; then every registered database is
// attached and counted at once, its record's time-outs set to what is left of StatusTimeout
// from the start. Never throws for an unreachable
// database.
StatusReport CollectStatus(const TConfiguracao& config);

std::string StatusText(const StatusReport& report);
std::string StatusJson(const StatusReport& report);

// replicador-cli status [--json]: prints the report, having bounded every attach and answer by
// StatusTimeout; kExitOk when healthy, kExitActionFailed when a database is unreachable or the
// last cycle failed.
int RunStatus(const TConfiguracao& config, bool json);

}  // namespace replicador::cli
