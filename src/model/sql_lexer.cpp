/*
 * Lets a scanner of SQL step over literals and comments, so that a terminator inside them is not
 * taken for a real one.
 */
#include "model/sql_lexer.h"

namespace replicador {

size_t SkipQuotedOrComment(const std::string& sql, size_t at) {
  const size_t n = sql.size();
  if (at >= n) return at;
  const char c = sql[at];
  if (c == '\'' || c == '"') {
    size_t j = at + 1;
    while (j < n) {
      if (sql[j] == c) {
        // In 'it''s' the doubled quote is skipped as a pair and the scan goes on.
        if (j + 1 < n && sql[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      ++j;
    }
    return n;
  }
  if (c == '-' && at + 1 < n && sql[at + 1] == '-') {
    // The newline stays outside the comment.
    const size_t end = sql.find('\n', at);
    return end == std::string::npos ? n : end;
  }
  if (c == '/' && at + 1 < n && sql[at + 1] == '*') {
    const size_t end = sql.find("*/", at + 2);
    return end == std::string::npos ? n : end + 2;
  }
  return at;
}

}  // namespace replicador
