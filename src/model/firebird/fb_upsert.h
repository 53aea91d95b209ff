#pragma once
#include <optional>
#include <string>
#include <vector>

namespace replicador {

// Firebird 3 cannot prepare an UPDATE OR INSERT that takes an ARRAY column as a parameter
// ("Data type unknown"), while INSERT and UPDATE can. Such a statement runs as two with the
// same effect on the row: the UPDATE OR INSERT without the array columns (afterwards the row
// exists with its other columns written), then an UPDATE of the array columns on the MATCHING
// key. Texts carry "?" markers; the index lists say which marker of the original statement
// feeds each marker of the new ones.
struct FbUpsertSplit {
  std::string table;  // as written in the statement
  std::string upsert;
  std::vector<size_t> upsert_markers;
  std::string update;
  std::vector<size_t> update_markers;
};

// The table an "UPDATE OR INSERT INTO t (...) VALUES (...) MATCHING (...)" writes, as stored
// in the catalogue (unquoted names in upper case); nullopt for any other statement.
std::optional<std::string> UpsertTable(const std::string& sql);

// The split of such a statement around `array_columns` (names as stored); nullopt when the
// statement is not of that form, names none of them, or does not give a value for every
// MATCHING column.
std::optional<FbUpsertSplit> SplitArrayUpsert(const std::string& sql,
                                              const std::vector<std::string>& array_columns);

// The text with its "?" markers named :P0, :P1, ... in order (for a query's SQL()).
std::string NameMarkers(const std::string& sql);

}  // namespace replicador
