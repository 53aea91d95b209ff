/*
 * Converts between a list of items and one comma-separated text, quoting items so that what
 * JoinCommaList writes can be split again.
 */
#include "common/comma_list.h"

namespace replicador {
namespace {

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and would
// count as blanks.
bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

bool NeedsQuotes(const std::string& item) {
  for (char c : item) {
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') return true;
  }
  return false;
}

}  // namespace

// Each pass takes one item and then at most one comma. For a,,"b,c" the second pass starts on a
// comma and so yields an empty item, and the third yields b,c.
std::vector<std::string> SplitCommaList(std::string_view text) {
  std::vector<std::string> items;
  size_t p = 0;
  const size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    skip_blanks();
    if (p < n && text[p] == ',') {
      // No further pass runs after a final comma, so its empty item is added here.
      if (p + 1 == n) items.emplace_back();
      ++p;
      skip_blanks();
    }
  }
  return items;
}

std::string JoinCommaList(const std::vector<std::string>& items) {
  // A single empty item must survive a round trip, so it is written as "".
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    const std::string& item = items[i];
    if (!NeedsQuotes(item)) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace replicador
