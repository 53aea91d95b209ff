#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/interfaces.h"
#include "model/model_log.h"

namespace replicador {

// One row of values, in the order of the writer's columns.
using TRow = std::vector<Value>;

// Writes rows into one destination table with UPDATE OR INSERT matched on its primary key.
// The statement is prepared once and serves every call; each call is one array execution
// (sent as few, large requests) in a destination transaction of its own. The statement and the
// value lines the caller formatted for the rows are traced in the daily log as the row transfer
// does, in one hand-over.
// A failing call is rolled back, its error block logged and raised; calls committed before it
// stay.
class TBlockWriter {
 public:
  // Keys: the destination's key columns (empty: the server's refusal of the statement is the
  // operator's message). BankId: also writes RPL_IDFILIAL = that id into every row.
  TBlockWriter(IModelConexao& Destination, const std::string& Table,
               const std::vector<std::string>& Columns, const std::vector<std::string>& Keys,
               std::optional<int> BankId = std::nullopt);
  // Writes the rows (their values are moved out).
  void Write(std::vector<TRow>& Rows, const TLogLines& ValueLines = {});

 private:
  IModelConexao& destination_;
  IModelQuery& query_;
  TLogLines head_;  // the block's opening marker and statement
};

// What one block copy reads and where it writes.
struct TBlockCopy {
  // The statement that yields the rows on the provider; its result columns (by name) are the
  // destination columns written.
  std::string Select;
  std::string Table;
  // Writes RPL_IDFILIAL = the provider's ID into every row as well.
  bool InjectBankId = false;
  size_t BlockRows = 20000;
  // Destination attachments that write blocks at the same time (the first is Destination, the
  // others are opened for the copy with its settings), so that the server executes blocks on
  // more than one core. Only for a Select that reads the table's rows as they stand: two blocks
  // must never hold the same destination row (they would wait for each other and conflict).
  // The copy then still keeps to one unless the provider's and the destination's primary keys
  // are the same columns (and the stamped RPL_IDFILIAL is not one of them). 0: chosen by the
  // destination's distance: one when it answers at once (on the same machine or network the
  // server's CPU bounds the copy, and more writers only cost it more), kFarWriters when its
  // answers take a distant link's round trip (each writer waits for its requests' answers, so
  // several keep the link busy).
  size_t Writers = 0;
  static constexpr size_t kFarWriters = 3;
};

// Copies every row of the provider's statement into the destination table through a
// TBlockWriter, BlockRows rows per call, so memory is bounded by a few blocks and a table of
// any size arrives whole. The provider is read on a thread of its own, a block ahead of the
// writers, so reading and writing overlap; with several writers the server executes blocks on
// more than one core. A failing block is raised after the blocks before it were committed (the
// copy is an upsert: a later copy completes it; with several writers a block after it may have
// been committed as well); a failing read is raised once the blocks read before it are
// written. Returns the number of rows written.
int64_t CopyRowsInBlocks(IModelConexao& Provider, IModelConexao& Destination,
                         const TBlockCopy& Copy);

}  // namespace replicador
