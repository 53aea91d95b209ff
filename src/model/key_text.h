#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace replicador {

class TParams;

// One "COLUMN = 'value'" term of a key text.
struct TKeyTerm {
  std::string Column;
  std::string Value;
  bool operator==(const TKeyTerm&) const = default;
};

// Parses a key text in exactly the form the capture triggers write: "COL = 'value'" terms
// joined by " AND ", single quotes inside a value doubled. Anything else (another operator,
// text outside the quotes, an unbalanced quote, an empty text) gives no terms and, when
// asked, the reason. The text is data: it is never run, only its values are bound.
std::optional<std::vector<TKeyTerm>> ParseKeyText(std::string_view text,
                                                  std::string* reason = nullptr);

// The values of the terms when the terms name exactly the key columns, in key order, as the
// capture triggers write them (raw catalogue names); otherwise no values and the reason.
std::optional<std::vector<std::string>> KeyValues(const std::vector<TKeyTerm>& terms,
                                                  const std::vector<std::string>& key_columns,
                                                  std::string* reason = nullptr);

// " WHERE K IN (:K0, :K1)" for a one-column key, " WHERE (A = :K0 AND B = :K1) OR (...)"
// otherwise: Count keys of the (catalogue-named) key columns, values to be bound.
std::string BoundKeySelection(const std::vector<std::string>& key_columns, size_t count);
// Binds keys [begin, end) to a statement of BoundKeySelection(columns, count); when there are
// fewer keys than count, the last one fills the rest (a key named twice selects nothing more).
void BindKeys(TParams& params, const std::vector<std::vector<std::string>>& keys, size_t begin,
              size_t end, size_t count);

// A block that returns the columns of the table's rows for the keys packed into its one input
// (PackKeys), key after key, each found through the table's key: a part of any size is read in
// one request, where selects of bound keys take two round trips per hundred keys. Table,
// columns and key columns are catalogue names.
std::string PackedKeyRead(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::string>& key_columns);
// Keys [begin, end) packed for PackedKeyRead, as many inputs as they fill. Nothing when a value
// is not plain ASCII: the block reads its input as bytes, and only ASCII reads the same in
// every character set (such keys are bound as parameters instead, see BindKeys).
std::optional<std::vector<std::string>> PackKeys(const std::vector<std::vector<std::string>>& keys,
                                                 size_t begin, size_t end);

}  // namespace replicador
