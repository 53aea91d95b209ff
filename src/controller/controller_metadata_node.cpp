#include <algorithm>
#include <exception>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "controller/replication_sql.h"
#include "model/catalogue_names.h"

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
    createNodeSteps(node, ApplicationName, sql::TStep::NodeProcedure);
    createFieldsConfig();
    createTablesPriority();
    MsgLog("ESTRUTURA CRIADA COM SUCESSO");
  }
}

void TControllerMetadata::createNodeSteps(int Node, const std::string& ApplicationName,
                                          sql::TStep From) {
  std::vector<sql::TPlanStep> steps = sql::NodeSteps();
  const auto from = std::find_if(steps.begin(), steps.end(),
                                 [From](const sql::TPlanStep& step) { return step.Step == From; });
  steps.erase(steps.begin(), from);
  std::vector<std::string> triggers;
  runSteps(steps, [&](const sql::TPlanStep& Step) {
    return createNodeStep(Node, Step, ApplicationName, triggers);
  });
}

// What each step of the node's plan says. The capture table's steps show their failure as the
// server's message alone, as operators of the console know it; the operation still fails.
bool TControllerMetadata::createNodeStep(int Node, const sql::TPlanStep& Step,
                                         const std::string& ApplicationName,
                                         std::vector<std::string>& Triggers) {
  const auto create = [&] { return createMissingItems(Node, Step.Items); };
  switch (Step.Step) {
    case sql::TStep::NodeProcedure:
      return GuardedNode(Node, create);
    case sql::TStep::CaptureTable:
      announceStructure(Node);
      return GuardedNode(
          Node,
          [&] {
            if (create()) MsgLog("TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
          },
          "");
    case sql::TStep::CaptureUpgrade:
      // The order number's generator and column come before the trigger that fills them; a
      // table of an earlier release gains them here, its rows kept.
      return GuardedNode(Node, create, "");
    case sql::TStep::CaptureId:
      return GuardedNode(
          Node,
          [&] {
            create();
            MsgLog("TRIGGER TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
          },
          "");
    case sql::TStep::CaptureKey:
      return GuardedNode(Node, [&] {
        if (create()) MsgLog("INDEX DE REPLICAÇÃO CRIADO COM SUCESSO");
      });
    case sql::TStep::CaptureIndexes:
    case sql::TStep::CaptureDedup:
      return GuardedNode(Node, create);
    case sql::TStep::CaptureTriggers: {
      // A node that neither sends nor receives gets no triggers, and so neither the steps
      // that stand on them.
      bool sent = false;
      GuardedNode(Node,
                  [&] { sent = sendCaptureTriggers(Node, ApplicationName, true, &Triggers); });
      return sent;
    }
    case sql::TStep::CaptureGrants:
      return GuardedNode(Node, [&] { grantCaptureRights(Node, Step.Items, Triggers); });
    default:  // a step of the replicator's plan
      return false;
  }
}

void TControllerMetadata::announceStructure(int Node) {
  MsgLog("CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: " + this->Node(Node).Descrition());
  Guarded([&] { MsgLog("GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO"); });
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
  query.Close();
  std::vector<bool> approximate;
  if (!columns.empty()) {
    TCatalogue catalogue(this->Node(Node));
    const TTableInfo& info = catalogue.Info(Table);
    for (const std::string& column : columns) {
      const auto at = std::find(info.PrimaryKey.begin(), info.PrimaryKey.end(), column);
      approximate.push_back(at != info.PrimaryKey.end() &&
                            info.KeyIsApproximate[at - info.PrimaryKey.begin()]);
    }
  }
  return sql::KeyExpressions(columns, approximate);
}

// The capture triggers write the capture table with rights of their own, so application users
// need none on it. With the protection on, rights that users or PUBLIC hold on it are taken
// back, leaving it to the triggers and the replicator's own user.
void TControllerMetadata::grantCaptureRights(int Node, const std::vector<TStructureItem>& Grants,
                                             const std::vector<std::string>& Triggers) {
  IModelConexao& node = this->Node(Node);
  createMissingItems(Node, Grants);
  for (const std::string& trigger : Triggers)
    node.Query(1).ExecuteSQL(sql::CaptureTriggerGrant(trigger));
  if (!protect_capture_) return;
  std::vector<std::string> holders;
  IModelQuery& rights = node.Query(2);
  for (rights.OpenSQL(sql::kCaptureRightHolders); !rights.Eof(); rights.Next())
    holders.push_back(TrimRight(rights.FieldByName("HOLDER").AsString()));
  for (const std::string& holder : holders)
    node.Query(1).ExecuteSQL("REVOKE ALL ON REPLICACAO FROM " + QuoteIdentifier(holder) + ";");
}

}  // namespace replicador
