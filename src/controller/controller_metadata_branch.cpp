#include <set>
#include <string>
#include <vector>

#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "controller/replication_sql.h"

namespace replicador {
namespace sql = replication_sql;

void TControllerMetadata::createMultiBranchStructure(const std::string& ApplicationName,
                                                     const std::string& MasterKey, int Factor) {
  createReplicationList();
  createBranchGenerator(Factor);
  createBranchTrigger(ApplicationName, MasterKey);
  MsgLog("ESTRUTURA MULTIBRANCH CRIADA COM SUCESSO");
}

// Each database on its own: one that has the generators from an earlier run reports the
// server's error and keeps its numbers, and a branch registered since still gets its own.
void TControllerMetadata::createBranchGenerator(int Factor) {
  bool created = true;
  for (int node = 1; node < NodeCount(); ++node) {
    created &= GuardedNode(node, [&] {
      createMissingItems(node, sql::BranchGeneratorItems(Node(node).ID(), Factor));
    });
  }
  if (created) MsgLog("GENERATORS CRIADAS COM SUCESSO");
}

void TControllerMetadata::createBranchTrigger(const std::string& ApplicationName,
                                              const std::string& /*MasterKey*/) {
  const std::string application = ApplicationFileName(ApplicationName);
  for (int node = 1; node < NodeCount(); ++node) {
    GuardedNode(node, [&] {
      const std::vector<TListedTable> tables = ListedTables(node);
      for (size_t position = 0; position < tables.size(); ++position) {
        if (ToUpper(tables[position].Listed) == "REPLICACAO") continue;
        if (!tables[position].Name) {
          ReportMissingTable(node, tables[position].Listed);
          continue;
        }
        const std::string& table = *tables[position].Name;
        if (table == "REPLICACAO") continue;
        // The catalogue rows are read before any trigger is created on the table.
        std::vector<std::string> columns;
        IModelQuery& catalogue = Node(node).Query(2);
        for (catalogue.OpenSQL(sql::QualifyingColumnsQuery(table)); !catalogue.Eof();
             catalogue.Next())
          columns.push_back(TrimRight(catalogue.FieldByName("PK").AsString()));
        const int at = static_cast<int>(position);
        std::set<std::string> names, cut;
        for (const std::string& column : columns) {
          names.insert(sql::BranchTriggerName(at, table, column));
          cut.insert(sql::CutBranchTriggerName(at, table, column));
        }
        // An earlier release's cut name, shared by two long-named columns, holds the last
        // column's trigger: left beside the new ones it would rewrite that key twice.
        std::vector<std::string> antigos;
        for (catalogue.OpenSQL("SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE "
                               "RDB$RELATION_NAME = " +
                               QuotedStr(table));
             !catalogue.Eof(); catalogue.Next()) {
          const std::string name = TrimRight(catalogue.FieldByName("RDB$TRIGGER_NAME").AsString());
          if (cut.contains(name) && !names.contains(name)) antigos.push_back(name);
        }
        catalogue.Close();
        for (const std::string& name : antigos)
          Node(node).Query(1).ExecuteSQL("DROP TRIGGER " + QuoteIdentifier(name));
        for (const std::string& column : columns)
          Node(node).Query(1).ExecuteSQL(sql::BranchTrigger(at, table, column, application));
        MsgLog("TRIGGER DA TABELA " + table + " CRIADAS COM SUCESSO");
      }
    });
  }
}

}  // namespace replicador
