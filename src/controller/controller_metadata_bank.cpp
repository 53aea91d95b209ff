#include <exception>

#include "common/sql_text.h"
#include "controller/controller_metadata.h"
#include "controller/replication_sql.h"

namespace replicador {

namespace {

namespace sql = replication_sql;
constexpr int kReplicator = 0;

}  // namespace

void TControllerMetadata::createReplicationBank(const std::string& MasterKeys) {
  (void)MasterKeys;
  createStructureBank();
  MsgLog("ESTRUTURA CRIADA COM SUCESSO");
}

void TControllerMetadata::createStructureBank() {
  createBankGeneretor();
  createBankTable("");
  createBankIndex("");
  createBankTriggers("");
  keepOpenWhenIdle(kReplicator);
  metadata_replicador_script_->Executar();
}

void TControllerMetadata::createBankGeneretor() {
  Guarded([&] {
    if (!generatorExists(kReplicator, "GEN_BANCOS_ID"))
      Node(kReplicator).Query(1).ExecuteSQL("CREATE GENERATOR GEN_BANCOS_ID;");
    MsgLog("GENERATORS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankTable(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] {
    IModelQuery& query = Node(kReplicator).Query(1);
    if (!tableExists(kReplicator, "BANCOS")) query.ExecuteSQL(sql::kBancosTable);
    if (!tableExists(kReplicator, "REPLICACAO")) query.ExecuteSQL(sql::kCacheTable);
    if (!generatorExists(kReplicator, "GEN_REPLICACOES_ID"))
      query.ExecuteSQL("CREATE GENERATOR GEN_REPLICACOES_ID;");
    // Later columns and tables, also for a database built by an earlier release.
    createMissingItems(kReplicator, sql::ReplicatorUpgradeItems(), TStructureKinds::Definitions);
    MsgLog("TABELAS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankIndex(const std::string& MasterKey) {
  (void)MasterKey;
  try {
    if (!indexExists(kReplicator, "PK_BANCOS"))
      Node(kReplicator).Query(1).ExecuteSQL(sql::kBancosKey);
  } catch (const std::exception&) {
    // A register without its key still works; the cache key below is the one that matters.
  }
  Guarded([&] {
    if (!indexExists(kReplicator, "PK_REPLICACAO"))
      Node(kReplicator).Query(1).ExecuteSQL(sql::kCacheKey);
    createMissingItems(kReplicator, sql::ReplicatorUpgradeItems(), TStructureKinds::Indexes);
  });
  MsgLog("INDEX CRIADOS COM SUCESSO");
}

void TControllerMetadata::createBankTriggers(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] {
    createHexUuidProcedure(kReplicator);
    Node(kReplicator).Query(1).ExecuteSQL(sql::kBancosIdTrigger);
  });
  Guarded([&] { Node(kReplicator).Query(1).ExecuteSQL(sql::CacheInsertTrigger()); });
  MsgLog("GENERATORS CRIADAS");
}

}  // namespace replicador
