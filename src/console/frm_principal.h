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

#include "common/replicador_settings.h"
#include "component/fdorvane_replicator.h"
#include "message_pane.h"
#include "operator_dialogs.h"
#include "pending_chart.h"
#include "register_binding.h"
#include "replicador_connection.h"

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
  TReplicadorConnection& ReplicadorConnection() { return ReplicadorConnection_; }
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
  // The library that computes the verification password (setting PAVORILLIB).
  QString BibliotecaSenha() const;
  // The master-server refresh before a cycle (Timer1Timer, Start): opens the register of
  // databases (an error reaches the caller) and asks the master server about every row.
  void AtualizarAcessosEntidades();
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
  bool PedirIdDoBanco(int& id);
  // Runs a handler step and shows an Error it raises in the error box.
  void ComErroEmCaixa(const std::function<void()>& step);

  IOperatorDialogsPtr dialogs_;
  std::unique_ptr<TFDOrvaneReplicator> FDOrvaneReplicator1_;
  // Shared with the error-mail callback, which may still run on a worker after the window.
  std::shared_ptr<TConfiguracao> config_;
  TReplicadorConnection ReplicadorConnection_;
  TRegisterBinding* BancosTable_;
  TRegisterBinding* ScriptsTable_;
  TBancosForm* bancos_form_ = nullptr;
  TScriptsForm* scripts_form_ = nullptr;
  bool atualizando_acessos_ = false;
  bool acoes_visiveis_ = true;
};

// The error mail of a cycle: sent on the worker that reports the error, with the settings read
// at start-up; a failure reaches that worker's controller.
void FDOrvaneReplicator1EmailErro(const TConfiguracao& config, const std::string& text);

// "Replicator Tarvomi" and the program's version.
QString CaptionDaJanela();

}  // namespace replicador::console
