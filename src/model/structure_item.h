#pragma once
#include <string>

namespace replicador {

// One object of a structure plan and the statement that makes it. An object with a probe
// (generator, table, column, index) is made only where the catalogue lacks it, so a database
// built by an earlier release is brought up to date in place, rows kept; a replaced object
// (procedure, trigger, grant, a statement that settles data) is sent every time.
struct TStructureItem {
  enum class Kind { Generator, Table, Column, Index, Replaced };
  Kind kind;
  std::string Table;  // the table the column or index belongs to
  std::string Name;   // generator, table, column or index name, as the catalogue holds it
  std::string Ddl;    // the statement that makes it
};

}  // namespace replicador
