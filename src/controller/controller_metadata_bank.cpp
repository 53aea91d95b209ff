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
    createMissingItems(kReplicator, sql::RegisterGeneratorItems());
    MsgLog("GENERATORS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankTable(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] {
    // Later columns and tables too, also for a database built by an earlier release.
    createMissingItems(kReplicator, sql::ReplicatorTableItems());
    MsgLog("TABELAS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankIndex(const std::string& MasterKey) {
  (void)MasterKey;
  try {
    createMissingItems(kReplicator, sql::RegisterKeyItems());
  } catch (const std::exception&) {
    // A register without its key still works; the cache key below is the one that matters.
  }
  Guarded([&] { createMissingItems(kReplicator, sql::CacheKeyItems()); });
  MsgLog("INDEX CRIADOS COM SUCESSO");
}

void TControllerMetadata::createBankTriggers(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] { createMissingItems(kReplicator, sql::ReplicatorTriggerItems()); });
  Guarded([&] { createMissingItems(kReplicator, sql::CacheTriggerItems()); });
  MsgLog("GENERATORS CRIADAS");
}

}  // namespace replicador
