/*
 * Plays the operator in the console tests and writes their settings file. A question is recorded
 * first and then answered from the front of a queue, so a test fills the queues beforehand and
 * reads the records afterwards.
 */
#include "console_test_support.h"

#include <fstream>

#include "common/settings_codec.h"

namespace replicador::console::test {

bool TScriptedDialogs::PerguntarTexto(const QString& caption, const QString&, bool,
                                      QString& answer) {
  perguntas << caption;
  // With no answer left the box counts as cancelled and answer stays untouched.
  if (respostas.isEmpty()) return false;
  const Resposta r = respostas.takeFirst();
  answer = r.texto;
  return r.ok;
}

bool TScriptedDialogs::Confirmar(const QString& text) {
  confirmacoesPedidas << text;
  // With no answer left the reply is No, so an unexpected question confirms nothing.
  return confirmacoes.isEmpty() ? false : confirmacoes.takeFirst();
}

void EscreverIniDoReplicador(const std::string& folder, const TTipsConexao& replicador,
                             const std::string& extra) {
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns.
  std::ofstream(folder + "/Replicador.Ini")
      << "[CONFIGURACAO]\nHOST=" << CodificarValor(replicador.Server)
      << "\nPORT=" << CodificarValor(replicador.Port)
      << "\nPATH=" << CodificarValor(replicador.Database)
      << "\nUSER=" << CodificarValor(replicador.UserName)
      << "\nPASSWORD=" << CodificarValor(replicador.Password) << "\n"
      << extra;
}

}  // namespace replicador::console::test
