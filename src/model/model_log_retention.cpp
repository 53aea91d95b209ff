/*
 * Deletes daily log files that have fallen out of the retention window. The date in each file name
 * and today's date are both turned into day numbers, so age is a plain subtraction across month
 * and year ends; the name decides, not the file's timestamp.
 */
#include "model/model_log_retention.h"

#include <charconv>
#include <filesystem>
#include <optional>
#include <string_view>

namespace replicador {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
long DaysFromCivil(int y, int m, int d) {
  // Years are counted from March, so that a leap day falls at the end: 1 January 1970 becomes year
  // 1969, day 306, and the result is 0.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy =
      (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long>(doe) - 719468;
}

std::optional<int> Digits(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "1a" gives nothing rather than 1.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The day number of "LOG_dd_mm_yyyy.txt"; nothing for any other name.
std::optional<long> DayOfName(std::string_view name) {
  constexpr std::string_view kPrefix = "LOG_", kSuffix = ".txt";
  if (name.size() != 18 || name.substr(0, 4) != kPrefix || name.substr(14) != kSuffix ||
      name[6] != '_' || name[9] != '_')
    return std::nullopt;
  const auto d = Digits(name.substr(4, 2)), m = Digits(name.substr(7, 2)),
             y = Digits(name.substr(10, 4));
  if (!d || !m || !y || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return DaysFromCivil(*y, *m, *d);
}

}  // namespace

void RemoveOldDailyLogs(const std::string& folder, int today_day, int today_month, int today_year,
                        int days) {
  if (days <= 0) return;
  // With days = 30 this is today minus 29; with days = 1 it is today itself.
  const long oldest_kept = DaysFromCivil(today_year, today_month, today_day) - (days - 1);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::optional<long> day = DayOfName(it->path().filename().string());
    if (!day || *day >= oldest_kept) continue;
    // A separate error code, because a failed removal stored in `ec` would end the loop.
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace replicador
