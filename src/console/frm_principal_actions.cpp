// The tray icon, the verification password, the hidden administration controls, the operator
// menu and the register pages.
#include <QApplication>
#include <QCursor>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "first_start.h"
#include "frm_principal.h"
#include "senha_verificacao.h"

namespace replicador::console {
namespace {

bool LerInteiro(const QString& text, int& value) {
  bool ok = false;
  value = text.trimmed().toInt(&ok);
  return ok;
}

}  // namespace

void TfrmPrincipal::btAcaoClick() { PopupMenu1->popup(QCursor::pos()); }

void TfrmPrincipal::Action1Execute() {
  acoes_visiveis_ = !acoes_visiveis_;
  btAcao->setVisible(acoes_visiveis_);
  PageControl1->setTabVisible(PageControl1->indexOf(tsConfig), acoes_visiveis_);
  PageControl1->setTabVisible(PageControl1->indexOf(tsScripts), acoes_visiveis_);
}

void TfrmPrincipal::MinimizarParaBandeja() {
  // Without a notification area the icon could never be clicked: the window stays up.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (isMinimized()) showNormal();
    return;
  }
  hide();
  setWindowState(windowState() | Qt::WindowMinimized);
  TrayIcon1->show();
}

QString TfrmPrincipal::BibliotecaSenha() const {
  try {
    const IniFile ini = IniFile::Load(ProgramFile(kArquivoConfiguracao));
    const auto name = ini.Read(kSecaoConfiguracao, kChaveBibliotecaSenha);
    if (name && !name->empty()) return QString::fromStdString(*name);
  } catch (const std::exception&) {
  }
  return kBibliotecaSenhaPadrao;
}

bool TfrmPrincipal::SenhaVerificacaoAceita() {
  // Without the library no answer can match: say so and how to end the program instead of
  // asking for a password in vain.
  TSenhaVerificacao senha;
  try {
    senha = ObterSenhaVerificacao(BibliotecaSenha(), QDate::currentDate());
  } catch (const Error&) {
    dialogs_->MostrarErro(
        MensagemSemBibliotecaSenha(BibliotecaSenha(), QCoreApplication::applicationPid()));
    return false;
  }
  QString answer;
  if (!dialogs_->PerguntarTexto("Informe a senha de verificação.",
                                "Informe a senha de verificação.", true, answer))
    return false;
  if (SenhaConfere(answer, senha)) return true;
  // Silence would leave the operator guessing whether the click was taken at all.
  dialogs_->MostrarErro("A senha de verificação não confere com a senha do dia " +
                        QDate::currentDate().toString("dd/MM/yyyy") + ".");
  return false;
}

void TfrmPrincipal::Abrir1Click() {
  ComErroEmCaixa([this] {
    if (!SenhaVerificacaoAceita()) return;
    TrayIcon1->hide();
    showNormal();
    raise();
    activateWindow();
  });
}

void TfrmPrincipal::Sair1Click() {
  if (!dialogs_->Confirmar(
          "Deseja realmente finalizar a aplicação de Replicação? Esta ação deixara os banco de "
          "dados desatualizados!"))
    return;
  ComErroEmCaixa([this] {
    if (SenhaVerificacaoAceita()) close();
  });
}

bool TfrmPrincipal::AcaoConfirmada(const QString& nome, const QString& aviso,
                                   const std::function<TAcao()>& acao) {
  if (!dialogs_->Confirmar(aviso + "\n\nDeseja continuar?")) return false;
  AcompanharAcao(nome, acao());
  return true;
}

void TfrmPrincipal::BackupConfirmado(const QString& nome, const QString& origem,
                                     const std::function<TAcao()>& acao) {
  const QString aviso = "O " + nome + " copia " + origem +
                        " para todos os outros bancos cadastrados: os registros de mesma chave "
                        "nos destinos são substituídos e o que foi alterado neles se perde. A "
                        "replicação agendada fica desligada até Start.";
  if (AcaoConfirmada(nome, aviso, acao)) QApplication::processEvents();
}

void TfrmPrincipal::CriarEstruturadoReplicador1Click() {
  AcompanharAcao("Criar Estrutura do Replicador",
                 FDOrvaneReplicator1_->ApplyMetadataBankReplicator());
}

