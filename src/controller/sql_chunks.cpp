/*
 * Cuts long lists into runs that each fit one statement and writes the conditions that select rows
 * by those runs. ChunkItems measures the texts and leaves the cutting to ChunkRanges; an empty
 * list gives no run, so a loop over the runs never builds an empty condition.
 */
#include "controller/sql_chunks.h"

#include "common/sql_text.h"

namespace replicador {

// Greedy: with max_bytes 100, sizes 40, 30, 50, 200 give [0,2), [2,3) and [3,4).
std::vector<std::pair<size_t, size_t>> ChunkRanges(const std::vector<size_t>& sizes,
                                                   size_t max_items, size_t max_bytes) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t bytes = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The empty test must come first, since back() needs a range.
    if (ranges.empty() || ranges.back().second - ranges.back().first >= max_items ||
        bytes + sizes[i] > max_bytes) {
      ranges.emplace_back(i, i);
      bytes = 0;
    }
    ++ranges.back().second;
    bytes += sizes[i];
  }
  return ranges;
}

std::vector<std::vector<std::string>> ChunkItems(const std::vector<std::string>& items,
                                                 size_t separator_bytes, size_t max_items,
                                                 size_t max_bytes) {
  std::vector<size_t> sizes;
  sizes.reserve(items.size());
  for (const std::string& item : items) sizes.push_back(item.size() + separator_bytes);
  std::vector<std::vector<std::string>> chunks;
  for (const auto& [begin, end] : ChunkRanges(sizes, max_items, max_bytes))
    chunks.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(begin),
                        items.begin() + static_cast<std::ptrdiff_t>(end));
  return chunks;
}

std::string KeySelection(const std::vector<std::string>& keys) {
  // The separator closes and reopens the parentheses, so each key's own ANDs stay together.
  return " WHERE (" + Join(keys, ") OR (") + ")";
}

std::string GuuidSelection(const std::vector<std::string>& guuids) {
  std::vector<std::string> quoted;
  quoted.reserve(guuids.size());
  for (const std::string& guuid : guuids) quoted.push_back(QuotedStr(guuid));
  return " GUUID IN (" + Join(quoted, ", ") + ")";
}

}  // namespace replicador
