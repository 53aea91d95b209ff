#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/tipificacoes.h"

namespace replicador {

// One table of one sender/receiver pair, by register id and description.
struct TConvergencePair {
  std::string Table;
  int SenderId = 0;
  std::string Sender;
  int ReceiverId = 0;
  std::string Receiver;
};

// One table of one pair that was compared. Missing: rows the sender holds that the receiver
// lacks; Different: rows both hold whose non-key columns differ. Rows the receiver holds that
// none of the table's senders holds are counted as Extra on an entry with SenderId 0.
struct TConvergenceEntry : TConvergencePair {
  int64_t Missing = 0;
  int64_t Extra = 0;
  int64_t Different = 0;
  // The first keys of each kind, in the key text form of the capture triggers.
  std::vector<std::string> MissingKeys;
  std::vector<std::string> ExtraKeys;
  std::vector<std::string> DifferentKeys;
  bool Equal() const { return Missing == 0 && Extra == 0 && Different == 0; }
};

// What could not be compared, and why: one table of a pair, every table of a pair (Table empty:
// which tables they share is not known, a database of the pair could not be read) or the whole
// register (no pair: the replicator database could not be read).
struct TNotCompared : TConvergencePair {
  std::string Reason;
};

struct TConvergenceReport {
  std::vector<TConvergenceEntry> Entries;
  std::vector<TNotCompared> NotCompared;
  int64_t TablesCompared = 0;
  int64_t RowsRead = 0;

  // Some pair and table that was compared differs.
  bool Diverged() const;
  // Everything there was to compare was compared.
  bool Complete() const { return NotCompared.empty(); }
  bool Converged() const { return Complete() && !Diverged(); }
  // Message lines for an operator: one per pair and table (equal, divergent or not compared),
  // then a closing verdict.
  std::vector<std::string> Lines() const;
};

// Compares every receiving database with the senders of each table it takes, row by row on
// the primary key, without holding whole tables in memory: every side is read ordered by the
// key in small fetch blocks and merged. A sender's tables and a receiver's accepted tables
// follow the same rules as the structure operations and the cycle's batch mode (send list or
// all user tables but the excepted ones; receive list or the insert order). The non-key
// columns are compared through a hash; RPL_IDFILIAL is left out (it records where a row came
// from and differs by design). Every database is attached at once; one that cannot be read, and
// a table that is missing or has no primary key, leaves its pairs not compared, never divergent.
class TConvergenceChecker {
 public:
  // Replicator: the replicator database, as for the controllers.
  explicit TConvergenceChecker(TTipsConexao Replicator);
  // Rows per fetch block on each side (memory bound of the comparison).
  TConvergenceChecker& FetchBlock(size_t Rows);
  TConvergenceReport Check();

 private:
  TTipsConexao replicator_;
  size_t fetch_block_ = 500;
};

}  // namespace replicador
