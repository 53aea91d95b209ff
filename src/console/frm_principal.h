#pragma once
#include <QAction>
#include <QCheckBox>
#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "common/replicador_settings.h"
#include "component/fdorvane_replicator.h"
#include "fora_da_rede.h"
#include "message_pane.h"
#include "metrics/metrics_server.h"
#include "operator_dialogs.h"
#include "pending_chart.h"
#include "register_binding.h"
#include "register_store.h"

namespace replicador::console {

class TBancosForm;
class TScriptsForm;

// The console's main window: the pages "Replicação", "Configuração" and "Scripts", the tray
// icon and the operator menu. It owns the one replicator component; every long operation
// runs on the component's workers, and their callbacks are handed to this thread before they
// touch a control.
class TfrmPrincipal : public QMainWindow {
  Q_OBJECT
 public:
  // Runs the start-up (FormCreate). Dialogs default to the platform's boxes.
  explicit TfrmPrincipal(IOperatorDialogsPtr dialogs = {}, QWidget* parent = nullptr);
  ~TfrmPrincipal() override;

  TFDOrvaneReplicator& FDOrvaneReplicator1() { return *FDOrvaneReplicator1_; }
  const TConfiguracao& Configuracao() const { return *config_; }
  TRegisterBinding& BancosTable() { return *BancosTable_; }
  TRegisterBinding& ScriptsTable() { return *ScriptsTable_; }
  TRegisterStore& RegisterStore() { return store_; }
  // Lines that tell the operator how to set up the settings file; empty when it is usable.
  const QStringList& OrientacaoConfiguracao() const { return orientacao_; }
  // The schedule line under the pane and the tray's tooltip, as last shown.
  QString TextoDaAgenda() const;
  QString UltimaFalha() const { return ultima_falha_; }
  // The databases the last cycle that ran could not reach.
  const QList<TBancoForaDaRede>& ForaDaRede() const { return fora_da_rede_; }
  TBancosForm& FormBancos() { return *bancos_form_; }
  TScriptsForm& FormScripts() { return *scripts_form_; }

  // Controls, named as the operator's documentation names them.
  QLabel* Image1;
  QTabWidget* PageControl1;
  QWidget* tsReplicacao;
  QWidget* tsConfig;
  QWidget* tsScripts;
  TMessagePane* Memo1;
  TPendingChart* Chart1;
  QSlider* TrackBar1;
  QLabel* lblTempo;
  QLabel* lblAgenda;      // schedule on/off and the time of the next cycle
  QLabel* lblOrientacao;  // shown while the settings file is not usable
  QCheckBox* ckServidorPai;
  QPushButton* btAcao;
  QPushButton* btnStart;
  QPushButton* btnStop;
  QTimer* Timer1;
  QSystemTrayIcon* TrayIcon1;
  QMenu* PopupMenu1;  // operator menu
  QMenu* PopupMenu2;  // tray menu
  QAction* Action1;   // hidden-actions toggle, Ctrl+A
  QDateTime dtInicial;

 public slots:
  // Schedule and status.
  void Timer1Timer();
  void btnStartClick();
  void btnStopClick();
  void TrackBar1Change();
  void FDOrvaneReplicator1Log(const QString& line);
  void AtualizarGrafico(const QString& title, double value, bool clear);
  void LimparLog1Click();
  // Operator actions.
  void btAcaoClick();
  void Action1Execute();
  void MinimizarParaBandeja();
  void Abrir1Click();
  void Sair1Click();
  void CriarEstruturadoReplicador1Click();
  void CriarEstruturadeReplicaoNs1Click();
  void RemoverEstrutura2Click();
  void DesabilitarEstruturaClick();
  void HabilitarEstruturaClick();
  void CriarMultiFilial2Click();
  void Full1Click();
  void able1Click();
  void LimparCacheReplicador1Click();
  // Registers.
  void tsConfigShow();
  void tsScriptsShow();