void TfrmPrincipal::CriarEstruturadeReplicaoNs1Click() {
  AcompanharAcao("Criar Estrutura de Replicação (Nós)", FDOrvaneReplicator1_->ApplyMetadata());
}

void TfrmPrincipal::RemoverEstrutura2Click() {
  AcaoConfirmada(
      "Remover Estrutura",
      "Remover Estrutura apaga de todos os bancos cadastrados a tabela REPLICACAO com as "
      "alterações ainda não coletadas, as triggers de captura, os generators e os arquivos de "
      "ordem das tabelas. As alterações feitas depois disso não serão replicadas até a "
      "estrutura ser criada de novo.",
      [this] { return FDOrvaneReplicator1_->removeReplicationStructure(); });
}

void TfrmPrincipal::DesabilitarEstruturaClick() {
  AcaoConfirmada("Desabilitar Estrutura",
                 "Desabilitar Estrutura desliga as triggers de captura de todos os bancos "
                 "cadastrados: as alterações feitas enquanto a estrutura estiver desabilitada "
                 "não serão registradas nem replicadas.",
                 [this] { return FDOrvaneReplicator1_->DisableReplicationStructure(); });
}

void TfrmPrincipal::HabilitarEstruturaClick() {
  AcompanharAcao("Habilitar Estrutura", FDOrvaneReplicator1_->EnableReplicationStructure());
}

void TfrmPrincipal::CriarMultiFilial2Click() {
  const QString fator = QString::number(FDOrvaneReplicator1_->Factor());
  AcaoConfirmada("Criar Multi Filial",
                 "Criar Multi Filial muda como as chaves são geradas em todas as tabelas "
                 "replicadas de todos os bancos cadastrados: cada chave inteira incluída por "
                 "um aplicativo passa a ser gravada como chave × " +
                     fator + " (FATOR) + o ID do banco (uma chave 5 no banco 1 vira " +
                     QString::number(5 * FDOrvaneReplicator1_->Factor() + 1) +
                     "). O FATOR não pode ser mudado depois sem remover a estrutura.",
                 [this] { return FDOrvaneReplicator1_->ApplyMetadataMultiBranch(); });
}

void TfrmPrincipal::LimparCacheReplicador1Click() {
  AcaoConfirmada("Limpar Cache Replicador",
                 "Limpar Cache Replicador apaga do banco do replicador todas as alterações ainda "
                 "não entregues aos bancos de destino: elas não serão mais replicadas e os "
                 "bancos podem ficar diferentes.",
                 [this] { return FDOrvaneReplicator1_->ClearReplicateBank(); });
}

bool TfrmPrincipal::PedirIdDoBanco(int& id) {
  Timer1->stop();
  AtualizarEstado();
  QString answer;
  const bool given = dialogs_->PerguntarTexto(
      "Banco de Origem", "Informe o Id do Banco que será o provedor dos dados:", false, answer);
  if (!given || !LerInteiro(answer, id)) throw Error("O Id Informado é Inválido");
  return true;
}

void TfrmPrincipal::Full1Click() {
  ComErroEmCaixa([this] {
    int id = 0;
    PedirIdDoBanco(id);
    BackupConfirmado("Backup Full", "todas as tabelas do banco " + QString::number(id),
                     [this, id] { return FDOrvaneReplicator1_->BackupFull(id); });
  });
}

void TfrmPrincipal::able1Click() {
  ComErroEmCaixa([this] {
    int id = 0;
    PedirIdDoBanco(id);
    QString table;
    dialogs_->PerguntarTexto("Tabela", "Informe a Tabela a ser Replicada", false, table);
    if (table.isEmpty()) throw Error("É preciso informar uma tabela válida");
    BackupConfirmado(
        "Backup Table", "a tabela " + table + " do banco " + QString::number(id),
        [this, id, &table] { return FDOrvaneReplicator1_->BackupTable(table.toStdString(), id); });
  });
}

void TfrmPrincipal::tsConfigShow() {
  if (!orientacao_.isEmpty()) {
    dialogs_->MostrarInformacao(orientacao_.join("\n\n"));
    return;
  }
  // Both pages need both registers: the script page's list of receivers reads BANCOS.
  AbrirRegistros();
}

void TfrmPrincipal::tsScriptsShow() { tsConfigShow(); }

}  // namespace replicador::console
