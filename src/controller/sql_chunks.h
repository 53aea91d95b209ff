#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace replicador {

// Firebird 3 takes at most 1500 items in one IN (...) and rejects requests that grow too
// large, so statements built from lists are cut into several statements that stay well under
// both limits.
constexpr size_t kMaxListItems = 1500;
constexpr size_t kMaxListBytes = 48 * 1024;

// Consecutive runs [begin, end) of items with the given sizes, each of at most max_items items
// whose sizes add up to at most max_bytes (an item larger than that stands alone).
std::vector<std::pair<size_t, size_t>> ChunkRanges(const std::vector<size_t>& sizes,
                                                   size_t max_items = kMaxListItems,
                                                   size_t max_bytes = kMaxListBytes);

// Consecutive runs of the items, in order, each of at most max_items items whose texts plus
// one separator each add up to at most max_bytes (an item longer than that stands alone).
std::vector<std::vector<std::string>> ChunkItems(const std::vector<std::string>& items,
                                                 size_t separator_bytes,
                                                 size_t max_items = kMaxListItems,
                                                 size_t max_bytes = kMaxListBytes);

// " WHERE (k1) OR (k2)": the rows that any of the key conditions selects.
std::string KeySelection(const std::vector<std::string>& keys);
// " GUUID IN ('a', 'b')": the cache rows with these identifiers.
std::string GuuidSelection(const std::vector<std::string>& guuids);

}  // namespace replicador
