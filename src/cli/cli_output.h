#pragma once
#include <string>

namespace replicador::cli {

// Prints one message line to standard output as "hh:nn:ss - " + line (local time). Lines from
// several threads never mix.
void PrintLine(const std::string& line);
// Prints "replicador-cli: " + message on standard error.
void PrintError(const std::string& message);

}  // namespace replicador::cli
