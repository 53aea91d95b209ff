#include "controller/controller_replicacao.h"
#include "model/model_scripts.h"

namespace replicador {

// The receiver's due scheduled scripts run here, before its batch of inserts and updates. The
// pass never raises: whatever stops it leaves the distribution to go on. A failing statement's
// ERROR line is recorded in the cycle's outcome and mailed as the pairs' failures are: "Erro: "
// and the line's text, once per distinct failure.
void TControllerReplicacao::ExecutarScripts(const IModelConexaoPtr& R) {
  const std::string chave = "SCRIPT|" + R->Descrition() + "|";
  TReplicadorModelScripts::New(Entry(0), R)
      ->Log(FLog)
      .EmailErro([this, chave](const std::string& linha) {
        FMemory->Outcome.Add(TFailureKind::ScriptFailure, linha);
        if (!FAvisosDeErro) return;
        const std::string texto = linha.starts_with("ERROR: ") ? linha.substr(7) : linha;
        FAvisosDeErro->Avisar(chave + texto, "Erro: " + texto);
      })
      .Executar();
}

}  // namespace replicador
