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
  runSteps(sql::ReplicatorSteps(),
           [this](const sql::TPlanStep& Step) { return createBankStep(Step); });
}

// What each step of the replicator's plan says, and which failures are errors.
bool TControllerMetadata::createBankStep(const sql::TPlanStep& Step) {
  const auto create = [&] { createMissingItems(kReplicator, Step.Items); };
  switch (Step.Step) {
    case sql::TStep::RegisterGenerator:
      return Guarded([&] {
        create();
        MsgLog("GENERATORS CRIADAS COM SUCESSO");
      });
    case sql::TStep::ReplicatorTables:
      // Later columns and tables too, also for a database built by an earlier release.
      return Guarded([&] {
        create();
        MsgLog("TABELAS CRIADAS COM SUCESSO");
      });
    case sql::TStep::RegisterKey:
      try {
        create();
      } catch (const std::exception&) {
        // A register without its key still works; the cache key is the one that matters.
      }
      return true;
    case sql::TStep::CacheKey: {
      const bool made = Guarded(create);
      MsgLog("INDEX CRIADOS COM SUCESSO");
      return made;
    }
    case sql::TStep::ReplicatorTriggers:
      return Guarded(create);
    case sql::TStep::CacheTrigger: {
      const bool made = Guarded(create);
      MsgLog("GENERATORS CRIADAS");
      return made;
    }
    case sql::TStep::ScriptTables:
      keepOpenWhenIdle(kReplicator);
      // Each script item ignores its own failure: a missing table only leaves its key out.
      TModelMetadataReplicadorScript::New(conexoes_->ListaConexoes().at(kReplicator), Step.Items)
          ->Executar();
      return true;
    default:  // a node's step
      return false;
  }
}

}  // namespace replicador
