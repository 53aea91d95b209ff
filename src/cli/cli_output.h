#pragma once
#include <ctime>
#include <string>

namespace replicador::cli {

// Prints one message line to standard output as "hh:nn:ss - " + line (local time). Lines from
// several threads never mix.
void PrintLine(const std::string& line);
// Prints "replicador-cli: " + message on standard error.
void PrintError(const std::string& message);
// A moment as an operator reads it, local time: "2026-12-16 13:40:02".
std::string LocalTimeText(std::time_t moment);
// A moment for machines, local time with its offset (ISO 8601): "2026-12-16T13:40:02+01:00".
std::string IsoTimeText(std::time_t moment);

}  // namespace replicador::cli
