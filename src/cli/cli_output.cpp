/*
 * Writes messages to standard output and standard error under one shared mutex, and formats times
 * in the local time zone.
 */
#include "cli/cli_output.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace replicador::cli {
namespace {
std::mutex g_output;
}

void PrintLine(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  std::lock_guard lock(g_output);
  std::fprintf(stdout, "%s - %s\n", stamp, line.c_str());
  std::fflush(stdout);
}

void PrintError(const std::string& message) {
  std::lock_guard lock(g_output);
  // Empties standard output first, so earlier lines come before the error when both streams go to
  // the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "replicador-cli: %s\n", message.c_str());
  std::fflush(stderr);
}

namespace {
std::string Format(std::time_t moment, const char* format) {
  std::tm local{};
  localtime_r(&moment, &local);
  char text[64];
  const size_t size = std::strftime(text, sizeof text, format, &local);
  return std::string(text, size);
}
}  // namespace

std::string LocalTimeText(std::time_t moment) { return Format(moment, "%Y-%m-%d %H:%M:%S"); }

std::string IsoTimeText(std::time_t moment) {
  const std::string offset = Format(moment, "%z");  // +0100, written +01:00
  // %z gives a sign, two hour digits and two minute digits: "+0100" splits into "+01" and "00"
  // around the colon.
  return Format(moment, "%Y-%m-%dT%H:%M:%S") + offset.substr(0, 3) + ":" + offset.substr(3);
}

}  // namespace replicador::cli
