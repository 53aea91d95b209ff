#include "model/catalogue_names.h"

#include <algorithm>

#include "common/sql_text.h"

namespace replicador {
namespace {

// A query object of its own, so that a lookup never disturbs a statement being walked; it reads
// in the connection's reading transaction.
constexpr int kCatalogueQuery = 7;

const char* const kRelationQuery =
    "SELECT TRIM(RDB$RELATION_NAME) AS NOME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NOME";
const char* const kFieldQuery =
    "SELECT TRIM(RDB$FIELD_NAME) AS NOME FROM RDB$RELATION_FIELDS "
    "WHERE RDB$RELATION_NAME = :TABELA AND RDB$FIELD_NAME = :NOME";

std::optional<std::string> Lookup(IModelConexao& Db, const std::string& Name,
                                  const std::string& Table) {
  IModelQuery& query = Db.Query(kCatalogueQuery).ReadsWithoutOwnTransaction(true);
  query.SQL(Table.empty() ? kRelationQuery : kFieldQuery);
  query.Params().ParamByName("NOME").SetValue(Value::Text(Name));
  if (!Table.empty()) query.Params().ParamByName("TABELA").SetValue(Value::Text(Table));
  query.Open();
  std::optional<std::string> found;
  // The catalogue pads names with blanks, so "A" would also match a stored "A ": insist on
  // the exact name.
  if (!query.Eof() && query.FieldByName("NOME").AsString() == Name) found = Name;
  query.Close();
  return found;
}

}  // namespace

std::optional<std::string> CatalogueName(IModelConexao& Db, const std::string& Name,
                                         const std::string& Table) {
  if (Name.empty() || Name.size() > 63) return std::nullopt;
  if (auto exact = Lookup(Db, Name, Table)) return exact;
  const std::string upper = ToUpper(Name);
  if (upper != Name) return Lookup(Db, upper, Table);
  return std::nullopt;
}

std::optional<std::string> CheckedName(IModelConexao& Db, const std::string& Name,
                                       const std::string& Table) {
  std::optional<std::string> name = CatalogueName(Db, Name, Table);
  if (name) return QuoteIdentifier(*name);
  return std::nullopt;
}

bool IsExactNumberText(const std::string& Value) {
  size_t i = Value.starts_with('-') ? 1 : 0;
  const size_t digits_start = i;
  while (i < Value.size() && Value[i] >= '0' && Value[i] <= '9') ++i;
  if (i == digits_start) return false;
  if (i < Value.size() && Value[i] == '.') {
    const size_t fraction = ++i;
    while (i < Value.size() && Value[i] >= '0' && Value[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  return i == Value.size();
}

namespace {

// A table and its columns, for the name as given and upper-cased, in one statement: a name's
// resolution and its description cost one request (a few round trips on a slow link).
const char* const kTableQuery =
    "SELECT TRIM(R.RDB$RELATION_NAME) AS TABELA, TRIM(FF.RDB$FIELD_NAME) AS NOME, "
    "F.RDB$FIELD_TYPE AS TIPO, "
    "CASE WHEN F.RDB$COMPUTED_SOURCE IS NULL THEN 1 ELSE 0 END AS ARMAZENADA, "
    "(SELECT S.RDB$FIELD_POSITION FROM RDB$RELATION_CONSTRAINTS RC "
    "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
    "WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND RC.RDB$RELATION_NAME = R.RDB$RELATION_NAME "
    "AND S.RDB$FIELD_NAME = FF.RDB$FIELD_NAME) AS CHAVE "
    "FROM RDB$RELATIONS R "
    "LEFT JOIN RDB$RELATION_FIELDS FF ON FF.RDB$RELATION_NAME = R.RDB$RELATION_NAME "
    "LEFT JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = FF.RDB$FIELD_SOURCE "
    "WHERE R.RDB$RELATION_NAME IN (:NOME, :MAIUSCULO) "
    "ORDER BY R.RDB$RELATION_NAME, FF.RDB$FIELD_POSITION";

// The descriptions of the tables found under either name, by catalogue name.
std::map<std::string, TTableInfo> ReadTables(IModelConexao& Db, const std::string& Name) {
  std::map<std::string, TTableInfo> found;
  if (Name.empty() || Name.size() > 63) return found;
  IModelQuery& query = Db.Query(kCatalogueQuery).ReadsWithoutOwnTransaction(true);
  query.SQL(kTableQuery);
  query.Params().ParamByName("NOME").SetValue(Value::Text(Name));
  query.Params().ParamByName("MAIUSCULO").SetValue(Value::Text(ToUpper(Name)));
  query.Open();
  struct TKeyColumn {
    int64_t Position;
    std::string Name;
    bool Number, Approximate;
    bool operator<(const TKeyColumn& other) const { return Position < other.Position; }
  };
  std::map<std::string, std::vector<TKeyColumn>> keys;
  for (; !query.Eof(); query.Next()) {
    // The catalogue pads names with blanks, so "A" would also match a stored "A ": only the
    // exact names count.
    const std::string table = query.FieldByName("TABELA").AsString();
    if (table != Name && table != ToUpper(Name)) continue;
    TTableInfo& info = found[table];
    info.Name = table;
    if (query.FieldByName("NOME").IsNull()) continue;
    const std::string column = query.FieldByName("NOME").AsString();
    if (query.FieldByName("ARMAZENADA").AsInteger() == 1) info.Columns.push_back(column);
    if (const Value& key = query.FieldByName("CHAVE"); !key.IsNull()) {
      const int64_t type = query.FieldByName("TIPO").AsInteger();
      // SMALLINT, INTEGER, BIGINT (NUMERIC and DECIMAL are stored as these); FLOAT, D_FLOAT,
      // DOUBLE PRECISION
      keys[table].push_back({key.AsInteger(), column, type == 7 || type == 8 || type == 16,
                             type == 10 || type == 11 || type == 27});
    }
  }
  query.Close();
  for (auto& [table, columns] : keys) {
    std::sort(columns.begin(), columns.end());
    for (const TKeyColumn& column : columns) {
      found[table].PrimaryKey.push_back(column.Name);
      found[table].KeyIsNumber.push_back(column.Number);
      found[table].KeyIsApproximate.push_back(column.Approximate);
    }
  }
  return found;
}

}  // namespace

void TCatalogue::Remember(std::map<std::string, TTableInfo> Tables) {
  std::lock_guard lock(memory_->mutex);
  for (auto& [name, info] : Tables) memory_->tables.emplace(name, std::move(info));
}

std::optional<std::string> TCatalogue::Table(const std::string& Name) {
  {
    std::lock_guard lock(memory_->mutex);
    if (const auto found = memory_->names.find(Name); found != memory_->names.end())
      return found->second;
  }
  // Asked outside the lock: another thread may ask the same meanwhile, and the first answer
  // stays. The exact name first, then upper-cased as the server reads an unquoted name.
  std::map<std::string, TTableInfo> tables = ReadTables(db_, Name);
  std::optional<std::string> name;
  if (tables.contains(Name))
    name = Name;
  else if (tables.contains(ToUpper(Name)))
    name = ToUpper(Name);
  Remember(std::move(tables));
  std::lock_guard lock(memory_->mutex);
  return memory_->names.emplace(Name, std::move(name)).first->second;
}

const TTableInfo& TCatalogue::Info(const std::string& Table) {
  {
    std::lock_guard lock(memory_->mutex);
    if (const auto found = memory_->tables.find(Table); found != memory_->tables.end())
      return found->second;
  }
  std::map<std::string, TTableInfo> tables = ReadTables(db_, Table);
  tables.emplace(Table, TTableInfo{Table, {}, {}, {}, {}});  // unknown: no columns, no key
  Remember(std::move(tables));
  std::lock_guard lock(memory_->mutex);
  return memory_->tables.at(Table);
}

}  // namespace replicador
