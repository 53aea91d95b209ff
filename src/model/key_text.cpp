#include "model/key_text.h"

#include <algorithm>

#include "common/sql_text.h"
#include "model/interfaces.h"

namespace replicador {
namespace {

constexpr std::string_view kEquals = " = '";
constexpr std::string_view kAnd = " AND ";

std::nullopt_t Refuse(std::string* reason, const std::string& why) {
  if (reason) *reason = why;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<TKeyTerm>> ParseKeyText(std::string_view text, std::string* reason) {
  std::vector<TKeyTerm> terms;
  size_t pos = 0;
  if (text.empty()) return Refuse(reason, "chave vazia");
  while (true) {
    const size_t equals = text.find(kEquals, pos);
    if (equals == std::string_view::npos || equals == pos)
      return Refuse(reason, "termo sem coluna = 'valor'");
    TKeyTerm term;
    term.Column = std::string(text.substr(pos, equals - pos));
    size_t i = equals + kEquals.size();
    bool closed = false;
    while (i < text.size()) {
      if (text[i] == '\'') {
        if (i + 1 < text.size() && text[i + 1] == '\'') {
          term.Value += '\'';
          i += 2;
          continue;
        }
        closed = true;
        ++i;
        break;
      }
      term.Value += text[i++];
    }
    if (!closed) return Refuse(reason, "aspas sem fechamento");
    terms.push_back(std::move(term));
    if (i == text.size()) return terms;
    if (text.substr(i, kAnd.size()) != kAnd) return Refuse(reason, "texto depois do valor");
    pos = i + kAnd.size();
  }
}

std::optional<std::vector<std::string>> KeyValues(const std::vector<TKeyTerm>& terms,
                                                  const std::vector<std::string>& key_columns,
                                                  std::string* reason) {
  if (key_columns.empty()) return Refuse(reason, "tabela sem chave primária");
  if (terms.size() != key_columns.size())
    return Refuse(reason, "as colunas não são a chave primária");
  std::vector<std::string> values;
  values.reserve(key_columns.size());
  for (size_t i = 0; i < key_columns.size(); ++i) {
    if (terms[i].Column != key_columns[i])
      return Refuse(reason, "as colunas não são a chave primária");
    values.push_back(terms[i].Value);
  }
  return values;
}

std::string BoundKeySelection(const std::vector<std::string>& key_columns, size_t count) {
  std::vector<std::string> terms;
  terms.reserve(count);
  size_t p = 0;
  if (key_columns.size() == 1) {
    for (size_t k = 0; k < count; ++k) terms.push_back(":K" + std::to_string(p++));
    return " WHERE " + QuoteIdentifier(key_columns[0]) + " IN (" + Join(terms, ", ") + ")";
  }
  for (size_t k = 0; k < count; ++k) {
    std::vector<std::string> ands;
    for (const std::string& column : key_columns)
      ands.push_back(QuoteIdentifier(column) + " = :K" + std::to_string(p++));
    terms.push_back("(" + Join(ands, " AND ") + ")");
  }
  return " WHERE " + Join(terms, " OR ");
}

void BindKeys(TParams& params, const std::vector<std::vector<std::string>>& keys, size_t begin,
              size_t end, size_t count) {
  size_t p = 0;
  for (size_t k = 0; k < count; ++k) {
    const std::vector<std::string>& key = keys.at(std::min(begin + k, end - 1));
    for (const std::string& value : key) params[p++].SetValue(Value::Text(value));
  }
}

}  // namespace replicador
