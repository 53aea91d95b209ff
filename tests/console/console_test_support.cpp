#include "console_test_support.h"

namespace replicador::console::test {

bool TScriptedDialogs::PerguntarTexto(const QString& caption, const QString&, bool,
                                      QString& answer) {
  perguntas << caption;
  if (respostas.isEmpty()) return false;
  const Resposta r = respostas.takeFirst();
  answer = r.texto;
  return r.ok;
}

bool TScriptedDialogs::Confirmar(const QString& text) {
  confirmacoesPedidas << text;
  return confirmacoes.isEmpty() ? false : confirmacoes.takeFirst();
}

}  // namespace replicador::console::test
