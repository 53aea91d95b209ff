#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/tipificacoes.h"

namespace replicador {

// One table of one sender/receiver pair. Missing: rows the sender holds that the receiver lacks;
// Different: rows both hold whose non-key columns differ. Rows the receiver holds that none of
// the table's senders holds are counted as Extra on an entry with SenderId 0.
struct TConvergenceEntry {
  std::string Table;
  int SenderId = 0;
  std::string Sender;
  int ReceiverId = 0;
  std::string Receiver;
  int64_t Missing = 0;
  int64_t Extra = 0;
  int64_t Different = 0;
  // A few key texts of the rows counted, in the key text form of the capture triggers.
  std::vector<std::string> SampleKeys;
  bool Equal() const { return Missing == 0 && Extra == 0 && Different == 0; }
};

struct TConvergenceReport {
  std::vector<TConvergenceEntry> Entries;
  // What could not be compared (an unreachable database, a table without primary key, ...):
  // any problem means convergence is not proven.
  std::vector<std::string> Problems;
  int64_t TablesCompared = 0;
  int64_t RowsRead = 0;

  bool Converged() const;
  // Message lines for an operator: one per problem and per entry that is not equal, then a
  // closing verdict.
  std::vector<std::string> Lines() const;
};

// Compares every receiving database with the senders of each table it takes, row by row on
// the primary key, without holding whole tables in memory: every side is read ordered by the
// key in small fetch blocks and merged. A sender's tables and a receiver's accepted tables
// follow the same rules as the structure operations and the cycle's batch mode (send list or
// all user tables but the excepted ones; receive list or the insert order). The non-key
// columns are compared through a hash; RPL_IDFILIAL is left out (it records where a row came
// from and differs by design).
class TConvergenceChecker {
 public:
  // Replicator: the replicator database, as for the controllers.
  explicit TConvergenceChecker(TTipsConexao Replicator);
  // Rows per fetch block on each side (memory bound of the comparison).
  TConvergenceChecker& FetchBlock(size_t Rows);
  // Sample keys kept per entry.
  TConvergenceChecker& Samples(size_t Count);
  TConvergenceReport Check();

 private:
  TTipsConexao replicator_;
  size_t fetch_block_ = 500;
  size_t samples_ = 5;
};

}  // namespace replicador
