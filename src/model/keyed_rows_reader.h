#pragma once
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "model/interfaces.h"

namespace replicador {

// Reads the rows of a keyed transfer (TKeyedRows) from its provider, part by part.
// Needs: the provider's connection, used by one thread at a time (the caller's, or the one
// read-ahead thread while a read ahead is under way), and the request, which must outlive the
// reader. Its query objects 4 and 5 serve the reads, inside the provider's reading transaction.
// Does: reads the part of Keys [begin, end) in one request when the keys travel packed, else
// in selects of a few bound keys each; formats the part's value lines for the daily log when
// values are logged. Part goes through the request's ReadPart when set (a part read already for
// another destination, or read before), Read always asks the provider.
// Raises: the provider's DbError (a lost connection as it is); a result whose column count
// differs from the request's columns as Error. A failed read leaves nothing half-read behind.
class TKeyedRowsReader {
 public:
  TKeyedRowsReader(IModelConexaoPtr Provider, const TKeyedRows& Rows);
  ~TKeyedRowsReader();
  TKeyedRowsReader(const TKeyedRowsReader&) = delete;
  TKeyedRowsReader& operator=(const TKeyedRowsReader&) = delete;

  // The end of the part that starts at begin.
  size_t PartEnd(size_t begin) const;
  TPartRowsPtr Read(size_t begin, size_t end);
  TPartRowsPtr Part(size_t begin, size_t end);
  // Starts reading the part at begin on a second thread (through Part), while the caller
  // writes the one before; Ahead hands it over, waiting for it, and raises its read's error.
  void ReadAhead(size_t begin);
  bool ReadingAhead() const { return ahead_.valid(); }
  TPartRowsPtr Ahead();

 private:
  bool ReadPacked(const std::vector<std::string>& Inputs, std::vector<std::vector<Value>>& Rows);
  void ReadResult(IModelQuery& Query, std::vector<std::vector<Value>>& Rows) const;

  IModelConexaoPtr provider_;
  const TKeyedRows& rows_;
  std::string columns_;      // quoted, comma-separated
  std::string packed_read_;  // the block that takes a part's keys packed
  std::string select_;       // the select of bound keys
  size_t keys_per_select_;
  bool packed_readable_ = true;
  // Each statement the reader reads with stands once in the daily log.
  bool packed_logged_ = false;
  bool select_logged_ = false;
  std::future<TPartRowsPtr> ahead_;
};

// The quoted, comma-separated list of names.
std::string QuotedList(const std::vector<std::string>& Names);

}  // namespace replicador
