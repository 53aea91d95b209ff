#include <string>
#include <vector>

#include "common/sql_text.h"
#include "controller/controller_metadata.h"

namespace replicador {
namespace {

constexpr size_t kBranchCutNameLength = 17;

// The key columns of a table that no foreign key of the same table uses: a column that
// refers to a parent row must keep the parent's key as it is.
std::string QualifyingColumnsQuery(const std::string& table) {
  return Join(
      {
          "select                                                                          "
          "     s.rdb$field_name AS PK,                                                    "
          "      i.rdb$relation_name as TABELA                                             "
          "   from                                                                         "
          "        rdb$indices i                                                           "
          "     left join rdb$index_segments s on i.rdb$index_name = s.rdb$index_name      "
          "      left join rdb$relation_constraints rc on rc.rdb$index_name = i.rdb$index_n"
          "ame    where                                                                    "
          "            rc.rdb$constraint_type = 'PRIMARY KEY' AND                          "
          "           i.rdb$relation_name = ",
          QuotedStr(table),
          "                         ",
          " AND NOT EXISTS ",
          " ( ",
          "   SELECT NULL ",
          "   FROM RDB$INDICES I2 ",
          "   LEFT JOIN RDB$INDEX_SEGMENTS S2 ON I2.RDB$INDEX_NAME = S2.RDB$INDEX_NAME ",
          "   LEFT JOIN RDB$RELATION_CONSTRAINTS RC2 ON RC2.RDB$INDEX_NAME = I2.RDB$INDEX_NAME ",
          "   WHERE   S2.RDB$FIELD_NAME = S.RDB$FIELD_NAME ",
          "      AND RC2.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' ",
          "      AND  I2.RDB$RELATION_NAME = I.RDB$RELATION_NAME ",
          " )",
      },
      "");
}

// The branch trigger rewrites a locally generated key as key * factor + branch. Like the
// capture trigger, it reads a process name the server does not report as "not the replicator":
// otherwise rows of embedded and nameless clients would keep keys that collide across branches.
std::string BranchTriggerText(int position, const std::string& table, const std::string& column,
                              const std::string& application) {
  const std::string cutName = (table + "_" + column).substr(0, kBranchCutNameLength);
  return Join(
      {
          "  CREATE OR ALTER TRIGGER RPL_FTR_",
          std::to_string(position),
          "_",
          cutName,
          " FOR ",
          table,
          "          ",
          "  ACTIVE BEFORE INSERT POSITION 99                                              "
          "                 ",
          "  as                                                                            "
          "                 ",
          "  declare variable conexao varchar(1024);                                       "
          "                 ",
          "  begin                                                                         "
          "                 ",
          "  conexao = rdb$get_context('SYSTEM', 'CLIENT_PROCESS'); ",
          "  if (position(",
          application,
          " in (coalesce(:conexao, ''))) <= 0) then ",
          "        Begin                                                                   "
          "                               ",
          "         new.",
          column,
          " = (cast(new.",
          column,
          " as Integer) * GEN_ID(gen_replicacao_fator, 0) ) + GEN_ID(gen_replicacao_id, 0);"
          "         ",
          "        END                                                                     "
          "                               ",
          "  end; ",
      },
      "");
}

}  // namespace

void TControllerMetadata::createMultiBranchStructure(const std::string& ApplicationName,
                                                     const std::string& MasterKey, int Factor) {
  createReplicationList();
  createBranchGenerator(Factor);
  createBranchTrigger(ApplicationName, MasterKey);
  MsgLog("ESTRUTURA MULTIBRANCH CRIADA COM SUCESSO");
}

void TControllerMetadata::createBranchGenerator(int Factor) {
  Guarded([&] {
    for (int node = 1; node < NodeCount(); ++node) {
      IModelQuery& query = Node(node).Query(1);
      query.ExecuteSQL("CREATE GENERATOR GEN_REPLICACAO_FATOR;");
      query.ExecuteSQL("CREATE GENERATOR GEN_REPLICACAO_ID;");
      query.ExecuteSQL("ALTER SEQUENCE GEN_REPLICACAO_ID RESTART WITH " +
                       std::to_string(Node(node).ID()));
      query.ExecuteSQL("ALTER SEQUENCE GEN_REPLICACAO_FATOR RESTART WITH " +
                       std::to_string(Factor));
    }
    MsgLog("GENERATORS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBranchTrigger(const std::string& ApplicationName,
                                              const std::string& /*MasterKey*/) {
  const std::string application = QuotedStr(ApplicationFileName(ApplicationName));
  for (int node = 1; node < NodeCount(); ++node) {
    Guarded([&] {
      const std::vector<std::string> tables = getSendTables(node);
      for (size_t position = 0; position < tables.size(); ++position) {
        const std::string& table = tables[position];
        if (table == "REPLICACAO") continue;
        // The catalogue rows are read before any trigger is created on the table.
        std::vector<std::string> columns;
        IModelQuery& catalogue = Node(node).Query(2);
        for (catalogue.OpenSQL(QualifyingColumnsQuery(table)); !catalogue.Eof(); catalogue.Next())
          columns.push_back(TrimRight(catalogue.FieldByName("PK").AsString()));
        for (const std::string& column : columns)
          Node(node).Query(1).ExecuteSQL(
              BranchTriggerText(static_cast<int>(position), table, column, application));
        MsgLog("TRIGGER DA TABELA " + table + " CRIADAS COM SUCESSO");
      }
    });
  }
}

}  // namespace replicador
