#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace replicador {

// Table and column lists travel as one comma-separated text. Splitting drops blanks around
// an item; an unquoted item ends at a comma or a blank; an item in double quotes is taken
// whole (a doubled quote inside stands for one); two commas in a row, or a trailing comma,
// give an empty item.
std::vector<std::string> SplitCommaList(std::string_view text);

// Joins with "," and no blank; an item holding a blank, a comma or a double quote is quoted.
std::string JoinCommaList(const std::vector<std::string>& items);

}  // namespace replicador
