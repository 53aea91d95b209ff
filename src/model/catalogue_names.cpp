#include "model/catalogue_names.h"

#include "common/sql_text.h"

namespace replicador {
namespace {

// A query object of its own, so that a lookup never disturbs a statement being walked.
constexpr int kCatalogueQuery = 7;

const char* const kRelationQuery =
    "SELECT TRIM(RDB$RELATION_NAME) AS NOME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NOME";
const char* const kFieldQuery =
    "SELECT TRIM(RDB$FIELD_NAME) AS NOME FROM RDB$RELATION_FIELDS "
    "WHERE RDB$RELATION_NAME = :TABELA AND RDB$FIELD_NAME = :NOME";

std::optional<std::string> Lookup(IModelConexao& Db, const std::string& Name,
                                  const std::string& Table) {
  IModelQuery& query = Db.Query(kCatalogueQuery);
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

std::optional<std::string> TCatalogue::Table(const std::string& Name) {
  auto found = names_.find(Name);
  if (found == names_.end()) found = names_.emplace(Name, CatalogueName(db_, Name)).first;
  return found->second;
}

const TTableInfo& TCatalogue::Info(const std::string& Table) {
  auto found = tables_.find(Table);
  if (found != tables_.end()) return found->second;
  TTableInfo info;
  info.Name = Table;
  IModelQuery& query = db_.Query(kCatalogueQuery);
  query.SQL(
      "SELECT TRIM(FF.RDB$FIELD_NAME) AS NOME FROM RDB$RELATION_FIELDS FF "
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = FF.RDB$FIELD_SOURCE "
      "WHERE FF.RDB$RELATION_NAME = :TABELA AND F.RDB$COMPUTED_SOURCE IS NULL "
      "ORDER BY FF.RDB$FIELD_POSITION");
  query.Params().ParamByName("TABELA").SetValue(Value::Text(Table));
  query.Open();
  for (; !query.Eof(); query.Next()) info.Columns.push_back(query.FieldByName("NOME").AsString());
  query.SQL(
      "SELECT TRIM(S.RDB$FIELD_NAME) AS NOME, F.RDB$FIELD_TYPE AS TIPO "
      "FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "JOIN RDB$RELATION_FIELDS FF ON FF.RDB$RELATION_NAME = RC.RDB$RELATION_NAME "
      "AND FF.RDB$FIELD_NAME = S.RDB$FIELD_NAME "
      "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = FF.RDB$FIELD_SOURCE "
      "WHERE RC.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' AND RC.RDB$RELATION_NAME = :TABELA "
      "ORDER BY S.RDB$FIELD_POSITION");
  query.Params().ParamByName("TABELA").SetValue(Value::Text(Table));
  query.Open();
  for (; !query.Eof(); query.Next()) {
    info.PrimaryKey.push_back(query.FieldByName("NOME").AsString());
    const int64_t tipo = query.FieldByName("TIPO").AsInteger();
    info.KeyIsNumber.push_back(tipo == 7 || tipo == 8 || tipo == 16);  // stored as integers
  }
  query.Close();
  return tables_.emplace(Table, std::move(info)).first->second;
}

}  // namespace replicador
