/*
 * Goes from a key text to the statement that reads the row it names. ParseKeyText cuts the text
 * into column and value terms, and KeyValues reduces them to bare values in key order, the form
 * that BindKeys and PackKeys take. There are two ways to read: BoundKeySelection with BindKeys,
 * and PackedKeyRead with PackKeys, which TKeyedRowsReader tries first. Nothing but order links a
 * value to its column, so both halves of a pair must be given the same key columns in the same
 * order.
 */
#include "model/key_text.h"

#include <algorithm>

#include "common/sql_text.h"
#include "model/firebird/packed_values.h"
#include "model/interfaces.h"

namespace replicador {
namespace {

// Takes in the opening quote, so the scan for the value starts on its first character.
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
    // For "A = 'x''y' AND B = '2'" the match is at 1 and the value starts at 5; the doubled quote
    // at 6 adds one quote, the quote at 9 closes x'y, and the next term starts at 15.
    const size_t equals = text.find(kEquals, pos);
    if (equals == std::string_view::npos || equals == pos)
      return Refuse(reason, "termo sem coluna = 'valor'");
    TKeyTerm term;
    // Whatever stands before the match is taken as the column, unchecked; KeyValues refuses it
    // unless it equals a key column.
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
    // Compared by position and with case, so swapped or repeated columns are refused too.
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
    // Markers are numbered key by key, then column by column, the order in which BindKeys counts:
    // two keys of two columns give K0 and K1, then K2 and K3.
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
    // Keys 0 to 3 with a count of 5 bind keys 0, 1, 2, 2, 2. The range must hold at least one key.
    const std::vector<std::string>& key = keys.at(std::min(begin + k, end - 1));
    for (const std::string& value : key) params[p++].SetValue(Value::Text(value));
  }
}

std::string PackedKeyRead(const std::string& table, const std::vector<std::string>& columns,
                          const std::vector<std::string>& key_columns) {
  const std::string quoted_table = QuoteIdentifier(table);
  auto type_of = [&](const std::string& column) {
    return "TYPE OF COLUMN " + quoted_table + "." + QuoteIdentifier(column);
  };
  std::vector<std::string> outputs, selected, into, matches;
  for (size_t c = 0; c < columns.size(); ++c) {
    // Named by position, so a column name that needs quoting never has to serve as a variable.
    const std::string output = "RPL$O" + std::to_string(c);
    outputs.push_back(output + " " + type_of(columns[c]));
    selected.push_back(QuoteIdentifier(columns[c]));
    into.push_back(":" + output);
  }
  std::string text = PackedBlockHead() + "\nRETURNS (" + Join(outputs, ", ") + ") AS\n" +
                     PackedCursorDeclarations();
  for (size_t k = 0; k < key_columns.size(); ++k)
    text += "DECLARE RPL$K" + std::to_string(k) + " " + type_of(key_columns[k]) + ";\n";
  text += "BEGIN\n" + PackedLoopHead();
  for (size_t k = 0; k < key_columns.size(); ++k) {
    const std::string variable = "RPL$K" + std::to_string(k);
    // Values are unpacked in key column order, the order in which PackKeys appended them.
    text += UnpackInto(variable, type_of(key_columns[k]));
    matches.push_back(QuoteIdentifier(key_columns[k]) + " = :" + variable);
  }
  return text + "FOR SELECT " + Join(selected, ", ") + " FROM " + quoted_table + " WHERE " +
         Join(matches, " AND ") + " INTO " + Join(into, ", ") + " DO SUSPEND;\nEND\nEND";
}

std::optional<std::vector<std::string>> PackKeys(const std::vector<std::vector<std::string>>& keys,
                                                 size_t begin, size_t end) {
  std::vector<std::string> inputs(1);
  std::string key_text;
  for (size_t k = begin; k < end; ++k) {
    key_text.clear();
    for (const std::string& value : keys.at(k)) {
      // Unsigned, because where char is signed a byte from 0x80 up would be negative and pass the
      // test.
      for (const unsigned char c : value)
        if (c >= 0x80) return std::nullopt;
      AppendPacked(key_text, value);
    }
    if (key_text.size() > kMaxPackedBytes) return std::nullopt;
    // A key is never split between inputs, as each input is a separate run of the block. Were the
    // limit 10, keys of 4 bytes would go two to an input.
    if (inputs.back().size() + key_text.size() > kMaxPackedBytes) inputs.emplace_back();
    inputs.back() += key_text;
  }
  // An empty range gives an empty list, not a refusal, so the packed read runs no statement.
  if (inputs.back().empty()) inputs.pop_back();
  return inputs;
}

}  // namespace replicador
