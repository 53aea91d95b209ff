// The tray icon, the verification password, the hidden administration controls, the operator
// menu and the register pages.
#include <QApplication>
#include <QCursor>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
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
  QString answer;
  if (!dialogs_->PerguntarTexto("Informe a senha de verificação.",
                                "Informe a senha de verificação.", true, answer))
    return false;
  const TSenhaVerificacao senha = ObterSenhaVerificacao(BibliotecaSenha(), QDate::currentDate());
  return SenhaConfere(answer, senha);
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

void TfrmPrincipal::CriarEstruturadoReplicador1Click() {
  FDOrvaneReplicator1_->ApplyMetadataBankReplicator();
}

void TfrmPrincipal::CriarEstruturadeReplicaoNs1Click() { FDOrvaneReplicator1_->ApplyMetadata(); }

void TfrmPrincipal::RemoverEstrutura2Click() { FDOrvaneReplicator1_->removeReplicationStructure(); }

void TfrmPrincipal::CriarMultiFilial2Click() { FDOrvaneReplicator1_->ApplyMetadataMultiBranch(); }

void TfrmPrincipal::LimparCacheReplicador1Click() { FDOrvaneReplicator1_->ClearReplicateBank(); }

bool TfrmPrincipal::PedirIdDoBanco(int& id) {
  Timer1->stop();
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
    FDOrvaneReplicator1_->BackupFull(id);
    QApplication::processEvents();
  });
}

void TfrmPrincipal::able1Click() {
  ComErroEmCaixa([this] {
    int id = 0;
    PedirIdDoBanco(id);
    QString table;
    dialogs_->PerguntarTexto("Tabela", "Informe a Tabela a ser Replicada", false, table);
    if (table.isEmpty()) throw Error("É preciso informar uma tabela válida");
    FDOrvaneReplicator1_->BackupTable(table.toStdString(), id);
    QApplication::processEvents();
  });
}

void TfrmPrincipal::tsConfigShow() {
  ComErroEmCaixa([this] {
    const QSqlDatabase db = ReplicadorConnection_.Abrir();
    BancosTable_->Abrir(db);
    ScriptsTable_->Abrir(db);
  });
}

void TfrmPrincipal::tsScriptsShow() { tsConfigShow(); }

}  // namespace replicador::console
