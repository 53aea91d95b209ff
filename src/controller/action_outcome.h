#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "common/error.h"

namespace replicador {

// What the controller met, decided where it met it: nobody reads an action's lines back to learn
// whether it failed.
enum class TFailureKind {
  LostServer,         // the replicator database was lost: the cycle was abandoned
  CycleError,         // an error ended the cycle before its end
  CollectionFailure,  // a sender's changes could not be collected (they wait there)
  PairFailure,        // a pair or one of its tables failed (its rows wait in the cache)
  RefusedRow,         // the receiver refused one row (it waits in the cache)
  InvalidKey,         // a cache row whose key text names no key (moved to REPLICACAO_REJEITADA)
  MissingName,        // a configured table or column the database does not have
  ScriptFailure,      // a statement of a scheduled script failed
  BackupFailure,      // a backup could not copy a table
  StructureFailure,   // a step of a structure operation failed
  // Reported but not failures of the action: a branch that is off the network is a normal
  // state, and a mail that cannot go accompanies a failure already recorded (or conflicts).
  LostDatabase,  // a registered database is unreachable: left out of the rest of the cycle
  MailFailure,   // an error or conflict mail could not be sent
};

// Whether a report of this kind makes the action failed (exit status, LAST_CYCLE.ini, status,
// the console's failure mark).
bool FailsTheAction(TFailureKind Kind);

struct TFailure {
  TFailureKind Kind = TFailureKind::CycleError;
  DbErrorKind Cause = DbErrorKind::Other;  // the database error's kind, when one caused it
  std::string Line;                        // the line the operator was shown
};

// What a cycle moved and found, by database description, for the metrics.
struct TCycleFigures {
  std::map<std::string, int64_t> Collected;  // capture rows copied into the cache, by sender
  // Rows written to or deleted from a receiver, by sender, receiver and table.
  std::map<std::tuple<std::string, std::string, std::string>, int64_t> Applied;
  std::map<std::string, bool> Reachable;          // when the cycle attached its databases
  std::map<std::string, bool> Encrypted;          // links that left the machine
  std::map<std::string, int64_t> PendingCapture;  // a sender's capture rows at collection
  std::map<std::string, int64_t> PendingCache;    // cache rows waiting per receiver at the end
  int64_t CacheAtStart = -1;                      // cache rows at collection (-1: not counted)
};

// How one action (a cycle, a backup, a structure operation) ended.
struct TActionOutcome {
  std::vector<TFailure> Failures;  // in the order they were met, notes included
  bool Aborted = false;            // the cycle ended before its end
  bool PendingLeft = false;        // a sender or a pair's table stopped at the Limit
  size_t ConflictsResolved = 0;
  TCycleFigures Figures;

  bool Failed() const { return FirstFailure() != nullptr; }
  // The first and the last report that fails the action; nullptr when none does.
  const TFailure* FirstFailure() const;
  const TFailure* LastFailure() const;
  size_t FailureCount() const;
  // Whether a schedule should start the next cycle at once: a backlog remains and nothing
  // failed (a part that keeps failing is not retried back to back).
  bool RunAgainAtOnce() const { return PendingLeft && !Failed(); }
};

// Where the threads of one action record its outcome. Thread-safe.
class TOutcomeRecord {
 public:
  void Add(TFailureKind Kind, const std::string& Line, DbErrorKind Cause = DbErrorKind::Other);
  void Aborted();
  void PendingLeft();
  void ConflictsResolved(size_t Count);
  void Collected(const std::string& Sender, int64_t Rows);
  void Applied(const std::string& Sender, const std::string& Receiver, const std::string& Table,
               int64_t Rows);
  void Reachable(const std::string& Database, bool Value);
  void Encrypted(const std::string& Database, bool Value);
  void PendingCapture(const std::string& Database, int64_t Rows);
  void PendingCache(const std::string& Receiver, int64_t Rows);
  void CacheAtStart(int64_t Rows);
  TActionOutcome Get() const;

 private:
  mutable std::mutex mutex_;
  TActionOutcome outcome_;
};

}  // namespace replicador
