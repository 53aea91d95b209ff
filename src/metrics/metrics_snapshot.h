#pragma once
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "component/last_cycle.h"
#include "controller/controller_thread_safe.h"

namespace replicador {

// One registered database as the metrics see it (by its DESCRICAO); what is not known stays
// empty and is left out.
struct TMetricsDatabase {
  std::optional<bool> Reachable;
  // Since when the database has been found off the network, while it still is.
  std::optional<std::time_t> OfflineSince;
  std::optional<int64_t> PendingCapture;  // its capture table's rows
  std::optional<int64_t> PendingCache;    // cache rows waiting for it
  std::optional<bool> Encrypted;          // its link, as its server reported it
};

// Everything the metrics report at one moment, from a running program's memory (TMetricas) or
// from a one-shot look at the databases (replicador-cli metrics). Counters are what this process
// saw since it started; a one-shot look has none.
struct TMetricsSnapshot {
  std::string Version;
  std::map<std::string, uint64_t> Cycles;  // ok, failed, aborted, stopped_at_lock
  std::optional<TLastCycle> LastCycle;
  std::optional<double> LastCycleSeconds;
  std::map<std::string, uint64_t> RowsCollected;  // by sender
  std::map<std::tuple<std::string, std::string, std::string>, uint64_t> RowsApplied;
  std::map<std::string, TMetricsDatabase> Databases;
  std::optional<int64_t> PendingCacheTotal;   // every row of the replicator's cache
  std::optional<uint64_t> ConflictsResolved;  // counter of this process
  std::optional<int64_t> ConflictsRecorded;   // rows of REPLICACAO_CONFLITO
  std::optional<uint64_t> RowsRefused;        // counter of this process
  std::optional<int64_t> RefusedRowsWaiting;  // rows the last cycle's receivers refused
  std::optional<TRunLockHolder> RunLock;
};

// The Prometheus text exposition format (version 0.0.4).
std::string PrometheusText(const TMetricsSnapshot& snapshot);

// The outcome label of a cycle that ran: ok, failed or aborted.
std::string CycleOutcomeLabel(const TLastCycle& cycle);

}  // namespace replicador