 public:
  // Asks for and checks the day's verification password; false also when cancelled.
  bool SenhaVerificacaoAceita();
  // Sim/Não to ending replication, then the day's password; true when both are given.
  bool SaidaConfirmada();
  // Ends the program as an accepted "Sair" does: settings written, nothing asked.
  void Encerrar();
  // The library that computes the verification password (setting PAVORILLIB).
  QString BibliotecaSenha() const;
  // Watches an action started from the console: an action that ends with an error shows it in
  // the pane and in the tray's tooltip, one whose outcome holds failures puts the last of them
  // in the tooltip; a cycle's end also looks whether the cache is empty.
  void AcompanharAcao(const QString& nome, TAcao acao, bool ciclo = false);
  // A failure the operator must see: kept for the tray's tooltip.
  void RegistrarFalha(const QString& texto);
  // Cycles started and not yet ended.
  int CiclosEmAndamento() const { return ciclos_em_andamento_; }
  // The pane's time for the line of a callback, taken when the callback was called.
  void AdicionarLinhaComHora(const QString& suffix);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void CriarControles();
  void CriarPaginaReplicacao();
  void CriarMenus();
  void FormCreate();
  void LerConfiguracao();
  void GravarConfiguracao();
  void ConfigurarConexao();
  void AbrirRegistros();
  // One cycle as a tick or Start asks for it: off this thread, the master-server refresh (when
  // ticked and a master server is configured), the check that the replicator database
  // answers, then the cycle; a failure becomes a pane line and the next tick tries again.
  void IniciarCiclo();
  void VerificacaoTerminada(const QString& erro, const QString& erro_master);
  // outcome: how the action ended, when it ran to an outcome.
  void AcaoTerminada(const QString& nome, const QString& erro,
                     const std::optional<TActionOutcome>& outcome, bool ciclo);
  void AtualizarEstado();
  void Pulsar();
  // Asks Sim/Não before an action that loses data (aviso says what is lost); on a yes starts
  // the action (on its worker) and watches it under nome, as AcompanharAcao does; true when
  // started.
  bool AcaoConfirmada(const QString& nome, const QString& aviso,
                      const std::function<TAcao()>& acao);
  // A backup from the database the operator names: asks Sim/Não with what is copied (origem),
  // then runs it.
  void BackupConfirmado(const QString& nome, const QString& origem,
                        const std::function<TAcao()>& acao);
  bool PedirIdDoBanco(int& id);
  // The question of "Limpar Cache Replicador" once the cache is counted (erro: it could not be).
  void LimparCacheContado(qint64 pendentes, const QString& erro);
  // Runs a handler step and shows an Error it raises in the error box.
  void ComErroEmCaixa(const std::function<void()>& step);

  IOperatorDialogsPtr dialogs_;
  std::unique_ptr<TFDOrvaneReplicator> FDOrvaneReplicator1_;
  std::unique_ptr<TMetricsServer> metricas_;  // the METRICS setting's /metrics, while it lives
  // Shared with the error-mail callback, which may still run on a worker after the window.
  std::shared_ptr<TConfiguracao> config_;
  TRegisterStore store_;
  TRegisterBinding* BancosTable_;
  TRegisterBinding* ScriptsTable_;
  TBancosForm* bancos_form_ = nullptr;
  TScriptsForm* scripts_form_ = nullptr;
  bool acoes_visiveis_ = true;
  QStringList orientacao_;
  bool senha_no_ini_ = false;   // PASSWORD was in the settings file: only then is it written
  bool abrir_scripts_ = false;  // SCRIPTS waits for BANCOS to be read
  bool verificando_ = false;    // a tick's check is under way
  bool encerrando_ = false;     // the close ends the program without asking
  int ciclos_em_andamento_ = 0;
  QString ultima_falha_;
  QList<TBancoForaDaRede> fora_da_rede_;
  QTimer* Pulso_ = nullptr;  // keeps the schedule line current and the pane alive
};

// The error mail of a cycle: sent on the worker that reports the error, with the settings read
// at start-up; a failure reaches that worker's controller.
void FDOrvaneReplicator1EmailErro(const TConfiguracao& config, const std::string& text);

// What the console says when its close button sends the window to the tray.
inline constexpr const char* kJanelaFechada =
    " - JANELA FECHADA: a replicação continua; para encerrar, use Sair no ícone da bandeja";
inline constexpr const char* kJanelaFechadaNaBandeja =
    "A janela foi fechada e a replicação continua. Para encerrar, use Sair neste ícone.";

// "Replicator Tarvomi" and the program's version.
QString CaptionDaJanela();

}  // namespace replicador::console
