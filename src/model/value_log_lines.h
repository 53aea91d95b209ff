#pragma once
#include <string>
#include <vector>

#include "model/model_log.h"
#include "model/value.h"

namespace replicador {

// Adds a row's value lines for the daily log: "NAME : value" for every value that shows as text
// (blobs and arrays are left out), names[i] naming row[i].
void AddValueLines(TLogLines& lines, const std::vector<std::string>& names,
                   const std::vector<Value>& row);

}  // namespace replicador
