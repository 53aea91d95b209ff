#pragma once
#include <memory>
#include <vector>

#include "model/interfaces.h"
#include "model/model_metadata_master.h"
#include "model/structure_item.h"

namespace replicador {

// Builds the script tables of the replicator database (SCRIPTS, LOG_SCRIPT), their keys, the
// schedule index and the identifier triggers, from the items it is given (the replicator plan's
// script part): CriarTabelas the tables, CriarChaves the keys and indexes, CriarTriggers the
// replaced objects. Every item ignores its own errors.
class iMetadataReplicadorScript {
 public:
  virtual ~iMetadataReplicadorScript() = default;
  virtual iMetadataReplicadorScript& CriarTabelas() = 0;
  virtual iMetadataReplicadorScript& CriarChaves() = 0;
  virtual iMetadataReplicadorScript& CriarTriggers() = 0;
  virtual iMetadataReplicadorScript& Executar() = 0;
};
using iMetadataReplicadorScriptPtr = std::shared_ptr<iMetadataReplicadorScript>;

class TModelMetadataReplicadorScript : public iMetadataReplicadorScript {
 public:
  TModelMetadataReplicadorScript(IModelConexaoPtr Connection, std::vector<TStructureItem> Items);
  static iMetadataReplicadorScriptPtr New(IModelConexaoPtr Connection,
                                          std::vector<TStructureItem> Items);

  iMetadataReplicadorScript& CriarTabelas() override;
  iMetadataReplicadorScript& CriarChaves() override;
  iMetadataReplicadorScript& CriarTriggers() override;
  iMetadataReplicadorScript& Executar() override;

 private:
  // Makes the items of this kind that the catalogue lacks, each on its own; any error (of the
  // probe too) is swallowed: a missing table or procedure only leaves the dependent object out.
  void CreateQuietly(TStructureItem::Kind Kind);

  IModelConexaoPtr conexao_;
  std::vector<TStructureItem> items_;
};

}  // namespace replicador
