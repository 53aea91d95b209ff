// The tray icon, the verification password, the hidden administration controls, the operator
// menu and the register pages.
#include <QApplication>
#include <QCursor>
#include <QLocale>
#include <chrono>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "first_start.h"
#include "frm_principal.h"
#include "register_sql.h"
#include "register_store.h"
#include "senha_verificacao.h"
#include "ui_thread.h"

namespace replicador::console {
namespace {

// Gives false for empty text, text that is not a number, or a number outside the int range, and
// value is then 0. Spaces around the number are dropped, so " 12 " gives 12.
bool LerInteiro(const QString& text, int& value) {
  bool ok = false;
  value = text.trimmed().toInt(&ok);
  return ok;
}

}  // namespace

void TfrmPrincipal::btAcaoClick() { PopupMenu1->popup(QCursor::pos()); }

// Each call flips the flag and applies it to the button and both register tabs together.
// FormCreate calls it once at start-up, so what the operator first sees is the opposite of the
// flag's initial value.
void TfrmPrincipal::Action1Execute() {
  acoes_visiveis_ = !acoes_visiveis_;
  btAcao->setVisible(acoes_visiveis_);
  PageControl1->setTabVisible(PageControl1->indexOf(tsConfig), acoes_visiveis_);
  PageControl1->setTabVisible(PageControl1->indexOf(tsScripts), acoes_visiveis_);
}

void TfrmPrincipal::MinimizarParaBandeja() {
  // Without a notification area the icon could never be clicked: the window stays up.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // changeEvent queues this method after the window was minimized, so without a notification
    // area the minimizing is undone here.
    if (isMinimized()) showNormal();
    return;
  }
  // hide() comes before the state change: changeEvent reacts only to a visible window, so setting
  // the minimized state on a hidden one does not queue this method again.
  hide();
  setWindowState(windowState() | Qt::WindowMinimized);
  TrayIcon1->show();
}

// The settings file is read again at each call, so an edited library name counts from the next
// password request. A missing or empty key and a file that fails to load all end in the built-in
// default.
QString TfrmPrincipal::BibliotecaSenha() const {
  try {
    const IniFile ini = IniFile::Load(ProgramFile(kArquivoConfiguracao));
    const auto name = ini.Read(kSecaoConfiguracao, kChaveBibliotecaSenha);
    if (name && !name->empty()) return QString::fromStdString(*name);
  } catch (const std::exception&) {
  }
  return kBibliotecaSenhaPadrao;
}

// True only when the typed answer matches the password obtained for the current date. Cancelling
// the prompt gives false without a message; a missing library and a wrong answer each show one
// first.
bool TfrmPrincipal::SenhaVerificacaoAceita() {
  // Without the library no answer can match: say so and how to end the program instead of
  // asking for a password in vain.
  TSenhaVerificacao senha;
  // Only Error is handled here; another exception type passes to the caller, and both callers run
  // this method inside ComErroEmCaixa.
  try {
    senha = ObterSenhaVerificacao(BibliotecaSenha(), QDate::currentDate());
  } catch (const Error&) {
    // The message carries the process id because, without the password, Sair cannot be accepted
    // either.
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
    // The icon stands for the hidden window; MinimizarParaBandeja shows it again the next time the
    // window goes away.
    TrayIcon1->hide();
    showNormal();
    raise();
    activateWindow();
  });
}

void TfrmPrincipal::Sair1Click() {
  // The questions are asked before Encerrar, which sets encerrando_ so that closeEvent does not
  // ask them again.
  if (SaidaConfirmada()) Encerrar();
}

// Two gates in order: the operator's yes, then the verification password. closeEvent uses the same
// pair when there is no notification area.
bool TfrmPrincipal::SaidaConfirmada() {
  if (!dialogs_->Confirmar(
          "Deseja realmente finalizar a aplicação de Replicação? Esta ação deixara os banco de "
          "dados desatualizados!"))
    return false;
  // Starts as false, so a password check that ends in an exception counts as a refusal.
  bool aceita = false;
  ComErroEmCaixa([this, &aceita] { aceita = SenhaVerificacaoAceita(); });
  return aceita;
}

