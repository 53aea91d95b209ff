#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace replicador {

// An SQL string literal: enclosed in single quotes, inner single quotes doubled.
std::string QuotedStr(std::string_view text);

// A name as it must stand in a statement: a regular identifier (upper-case letter, then
// upper-case letters, digits, "_" or "$") stays as it is; anything else (lower case, blanks,
// quotes, keywords-to-be) is enclosed in double quotes with inner double quotes doubled, so it
// can only ever name one object. Give it the name exactly as the catalogue stores it.
std::string QuoteIdentifier(std::string_view name);

// Joins the items with the separator (no quoting).
std::string Join(const std::vector<std::string>& items, std::string_view separator);

// Removes trailing blanks (catalogue names come padded to the column width).
std::string TrimRight(std::string_view text);
std::string Trim(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace replicador
