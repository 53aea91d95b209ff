#pragma once
#include <cstddef>
#include <exception>
#include <functional>

namespace replicador {

// Whether a failed write is the fault of the rows it carried (a constraint, a conversion, a
// trigger's exception), so that writing them apart would let the others through. Decided by the
// server's error codes. A lost connection, a lock conflict, a fault of the statement itself (a
// column or a right the receiver lacks, a table it cannot match on) or an error of our own says
// nothing about any one row.
bool IsRowRefusal(const std::exception& Error);

// Writes of the rows [begin, end) of a list, each in a transaction of its own.
struct TRefusalSplit {
  // Writes and commits the rows [begin, end); raises when the destination refuses them.
  std::function<void(size_t begin, size_t end)> Write;
  // The rows [begin, end) were committed.
  std::function<void(size_t begin, size_t end)> Written;
  // Row index was refused on its own, with the destination's error.
  std::function<void(size_t index, const std::exception& error)> Refused;
};

// After the write of [begin, end) failed with Failure: writes the two halves apart, and so on
// down to single rows, so that only the refused rows are held back. A failure that is not a
// row refusal ends the split and reaches the caller. Costs nothing unless a write fails.
void SplitRefusedWrite(const TRefusalSplit& Split, size_t begin, size_t end,
                       const std::exception& Failure);

}  // namespace replicador
