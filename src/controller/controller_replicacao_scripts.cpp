#include "controller/controller_replicacao.h"
#include "model/model_scripts.h"

namespace replicador {

// The receiver's due scheduled scripts run here, before its batch of inserts and updates. The
// pass never raises: whatever stops it leaves the distribution to go on.
void TControllerReplicacao::ExecutarScripts(const IModelConexaoPtr& R) {
  TReplicadorModelScripts::New(Entry(0), R)
      ->Log(FLog)
      .EmailErro(EmailDoPar("SCRIPT|" + R->Descrition()))
      .Executar();
}

}  // namespace replicador