// acao is a function, not a running action, so that nothing starts before the yes. True means the
// action was started and handed to AcompanharAcao, not that it has finished.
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
  // The schedule goes off only for a backup that starts: one abandoned at a prompt or at the
  // question leaves it as it was.
  const auto iniciar = [this, &acao] {
    // Runs inside AcaoConfirmada after the yes and just before the backup starts. Nothing turns
    // the timer on again when the backup ends; btnStartClick does that.
    Timer1->stop();
    AtualizarEstado();
    return acao();
  };
  // Handles events already queued, such as the repaint of the changed schedule label, before the
  // click handler returns.
  if (AcaoConfirmada(nome, aviso, iniciar)) QApplication::processEvents();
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
  // The factor is read at the click so that the warning can show real numbers. With a factor of
  // 100, key 5 in bank 1 is shown as 5 × 100 + 1 = 501.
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
  // The question names what is lost: the cache is counted first, off this thread.
  const QPointer<QObject> self(this);
  // The count runs as a job of store_, and the click returns at once. The question follows later,
  // when LimparCacheContado gets the result on the interface thread.
  store_.Executar([self, this](IModelConexao& conexao) {
    const auto inicio = std::chrono::steady_clock::now();
    qint64 pendentes = 0;
    QString erro;
    try {
      pendentes = ContarPendentes(conexao);
    } catch (const std::exception& e) {
      erro = FalhaNoReplicador("contar as alterações do cache", conexao, e, inicio);
    }
    // The result is captured by value, since this job's local variables may be gone when the
    // interface thread runs the call.
    NaThreadDaInterface(self, [this, pendentes, erro] { LimparCacheContado(pendentes, erro); });
  });
}

void TfrmPrincipal::LimparCacheContado(qint64 pendentes, const QString& erro) {
  // The error is tested first: after a failed count pendentes is still 0 and would be reported as
  // an empty cache.
  if (!erro.isEmpty()) {
    dialogs_->MostrarErro(erro);
    return;
  }
  if (pendentes == 0) {
    dialogs_->MostrarInformacao("O cache do replicador está vazio: não há alterações a apagar.");
    return;
  }
  // One change needs the singular wording. Larger counts are grouped the Brazilian way, so 1234
  // reads 1.234.
  const QString perda =
      pendentes == 1
          ? QString(
                "a alteração ainda não entregue aos bancos de destino: ela não será mais "
                "replicada")
          : "as " + QLocale(QLocale::Portuguese, QLocale::Brazil).toString(pendentes) +
                " alterações ainda não entregues aos bancos de destino: elas não serão mais "
                "replicadas";
  AcaoConfirmada("Limpar Cache Replicador",
                 "Limpar Cache Replicador apaga do banco do replicador " + perda +
                     " e os bancos podem ficar diferentes.",
                 [this] { return FDOrvaneReplicator1_->ClearReplicateBank(); });
}

// Returns true or throws, never false: a cancelled prompt and an invalid number raise the same
// Error. The callers ignore the result and rely on the exception to stop them, so they must stay
// inside ComErroEmCaixa.
bool TfrmPrincipal::PedirIdDoBanco(int& id) {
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
    // table can be captured by reference because BackupConfirmado calls the function, if at all,
    // before it returns.
    BackupConfirmado(
        "Backup Table", "a tabela " + table + " do banco " + QString::number(id),
        [this, id, &table] { return FDOrvaneReplicator1_->BackupTable(table.toStdString(), id); });
  });
}

void TfrmPrincipal::tsConfigShow() {
  // While the settings are incomplete the page only repeats the guidance, and no register is
  // opened.
  if (!orientacao_.isEmpty()) {
    dialogs_->MostrarInformacao(orientacao_.join("\n\n"));
    return;
  }
  // Both pages need both registers: the script page's list of receivers reads BANCOS.
  AbrirRegistros();
}

void TfrmPrincipal::tsScriptsShow() { tsConfigShow(); }

}  // namespace replicador::console
