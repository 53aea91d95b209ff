#pragma once
#include <memory>

#include "model/interfaces.h"
#include "model/model_metadata_master.h"

namespace replicador {

// Builds the script tables of the replicator database (SCRIPTS, LOG_SCRIPT), their keys, the
// schedule index and the identifier triggers. Every block ignores its own errors.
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
  explicit TModelMetadataReplicadorScript(IModelConexaoPtr Connection);
  static iMetadataReplicadorScriptPtr New(IModelConexaoPtr Connection);

  iMetadataReplicadorScript& CriarTabelas() override;
  iMetadataReplicadorScript& CriarChaves() override;
  iMetadataReplicadorScript& CriarTriggers() override;
  iMetadataReplicadorScript& Executar() override;

 private:
  // Sends Text on query object 1 and swallows any error: a missing table or procedure only
  // leaves the dependent object out.
  void SendQuietly(const std::string& Text);
  // Sends Text unless Exists() answers true; the probe's own error is swallowed as well.
  template <typename Probe>
  void CreateUnless(Probe Exists, const std::string& Text);

  IModelConexaoPtr conexao_;
  iMetadataMasterPtr metadata_master_;
};

}  // namespace replicador
