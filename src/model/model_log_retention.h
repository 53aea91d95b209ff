#pragma once
#include <string>

namespace replicador {

// Removes from `folder` the daily files LOG_dd_mm_yyyy.txt dated more than `days` - 1 days
// before `today` (so that `days` days are kept, today included). Other files, and names that
// are not a real date, stay. `days` <= 0 keeps everything. Failures to remove are ignored:
// the next day tries again.
void RemoveOldDailyLogs(const std::string& folder, int today_day, int today_month, int today_year,
                        int days);

}  // namespace replicador
