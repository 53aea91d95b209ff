#include <exception>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "controller/replication_sql.h"

namespace replicador {

namespace sql = replication_sql;

std::string TControllerMetadata::ApplicationFileName(const std::string& ApplicationName) {
  const size_t separator = ApplicationName.find_last_of("/\\");
  return separator == std::string::npos ? ApplicationName : ApplicationName.substr(separator + 1);
}

void TControllerMetadata::createReplicationStructure(const std::string& ApplicationName,
                                                     const std::string& MasterKey) {
  (void)MasterKey;
  createReplicationList();
  for (int node = 1; node < NodeCount(); ++node) {
    if (!Alcancavel(node)) continue;
    createHexUuidProcedure(node);
    announceStructure(node);
    createReplicationTable(node);
    createReplicationIndex(node);
    createReplicationTriggers(node, ApplicationName);
    createFieldsConfig();
    createTablesPriority();
    MsgLog("ESTRUTURA CRIADA COM SUCESSO");
  }
}

void TControllerMetadata::createHexUuidProcedure(int Node) {
  GuardedNode(Node, [&] { createMissingItems(Node, sql::NodeProcedureItems()); });
}

void TControllerMetadata::announceStructure(int Node) {
  MsgLog("CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: " + this->Node(Node).Descrition());
  Guarded([&] { MsgLog("GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO"); });
}

// Its failure is shown as the server's message alone, as operators of the console know it; the
// operation still fails.
void TControllerMetadata::createReplicationTable(int Node) {
  GuardedNode(
      Node,
      [&] {
        if (createMissingItems(Node, sql::CaptureTableItems()))
          MsgLog("TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
        // The order number's generator and column come before the trigger that fills them;
        // a table of an earlier release gains them here, its rows kept.
        createMissingItems(Node, sql::CaptureUpgradeItems());
        createMissingItems(Node, sql::CaptureIdItems());
        MsgLog("TRIGGER TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
      },
      "");
}

void TControllerMetadata::createReplicationIndex(int Node) {
  GuardedNode(Node, [&] {
    const std::vector<TStructureItem> keys = sql::CaptureKeyItems();
    // The key first, on its own: only its making is reported.
    if (createMissingItems(Node, {keys.front()})) MsgLog("INDEX DE REPLICAÇÃO CRIADO COM SUCESSO");
    createMissingItems(Node, {keys.begin() + 1, keys.end()});
  });
}

void TControllerMetadata::createReplicationTriggers(int Node, const std::string& ApplicationName) {
  GuardedNode(Node, [&] {
    std::vector<std::string> triggers;
    if (!sendCaptureTriggers(Node, ApplicationName, true, &triggers)) return;
    createMissingItems(Node, sql::CaptureDedupItems());
    grantCaptureRights(Node, triggers);
  });
}

bool TControllerMetadata::sendCaptureTriggers(int Node, const std::string& ApplicationName,
                                              bool Active, std::vector<std::string>* Triggers) {
  IModelConexao& node = this->Node(Node);
  if (!node.Send() && !node.Receive()) return false;
  const std::vector<TListedTable> tables = ListedTables(Node);
  const std::string application = ApplicationFileName(ApplicationName);
  for (size_t position = 0; position < tables.size(); ++position) {
    if (ToUpper(tables[position].Listed) == "REPLICACAO") continue;
    if (!tables[position].Name) {
      ReportMissingTable(Node, tables[position].Listed);
      continue;
    }
    const std::string& table = *tables[position].Name;
    const TKeyExpressions keys = buildKeyExpressions(Node, table);
    if (table == "REPLICACAO" || keys.New.empty()) continue;
    const int p = static_cast<int>(position);
    node.Query(1).ExecuteSQL(sql::CaptureTrigger(p, table, keys, application, Active));
    if (Triggers) Triggers->push_back(sql::CaptureTriggerName(p, table));
    MsgLog("TRIGGER DA TABELA " + table + " CRIADAS COM SUCESSO");
    if (Active && inject_bank_id_) {
      try {
        node.Query(1).ExecuteSQL(sql::BranchColumnItem(table).Ddl);
        MsgLog("CAMPO FILIAL NA " + table + " CRIADAS COM SUCESSO");
      } catch (const std::exception&) {
        // The column is there from an earlier run.
      }
    }
  }
  return true;
}

TKeyExpressions TControllerMetadata::buildKeyExpressions(int Node, const std::string& Table) {
  std::vector<std::string> columns;
  IModelQuery& query = this->Node(Node).Query(2);
  for (query.OpenSQL(sql::kPrimaryKeyQuery + QuotedStr(Table) + std::string(30, ' ')); !query.Eof();
       query.Next())
    columns.push_back(TrimRight(query.FieldByName("PK").AsString()));
  return sql::KeyExpressions(columns);
}

// The capture triggers write the capture table with rights of their own, so application users
// need none on it. With the protection on, rights that users or PUBLIC hold on it are taken
// back, leaving it to the triggers and the replicator's own user.
void TControllerMetadata::grantCaptureRights(int Node, const std::vector<std::string>& Triggers) {
  IModelConexao& node = this->Node(Node);
  for (const std::string& grant : sql::CaptureGrants(Triggers)) node.Query(1).ExecuteSQL(grant);
  if (!protect_capture_) return;
  std::vector<std::string> holders;
  IModelQuery& rights = node.Query(2);
  for (rights.OpenSQL(sql::kCaptureRightHolders); !rights.Eof(); rights.Next())
    holders.push_back(TrimRight(rights.FieldByName("HOLDER").AsString()));
  for (const std::string& holder : holders)
    node.Query(1).ExecuteSQL("REVOKE ALL ON REPLICACAO FROM " + QuoteIdentifier(holder) + ";");
}

}  // namespace replicador
