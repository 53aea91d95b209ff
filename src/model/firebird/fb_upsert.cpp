/*
 * Recognises one statement form, UPDATE OR INSERT INTO t (...) VALUES (...) MATCHING (...), and
 * rebuilds it from its pieces as two statements. Reader moves a cursor through the text, Parse
 * drives it clause by clause to fill an Upsert, and both UpsertTable and SplitArrayUpsert start
 * from that result, so whatever Parse rejects gives nullopt. Names are compared in their Stored
 * form but written back as typed. Marker numbers travel with the value they were found in, which
 * is how the split knows which parameters each new statement takes. NameMarkers stands apart and
 * accepts any text.
 */
#include "model/firebird/fb_upsert.h"

#include <cctype>

#include "common/sql_text.h"
#include "model/sql_lexer.h"

namespace replicador {
namespace {

// The statement cut into its parts; lists hold their items' texts as written.
struct Upsert {
  std::string table;
  std::vector<std::string> columns, values, keys;
  // Runs parallel to values: VALUES (?, 1, F(?, ?)) gives {0}, {}, {1, 2}.
  std::vector<std::vector<size_t>> value_markers;  // the markers inside each value
};

// Keeps a reference to the text, so the string must outlive the reader. The calls must follow the
// order of the clauses, since the cursor never moves back.
class Reader {
 public:
  explicit Reader(const std::string& sql) : sql_(sql) {}

  void SkipBlanks() {
    for (;;) {
      while (at_ < sql_.size() && std::isspace(static_cast<unsigned char>(sql_[at_]))) ++at_;
      if (at_ < sql_.size() && sql_[at_] != '\'' && sql_[at_] != '"') {
        // Quotes are kept out by the test above because this call would step over a quoted name as
        // well, and Name still has to read it.
        const size_t end = SkipQuotedOrComment(sql_, at_);  // comments only here
        if (end != at_) {
          at_ = end;
          continue;
        }
      }
      return;
    }
  }
  // Matches without regard to case, but the word itself must be passed in upper case. On a
  // mismatch only the blanks before it are consumed.
  bool Keyword(const char* word) {
    SkipBlanks();
    size_t j = at_;
    for (const char* w = word; *w; ++w, ++j)
      if (j >= sql_.size() || std::toupper(static_cast<unsigned char>(sql_[j])) != *w) return false;
    // The word has to end here, so INTO does not match the start of INTO_LOG.
    if (j < sql_.size() && (std::isalnum(static_cast<unsigned char>(sql_[j])) || sql_[j] == '_'))
      return false;
    at_ = j;
    return true;
  }
  std::optional<std::string> Name() {
    SkipBlanks();
    const size_t start = at_;
    if (at_ < sql_.size() && sql_[at_] == '"') {
      // The quotes stay part of the returned name; Stored relies on them to tell a quoted name
      // from a plain one.
      at_ = SkipQuotedOrComment(sql_, at_);
    } else {
      while (at_ < sql_.size() && (std::isalnum(static_cast<unsigned char>(sql_[at_])) ||
                                   sql_[at_] == '_' || sql_[at_] == '$'))
        ++at_;
    }
    if (at_ == start) return std::nullopt;
    return sql_.substr(start, at_ - start);
  }
  // "( a, b, ... )": the items, cut at commas outside parentheses and quotes, with the
  // number of each "?" marker met (counted over the whole statement).
  std::optional<std::vector<std::string>> List(std::vector<std::vector<size_t>>* markers) {
    SkipBlanks();
    if (at_ >= sql_.size() || sql_[at_] != '(') return std::nullopt;
    ++at_;
    std::vector<std::string> items(1);
    if (markers) markers->assign(1, {});
    int depth = 0;
    while (at_ < sql_.size()) {
      // Quoted text and comments are copied whole, so a comma, parenthesis or "?" inside them
      // neither cuts an item nor counts as a marker.
      const size_t end = SkipQuotedOrComment(sql_, at_);
      if (end != at_) {
        items.back() += sql_.substr(at_, end - at_);
        at_ = end;
        continue;
      }
      const char c = sql_[at_++];
      if (c == '(') ++depth;
      // The depth drops only when the character is a closing parenthesis. In "(F(a, b), c)" the
      // first one lowers it from 1 to 0 and the second finds 0 and ends the list, giving "F(a, b)"
      // and "c".
      if (c == ')' && depth-- == 0) {
        for (std::string& item : items) item = Trim(item);
        return items;
      }
      if (c == ',' && depth == 0) {
        items.emplace_back();
        if (markers) markers->emplace_back();
        continue;
      }
      if (c == '?' && markers) markers->back().push_back(marker_++);
      items.back() += c;
    }
    return std::nullopt;
  }
  bool AtEnd() {
    SkipBlanks();
    while (at_ < sql_.size() && sql_[at_] == ';') {
      ++at_;
      SkipBlanks();
    }
    return at_ >= sql_.size();
  }

