#pragma once
#include <string>
#include <vector>

namespace replicador {

// A statement text with its ":NAME" parameters turned into "?" markers, and the names in
// order. Colons inside string literals, quoted identifiers and comments are left alone.
struct ParsedStatement {
  std::string text;
  std::vector<std::string> names;
  // The text cut at each marker: pieces.size() == names.size() + 1.
  std::vector<std::string> pieces;
};
ParsedStatement ParseNamedParams(const std::string& sql);

}  // namespace replicador
