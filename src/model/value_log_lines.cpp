/*
 * Pairs names with values by position and stops at the shorter list, so surplus names or values
 * give no line.
 */
#include "model/value_log_lines.h"

namespace replicador {

void AddValueLines(TLogLines& lines, const std::vector<std::string>& names,
                   const std::vector<Value>& row) {
  for (size_t i = 0; i < names.size() && i < row.size(); ++i)
    if (row[i].ShowsAsText()) lines.Add({names[i], " : ", row[i].AsString()});
}

}  // namespace replicador
