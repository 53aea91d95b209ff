#pragma once
#include <string>

namespace replicador {

// Where the string literal, quoted identifier or comment that starts at `at` ends (one past
// its last character; doubled quotes stay inside). Returns `at` when none starts there.
size_t SkipQuotedOrComment(const std::string& sql, size_t at);

}  // namespace replicador