 private:
  const std::string& sql_;
  size_t at_ = 0;
  size_t marker_ = 0;
};

// A name as the catalogue stores it.
std::string Stored(const std::string& name) {
  if (name.empty() || name[0] != '"') return ToUpper(name);
  std::string inner;
  // The bounds leave out the outer quotes. For "A""B" the first inner quote is copied and its twin
  // skipped, which gives A"B.
  for (size_t i = 1; i + 1 < name.size(); ++i) {
    inner += name[i];
    if (name[i] == '"') ++i;  // a doubled quote stands for one
  }
  return inner;
}

std::optional<Upsert> Parse(const std::string& sql) {
  Reader r(sql);
  Upsert u;
  if (!r.Keyword("UPDATE") || !r.Keyword("OR") || !r.Keyword("INSERT") || !r.Keyword("INTO"))
    return std::nullopt;
  auto table = r.Name();
  if (!table) return std::nullopt;
  u.table = *table;
  auto columns = r.List(nullptr);
  if (!columns || !r.Keyword("VALUES")) return std::nullopt;
  auto values = r.List(&u.value_markers);
  if (!values || !r.Keyword("MATCHING")) return std::nullopt;
  auto keys = r.List(nullptr);
  // Equal counts let callers use one index for columns, values and value_markers.
  if (!keys || !r.AtEnd() || columns->size() != values->size()) return std::nullopt;
  u.columns = std::move(*columns);
  u.values = std::move(*values);
  u.keys = std::move(*keys);
  return u;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> UpsertTable(const std::string& sql) {
  const auto u = Parse(sql);
  if (!u) return std::nullopt;
  return Stored(u->table);
}

// With columns (ID, A, ARR), values (?, ?, ?), MATCHING (ID) and ARR as the array column, the
// upsert keeps ID and A with markers 0 and 1, and the update becomes SET ARR = ? WHERE ID = ? with
// markers 2 and 0.
std::optional<FbUpsertSplit> SplitArrayUpsert(const std::string& sql,
                                              const std::vector<std::string>& array_columns) {
  const auto u = Parse(sql);
  if (!u) return std::nullopt;
  FbUpsertSplit split;
  split.table = u->table;
  std::vector<std::string> kept_columns, kept_values, sets;
  std::vector<size_t> set_markers;
  for (size_t i = 0; i < u->columns.size(); ++i) {
    const std::vector<size_t>& markers = u->value_markers[i];
    if (Contains(array_columns, Stored(u->columns[i]))) {
      sets.push_back(u->columns[i] + " = " + u->values[i]);
      set_markers.insert(set_markers.end(), markers.begin(), markers.end());
    } else {
      kept_columns.push_back(u->columns[i]);
      kept_values.push_back(u->values[i]);
      split.upsert_markers.insert(split.upsert_markers.end(), markers.begin(), markers.end());
    }
  }
  if (sets.empty()) return std::nullopt;
  std::vector<std::string> conditions;
  std::vector<size_t> key_markers;
  for (const std::string& key : u->keys) {
    size_t i = 0;
    while (i < u->columns.size() && Stored(u->columns[i]) != Stored(key)) ++i;
    if (i == u->columns.size()) return std::nullopt;
    conditions.push_back(u->columns[i] + " = " + u->values[i]);
    // A key's markers are normally used twice, once in the upsert's values and once in this
    // condition, so one parameter feeds both statements.
    key_markers.insert(key_markers.end(), u->value_markers[i].begin(), u->value_markers[i].end());
  }
  split.upsert = "UPDATE OR INSERT INTO " + u->table + " (" + Join(kept_columns, ", ") +
                 ") VALUES (" + Join(kept_values, ", ") + ") MATCHING (" + Join(u->keys, ", ") +
                 ")";
  split.update =
      "UPDATE " + u->table + " SET " + Join(sets, ", ") + " WHERE " + Join(conditions, " AND ");
  // SET precedes WHERE in the update's text, so its markers must come first in the list as well.
  split.update_markers = std::move(set_markers);
  split.update_markers.insert(split.update_markers.end(), key_markers.begin(), key_markers.end());
  return split;
}

// For example, A = ? AND B = '?' AND C = ? becomes A = :P0 AND B = '?' AND C = :P1.
std::string NameMarkers(const std::string& sql) {
  std::string named;
  size_t next = 0;
  for (size_t at = 0; at < sql.size();) {
    const size_t end = SkipQuotedOrComment(sql, at);
    if (end != at) {
      named += sql.substr(at, end - at);
      at = end;
    } else if (sql[at] == '?') {
      named += ":P" + std::to_string(next++);
      ++at;
    } else {
      named += sql[at++];
    }
  }
  return named;
}

}  // namespace replicador
