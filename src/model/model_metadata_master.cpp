/*
 * Answers whether a table, generator, index or column exists by running a small SELECT on the
 * Firebird system tables. The static builders make the text, ProbeIsPositive runs it and reads one
 * column, and Exists picks the pair that fits a structure item. The Check methods work on the
 * object's own connection, Exists on a query passed in. The column name handed to ProbeIsPositive
 * must match the alias in the probe text, QTDE or EXISTE.
 */
#include "model/model_metadata_master.h"

#include "common/sql_text.h"

namespace replicador {

iMetadataMasterPtr TModelMetadataMaster::New(IModelConexaoPtr Connection) {
  return std::make_shared<TModelMetadataMaster>(std::move(Connection));
}

// COUNT(*) returns a row even for a missing table, so absence shows as QTDE = 0 and not as an
// empty result.
std::string TModelMetadataMaster::TableProbeSQL(const std::string& NameTable) {
  return std::string(" SELECT COUNT(*) QTDE ") + " FROM RDB$RELATIONS " +
         " WHERE RDB$FLAGS=1 and RDB$RELATION_NAME=" + QuotedStr(NameTable);
}

// rdb$database holds exactly one row, so this gives either one row with 1 or no row at all.
std::string TModelMetadataMaster::GeneratorProbeSQL(const std::string& NameGenerator) {
  return "SELECT 1 AS EXISTE FROM rdb$database WHERE EXISTS(SELECT rdb$generator_name from "
         "rdb$generators where rdb$generator_name = " +
         QuotedStr(NameGenerator) + ")";
}

std::string TModelMetadataMaster::IndexProbeSQL(const std::string& NameIndex) {
  return "SELECT 1 AS EXISTE FROM rdb$database WHERE EXISTS(SELECT * FROM RDB$INDICES WHERE "
         "RDB$INDEX_NAME = " +
         QuotedStr(NameIndex) + ")";
}

std::string TModelMetadataMaster::ColumnProbeSQL(const std::string& NameTable,
                                                 const std::string& NameColumn) {
  return "SELECT 1 AS EXISTE FROM rdb$database WHERE EXISTS(SELECT * FROM RDB$RELATION_FIELDS "
         "WHERE RDB$RELATION_NAME = " +
         QuotedStr(NameTable) + " AND RDB$FIELD_NAME = " + QuotedStr(NameColumn) + ")";
}

bool TModelMetadataMaster::ProbeIsPositive(IModelQuery& Query, const std::string& Text,
                                           const std::string& Column) {
  // This replaces whatever result Query held before.
  Query.OpenSQL(Text);
  if (Query.Eof()) return false;
  const Value& value = Query.FieldByName(Column);
  return !value.IsNull() && value.AsInteger() > 0;
}

bool TModelMetadataMaster::Exists(IModelQuery& Query, const TStructureItem& Item) {
  switch (Item.kind) {
    case TStructureItem::Kind::Generator:
      return ProbeIsPositive(Query, GeneratorProbeSQL(Item.Name), "EXISTE");
    case TStructureItem::Kind::Table:
      return ProbeIsPositive(Query, TableProbeSQL(Item.Name), "QTDE");
    case TStructureItem::Kind::Index:
      return ProbeIsPositive(Query, IndexProbeSQL(Item.Name), "EXISTE");
    case TStructureItem::Kind::Column:
      return ProbeIsPositive(Query, ColumnProbeSQL(Item.Table, Item.Name), "EXISTE");
    // Reported as missing, so that a caller such as CreateQuietly runs its statement each time.
    case TStructureItem::Kind::Replaced:
      return false;
  }
  return false;
}

bool TModelMetadataMaster::CheckTable(const std::string& NameTable) {
  return ProbeIsPositive(connection_->Query(1), TableProbeSQL(NameTable), "QTDE");
}

bool TModelMetadataMaster::CheckGenerator(const std::string& NameGenerator) {
  return ProbeIsPositive(connection_->Query(1), GeneratorProbeSQL(NameGenerator), "EXISTE");
}

bool TModelMetadataMaster::CheckIndex(const std::string& NameIndex) {
  return ProbeIsPositive(connection_->Query(1), IndexProbeSQL(NameIndex), "EXISTE");
}

}  // namespace replicador
