#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/interfaces.h"

namespace replicador {

// Table and column names that come from configuration (BANCOS lists, order and column files,
// operator input) never reach a statement as they were written: they are looked up in the
// catalogue of the database the statement runs on, the exact name first and then, for a name
// written without quotes, upper-cased as the server would read it, and they stand in the
// statement quoted when they need it (QuoteIdentifier).

// The catalogue name of the table (or of the table's column, when Table is given), or nothing
// when the database has no such object. Table, when given, is a catalogue name already.
std::optional<std::string> CatalogueName(IModelConexao& Db, const std::string& Name,
                                         const std::string& Table = "");
// The same name as it must stand in a statement, or nothing for an unknown name.
std::optional<std::string> CheckedName(IModelConexao& Db, const std::string& Name,
                                       const std::string& Table = "");

// What the engine needs to know about one table of one database, read once per cycle.
struct TTableInfo {
  std::string Name;                     // catalogue name
  std::vector<std::string> Columns;     // stored columns, catalogue order
  std::vector<std::string> PrimaryKey;  // key columns in key order
  // Per key column: whether it is an exact number (SMALLINT, INTEGER, BIGINT, NUMERIC,
  // DECIMAL), whose key-text value must then read as one.
  std::vector<bool> KeyIsNumber;
  // Per key column: whether it is an approximate number (FLOAT, DOUBLE PRECISION), whose text
  // can name a value other than the row's (see replication_sql::KeyExpressions).
  std::vector<bool> KeyIsApproximate;
};

// Whether a key-text value reads as an exact number ("-12", "10.50").
bool IsExactNumberText(const std::string& Value);

// What a cycle has learnt of one database's catalogue. The threads that replicate side by side
// share it, each asking through the connection it holds, so a name or a table is asked for once
// per cycle, not once per thread (a catalogue question costs a few round trips on a slow link).
struct TCatalogueMemory {
  std::mutex mutex;
  std::map<std::string, std::optional<std::string>> names;
  std::map<std::string, TTableInfo> tables;  // nodes never move: references stay valid
};

// A per-cycle memory of resolved names and table descriptions of one database, so that a
// cycle asks the catalogue once per table however many pairs and parts use it. Asks through
// Db; Memory may be shared with other threads' catalogues of the same database.
class TCatalogue {
 public:
  explicit TCatalogue(IModelConexao& Db, std::shared_ptr<TCatalogueMemory> Memory = nullptr)
      : db_(Db), memory_(Memory ? std::move(Memory) : std::make_shared<TCatalogueMemory>()) {}
  // Catalogue name of a configured table name, or nothing.
  std::optional<std::string> Table(const std::string& Name);
  // Columns and key of a table given by its catalogue name.
  const TTableInfo& Info(const std::string& Table);

 private:
  void Remember(std::map<std::string, TTableInfo> Tables);

  IModelConexao& db_;
  std::shared_ptr<TCatalogueMemory> memory_;
};

}  // namespace replicador
