#pragma once
#include <string>
#include <vector>

namespace replicador {

// A statement text with its ":NAME" parameters turned into "?" markers, and the names in
// order. Colons inside string literals, quoted identifiers and comments are left alone.
struct ParsedStatement {
  std::string text;
  std::vector<std::string> names;
};
ParsedStatement ParseNamedParams(const std::string& sql);

}  // namespace replicador
