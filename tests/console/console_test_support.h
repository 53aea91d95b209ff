#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <string>

#include "model/tipificacoes.h"
#include "operator_dialogs.h"

namespace replicador::console::test {

// Answers the console's boxes in the operator's place and records what was asked and shown.
class TScriptedDialogs : public IOperatorDialogs {
 public:
  struct Resposta {
    bool ok = true;
    QString texto;
  };
  QList<Resposta> respostas;        // input boxes, in order
  QList<bool> confirmacoes;         // Sim/Não boxes, in order
  QStringList confirmacoesPedidas;  // texts of the Sim/Não boxes asked
  QStringList perguntas;            // captions of the input boxes asked
  QStringList erros;                // texts of the error boxes
  QStringList informacoes;

  bool PerguntarTexto(const QString& caption, const QString& prompt, bool masked,
                      QString& answer) override;
  bool Confirmar(const QString& text) override;
  void MostrarErro(const QString& text) override { erros << text; }
  void MostrarInformacao(const QString& text) override { informacoes << text; }
};

// Writes the folder's Replicador.Ini for that replicator database (its connection keys encoded),
// followed by the extra lines as given.
void EscreverIniDoReplicador(const std::string& folder, const TTipsConexao& replicador,
                             const std::string& extra = "");

}  // namespace replicador::console::test
