/*
 * Cuts a statement at its :NAME parameters in a single pass, then joins the pieces with "?" to
 * form the text, so names, pieces and markers stay in step. A name used twice is listed twice.
 */
#include "model/firebird/named_params.h"

#include <cctype>

#include "model/sql_lexer.h"

namespace replicador {
namespace {
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
}
}  // namespace

ParsedStatement ParseNamedParams(const std::string& sql) {
  ParsedStatement out;
  std::string piece;  // text since the last marker
  size_t i = 0;
  const size_t n = sql.size();
  auto copy_until = [&](size_t end) {
    piece.append(sql, i, end - i);
    i = end;
  };
  while (i < n) {
    const char c = sql[i];
    if (const size_t end = SkipQuotedOrComment(sql, i); end != i) {
      // Copied whole, so a colon in here never starts a parameter.
      copy_until(end);
    } else if (c == ':' && i + 1 < n && IsNameStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsNameChar(sql[j])) ++j;
      out.names.push_back(sql.substr(i + 1, j - i - 1));
      out.pieces.push_back(std::move(piece));
      piece.clear();
      i = j;
    } else {
      piece += c;
      ++i;
    }
  }
  // Pushed even when empty: "A = :X" gives the pieces "A = " and "".
  out.pieces.push_back(std::move(piece));
  for (size_t k = 0; k < out.pieces.size(); ++k) {
    if (k) out.text += '?';
    out.text += out.pieces[k];
  }
  return out;
}

}  // namespace replicador
