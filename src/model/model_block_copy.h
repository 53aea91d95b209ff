#pragma once
#include <cstdint>
#include <string>

#include "model/interfaces.h"

namespace replicador {

// What one block copy reads and where it writes.
struct TBlockCopy {
  // The statement that yields the rows on the provider; its result columns (by name) are the
  // destination columns written.
  std::string Select;
  std::string Table;
  // Writes RPL_IDFILIAL = the provider's ID into every row as well.
  bool InjectBankId = false;
  size_t BlockRows = 20000;
};

// Copies every row of the provider's statement into the destination table with UPDATE OR
// INSERT matched on the destination's primary key, BlockRows rows at a time: each block is one
// array execution in its own destination transaction, so memory is bounded by the block and a
// table of any size arrives whole. The statement and every value are traced in the daily log,
// as the row transfer does. A failing block is rolled back, its error block logged and raised;
// blocks committed before it stay (the copy is an upsert, a later copy completes it). Returns
// the number of rows written.
int64_t CopyRowsInBlocks(IModelConexao& Provider, IModelConexao& Destination,
                         const TBlockCopy& Copy);

}  // namespace replicador
