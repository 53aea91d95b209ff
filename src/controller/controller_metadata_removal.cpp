#include <string>
#include <vector>

#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "controller/replication_sql.h"

namespace replicador {
namespace {

// The NAME column of every row of a catalogue query, read whole before anything is dropped.
std::vector<std::string> Names(IModelQuery& query, const std::string& sql) {
  std::vector<std::string> names;
  for (query.OpenSQL(sql); !query.Eof(); query.Next())
    names.push_back(TrimRight(query.FieldByName("NAME").AsString()));
  return names;
}

}  // namespace

void TControllerMetadata::removeReplicationStructure() {
  Guarded([&] {
    createReplicationList();
    deleteReplicationTrigger();
    // The capture table goes before the generators: its own trigger draws on one of them.
    deleteReplicationTable();
    deleteReplicationGenerator();
    deleteReplicationProcedure();
    deleteTableIniOrder();
    MsgLog("ESTRUTURA DE REPLICAÇÃO REMOVIDA COM SUCESSO");
  });
}

// The prefix is matched literally: under LIKE its underscore would take any character, and a
// user's trigger such as RPLX_AUDIT would be dropped with ours.
void TControllerMetadata::deleteReplicationTrigger() {
  dropCatalogueObjects(
      "select rdb$trigger_name as NAME from rdb$triggers where rdb$trigger_name starting with " +
          QuotedStr("RPL_"),
      "DROP TRIGGER ", "TRIGGER ");
}

void TControllerMetadata::deleteReplicationGenerator() {
  dropCatalogueObjects(
      "SELECT RDB$GENERATOR_NAME AS NAME FROM RDB$GENERATORS  WHERE RDB$GENERATOR_NAME LIKE " +
          QuotedStr("GEN_REPLICACAO%"),
      "DROP SEQUENCE ", "GENERATOR ");
}

// On every node: reads the names the catalogue query gives (column NAME) before dropping
// anything, then drops each on its own, reporting each drop or its error.
void TControllerMetadata::dropCatalogueObjects(const std::string& Query, const std::string& Drop,
                                               const std::string& Kind) {
  for (int node = 1; node < NodeCount(); ++node) {
    std::vector<std::string> names;
    GuardedNode(node, [&] { names = Names(Node(node).Query(2), Query); });
    for (const std::string& name : names) {
      GuardedNode(node, [&] {
        Node(node).Query(1).ExecuteSQL(Drop + QuoteIdentifier(name) + ";");
        MsgLog(Kind + name + " REMOVIDA COM SUCESSO");
      });
    }
  }
}

void TControllerMetadata::deleteReplicationTable() {
  for (int node = 1; node < NodeCount(); ++node) {
    GuardedNode(node, [&] {
      IModelQuery& probe = Node(node).Query(2);
      probe.OpenSQL(
          "  SELECT 1 AS EXISTE FROM RDB$RELATIONS   WHERE RDB$FLAGS=1 and RDB$RELATION_NAME=" +
          QuotedStr("REPLICACAO"));
      if (probe.Eof() || probe.FieldByName("EXISTE").AsInteger() <= 0) return;
      probe.Close();
      Node(node).Query(1).ExecuteSQL("DROP TABLE REPLICACAO;");
      MsgLog("TABELA DE REPLICAÇÃO REMOVIDA COM SUCESSO");
    });
  }
}

void TControllerMetadata::deleteReplicationProcedure() {
  for (int node = 1; node < NodeCount(); ++node) {
    GuardedNode(node, [&] {
      Node(node).Query(1).ExecuteSQL("DROP PROCEDURE GET_HEX_UUID;");
      MsgLog("PROCEDURE GET_HEX_UUID REMOVIDA COM SUCESSO");
    });
  }
  dropCatalogueObjects(
      "SELECT RDB$FUNCTION_NAME AS NAME FROM RDB$FUNCTIONS WHERE RDB$FUNCTION_NAME = " +
          QuotedStr("RPL_TEXTO_APROXIMADO"),
      "DROP FUNCTION ", "FUNCTION ");
}

void TControllerMetadata::disableReplicationStructure(const std::string& ApplicationName,
                                                      const std::string& /*MasterKey*/) {
  createReplicationList();
  MsgLog("AGUARDE... DESABILITANDO ESTRUTURA DE REPLICAÇÃO");
  for (int node = 1; node < NodeCount(); ++node)
    createInactiveReplicationTriggers(node, ApplicationName);
  MsgLog("ESTRUTURA DE REPLICAÇÃO DESABILITADA");
}

void TControllerMetadata::enableReplicationStructure(const std::string& ApplicationName,
                                                     const std::string& /*MasterKey*/) {
  createReplicationList();
  MsgLog("AGUARDE... HABILITANDO ESTRUTURA DE REPLICAÇÃO");
  for (int node = 1; node < NodeCount(); ++node)
    createNodeSteps(node, ApplicationName, replication_sql::TStep::CaptureTriggers);
  MsgLog("ESTRUTURA DE REPLICAÇÃO HABILITADA");
}

// The inactive capture triggers come from the same builder as the active ones, under the same
// names, so disabling switches those very triggers off and keeps their mends.
void TControllerMetadata::createInactiveReplicationTriggers(int Node,
                                                            const std::string& ApplicationName) {
  GuardedNode(Node, [&] {
    if (!sendCaptureTriggers(Node, ApplicationName, false)) return;
    this->Node(Node).Query(1).ExecuteSQL(replication_sql::CaptureDedupTrigger(false));
  });
}

}  // namespace replicador
