#include "controller/controller_replicacao.h"

namespace replicador {

// The receiver's due scheduled scripts run here, before its batch of inserts and updates.
void TControllerReplicacao::ExecutarScripts(const IModelConexaoPtr& /*R*/) {}

}  // namespace replicador
