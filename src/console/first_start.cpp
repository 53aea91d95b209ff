/*
 * Builds the operator's texts for two obstacles: unusable settings and a password library that was
 * not found. The settings check goes from the file's existence, through loading it, to a PATH that
 * decodes to something, and reports the first gap it meets. Both functions only return text;
 * showing it is up to the caller.
 */
#include "first_start.h"

#include <filesystem>

#include "common/ini_file.h"
#include "common/replicador_settings.h"
#include "common/settings_codec.h"

namespace replicador::console {

QStringList OrientacaoDeConfiguracao(const std::string& arquivo) {
  const QString nome = QString::fromStdString(arquivo);
  QString falta;
  std::error_code ec;
  // This overload returns false instead of throwing when the check itself fails, so that case
  // gives the same message as a missing file.
  if (!std::filesystem::exists(arquivo, ec)) {
    falta = "o arquivo " + nome + " não existe.";
  } else {
    try {
      const IniFile ini = IniFile::Load(arquivo);
      const auto path = ini.Read(kSecaoConfiguracao, "PATH");
      // A PATH that is present but decodes to nothing counts as missing; the other keys are not
      // checked.
      if (!path || DecodificarValor(*path).empty())
        falta = "o arquivo " + nome + " não informa o banco do replicador (chave PATH da seção [" +
                kSecaoConfiguracao + "]).";
    } catch (const std::exception&) {
      // Covers loading, reading and decoding alike, with one fixed text in place of the
      // exception's own.
      falta = "o arquivo " + nome + " não pode ser lido (verifique as permissões).";
    }
  }
  if (falta.isEmpty()) return {};
  return {"CONFIGURAÇÃO INCOMPLETA: " + falta,
          QString("Para configurar: na seção [") + kSecaoConfiguracao +
              "] do arquivo, informe HOST (servidor do banco do replicador), PORT (porta, "
              "normalmente 3050), PATH (caminho do banco no servidor), USER e PASSWORD (usuário e "
              "senha do banco).",
          "Esses valores vão codificados: gere cada um no programa Velmora (digite o valor, clique "
          "em Encode e copie o resultado para o arquivo).",
          "Depois de gravar o arquivo, feche e abra o Replicador. Até lá nenhum ciclo de "
          "replicação é executado."};
}

// The process number completes the command for the operator, as in "kill 1234"; kill without an
// option sends SIGTERM.
QString MensagemSemBibliotecaSenha(const QString& biblioteca, qint64 pid) {
  return "A biblioteca da senha de verificação (" + biblioteca +
         ") não foi encontrada: sem ela a janela não pode ser aberta nem o programa encerrado "
         "pelo menu.\n\nInstale a biblioteca no sistema ou informe o caminho completo dela na "
         "chave PAVORILLIB da seção [CONFIGURACAO] do Replicador.Ini.\n\nPara encerrar o "
         "Replicador sem ela, envie o sinal de término ao processo (kill " +
         QString::number(pid) + "): ele grava as configurações e termina normalmente.";
}

}  // namespace replicador::console
