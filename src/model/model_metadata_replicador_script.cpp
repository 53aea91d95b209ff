/*
 * Creates a given list of database objects in three passes, by kind: tables, then indexes, then
 * replaced objects. Each pass scans the whole list, asks TModelMetadataMaster::Exists about the
 * matching items and runs the Ddl of those not found; items of other kinds are passed over.
 */
#include "model/model_metadata_replicador_script.h"

#include <exception>

namespace replicador {

TModelMetadataReplicadorScript::TModelMetadataReplicadorScript(IModelConexaoPtr Connection,
                                                               std::vector<TStructureItem> Items)
    : conexao_(std::move(Connection)), items_(std::move(Items)) {}

iMetadataReplicadorScriptPtr TModelMetadataReplicadorScript::New(
    IModelConexaoPtr Connection, std::vector<TStructureItem> Items) {
  return std::make_shared<TModelMetadataReplicadorScript>(std::move(Connection), std::move(Items));
}

// The script tables are an extra of the replicator database: a failure here must not stop the
// structure operation, and the dependent items fail quietly in turn.
void TModelMetadataReplicadorScript::CreateQuietly(TStructureItem::Kind Kind) {
  for (const TStructureItem& item : items_) {
    if (item.kind != Kind) continue;
    // The try sits inside the loop, so a failed item does not keep the later ones from being
    // tried.
    try {
      IModelQuery& query = conexao_->Query(1);
      if (!TModelMetadataMaster::Exists(query, item)) query.ExecuteSQL(item.Ddl);
    } catch (const std::exception&) {
    }
  }
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarTabelas() {
  CreateQuietly(TStructureItem::Kind::Table);
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarChaves() {
  CreateQuietly(TStructureItem::Kind::Index);
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::CriarTriggers() {
  // Exists answers false for this kind, so its Ddl runs on every call.
  CreateQuietly(TStructureItem::Kind::Replaced);
  return *this;
}

iMetadataReplicadorScript& TModelMetadataReplicadorScript::Executar() {
  // Keys need their tables first; in another order their failure would be swallowed and they would
  // be missing without notice.
  return CriarTabelas().CriarChaves().CriarTriggers();
}

}  // namespace replicador
