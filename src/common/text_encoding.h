#pragma once
#include <string>
#include <string_view>

namespace replicador {

// Strings are UTF-8 inside the system; these convert at the edges (log file, codec).
// Characters the target cannot hold become the replacement character.
std::string Utf8ToLatin1(std::string_view utf8, char replacement = '?');
std::string Latin1ToUtf8(std::string_view latin1);
std::string Utf8ToCp1252(std::string_view utf8, char replacement = '?');

}  // namespace replicador
