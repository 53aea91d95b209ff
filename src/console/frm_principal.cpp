/*
 * Builds the main window and connects it to the replicator component. Construction has a fixed
 * order: the controls, then the component whose callbacks write to them, then FormCreate, which
 * can rely on both. Log lines and interface steps go through NaThreadDaInterface before they touch
 * a control, while error mail needs only the shared config_. Both registers use the same store and
 * dialogs; they are created before the forms bound to them.
 */
#include "frm_principal.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>
#include <QVBoxLayout>

#include "bancos_form.h"
#include "component/versao_aplicacao.h"
#include "header_picture.h"
#include "net/email_erro.h"
#include "schedule_rules.h"
#include "scripts_form.h"
#include "ui_thread.h"

namespace replicador::console {

void FDOrvaneReplicator1EmailErro(const TConfiguracao& config, const std::string& text) {
  EnviarEmailErro(EmailErroConfig(config), text);
}

QString CaptionDaJanela() {
  return "Replicator Tarvomi " + QString::fromStdString(VersaoAplicacao());
}

// dialogs_ and config_ are set before the body runs, because CriarControles hands the dialogs to
// the registers and the mail callback copies the config_ pointer.
TfrmPrincipal::TfrmPrincipal(IOperatorDialogsPtr dialogs, QWidget* parent)
    : QMainWindow(parent),
      dialogs_(dialogs ? std::move(dialogs) : NewQtDialogs(this)),
      config_(std::make_shared<TConfiguracao>()) {
  dtInicial = QDateTime::currentDateTime();
  CriarControles();

  // The component's callbacks arrive on its workers: the lines and bars are handed to this
  // thread with the time of the call, the mail is sent right there on the worker.
  FDOrvaneReplicator1_ = std::make_unique<TFDOrvaneReplicator>();
  // A QPointer turns null when the window is destroyed, which the raw this in the callbacks cannot
  // show; it therefore goes along with each step handed over.
  const QPointer<QObject> self(this);
  FDOrvaneReplicator1_->Log([self, this](const std::string& text) {
    const QString message = QString::fromStdString(text);
    const QString line = LinhaDeMensagem(QDateTime::currentDateTime(), message);
    NaThreadDaInterface(self, [this, line] { Memo1->AdicionarLinha(line); });
  });
  // Captures a copy of the shared pointer and not this: the settings object stays alive as long as
  // the callback does, and values written into it later are the ones used.
  FDOrvaneReplicator1_->EmailErro(
      [config = config_](const std::string& text) { FDOrvaneReplicator1EmailErro(*config, text); });
  FDOrvaneReplicator1_->UiDispatcher(
      [self](std::function<void()> step) { NaThreadDaInterface(self, std::move(step)); });

  FormCreate();
}

TfrmPrincipal::~TfrmPrincipal() {
  // The forms go before the registers they are bound to.
  delete centralWidget();
  // As children of the window the registers would be deleted only by the QObject base, after
  // members such as store_ and dialogs_ are gone. Deleting them here ends them while both still
  // exist, and also removes them from the child list, so they are not deleted twice.
  delete BancosTable_;
  delete ScriptsTable_;
}

void TfrmPrincipal::CriarControles() {
  setWindowIcon(IconeDoReplicador());
  setWindowTitle("Replicator Tarvomi");
  // Usable down to 1024 x 700 screens, with room for the register grids.
  setMinimumSize(800, 560);
  resize(1024, 700);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Image1 = new QLabel(central);
  Image1->setObjectName("Image1");
  Image1->setPixmap(CabecalhoProjetado());
  // The picture is stretched to fill the label, so its proportions change with the window's width
  // while the height stays at 70.
  Image1->setScaledContents(true);
  Image1->setFixedHeight(70);
  layout->addWidget(Image1);

  PageControl1 = new QTabWidget(central);
  tsReplicacao = new QWidget(PageControl1);
  tsConfig = new QWidget(PageControl1);
  tsScripts = new QWidget(PageControl1);
  PageControl1->addTab(tsReplicacao, "Replicação");
  PageControl1->addTab(tsConfig, "Configuração");
  PageControl1->addTab(tsScripts, "Scripts");
  layout->addWidget(PageControl1, 1);
  setCentralWidget(central);

  // Both registers must exist before the forms, which take them by reference; the scripts form
  // needs BANCOS as well as SCRIPTS.
  BancosTable_ = new TRegisterBinding("BANCOS", "ID", store_, dialogs_, this);
  ScriptsTable_ = new TRegisterBinding("SCRIPTS", "GUUID", store_, dialogs_, this);
  bancos_form_ = new TBancosForm(*BancosTable_, tsConfig);
  scripts_form_ = new TScriptsForm(*ScriptsTable_, *BancosTable_, tsScripts);
  (new QVBoxLayout(tsConfig))->addWidget(bancos_form_);
  (new QVBoxLayout(tsScripts))->addWidget(scripts_form_);
  connect(BancosTable_, &TRegisterBinding::Recarregada, this, [this] {
    if (!abrir_scripts_) return;
    // Cleared before opening, so one request opens SCRIPTS once: the next reload of BANCOS finds
    // false and returns.
    abrir_scripts_ = false;
    ScriptsTable_->Abrir();
  });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    // Comparing the page and not the index keeps this right if the tabs are reordered. The page
    // "Replicação" matches neither test, so going back to it calls nothing.
    QWidget* page = PageControl1->widget(index);
    if (page == tsConfig) tsConfigShow();
    if (page == tsScripts) tsScriptsShow();
  });

  CriarPaginaReplicacao();
  CriarMenus();
}

void TfrmPrincipal::CriarPaginaReplicacao() {
  auto* layout = new QVBoxLayout(tsReplicacao);
  lblOrientacao = new QLabel(tsReplicacao);
  lblOrientacao->setObjectName("lblOrientacao");
  lblOrientacao->setWordWrap(true);
  lblOrientacao->setStyleSheet(
      "QLabel { background: #fff4ce; border: 1px solid #d8b600; "
      "padding: 6px; }");
  lblOrientacao->hide();
  layout->addWidget(lblOrientacao);
  Memo1 = new TMessagePane(tsReplicacao);
  layout->addWidget(Memo1, 3);
  Chart1 = new TPendingChart(tsReplicacao);
  Chart1->setMinimumHeight(160);
  // The pane and the chart share the spare height 3 to 2.
  layout->addWidget(Chart1, 2);
  lblAgenda = new QLabel(tsReplicacao);
  lblAgenda->setObjectName("lblAgenda");
  // The wait on a silent database makes the line longer than a 1024-pixel window.
  lblAgenda->setWordWrap(true);
  layout->addWidget(lblAgenda);

  // Two rows, so that the interval keeps its room down to an 800-pixel window.
  auto* intervalo = new QHBoxLayout;
  intervalo->addWidget(new QLabel("Intervalo:", tsReplicacao));
  TrackBar1 = new QSlider(Qt::Horizontal, tsReplicacao);
  TrackBar1->setObjectName("TrackBar1");
  // The range comes first because setValue clamps to it. The value is set before valueChanged is
  // connected, so TrackBar1Change does not run for it; that is why lblTempo and Timer1 are given
  // kIntervaloProjetado separately, and the three must agree.
  TrackBar1->setRange(kIntervaloMinimo, kIntervaloMaximo);
  TrackBar1->setValue(kIntervaloProjetado);
  TrackBar1->setMinimumWidth(220);
  intervalo->addWidget(TrackBar1, 1);
  lblTempo = new QLabel(TextoDoIntervalo(kIntervaloProjetado), tsReplicacao);
  lblTempo->setObjectName("lblTempo");
  // Reserves the width of the text for the longest interval plus 8 pixels, so that the slider does
  // not shift as the text changes.
  lblTempo->setMinimumWidth(
      lblTempo->fontMetrics().horizontalAdvance(TextoDoIntervalo(kIntervaloMaximo)) + 8);
  intervalo->addWidget(lblTempo);
  layout->addLayout(intervalo);

  auto* bottom = new QHBoxLayout;
  ckServidorPai = new QCheckBox("Buscar informações de conexão do servidor master", tsReplicacao);
  ckServidorPai->setObjectName("ckServidorPai");
  ckServidorPai->setChecked(true);
  bottom->addWidget(ckServidorPai);
  bottom->addStretch();
  btAcao = new QPushButton("Ações", tsReplicacao);
  btnStart = new QPushButton("Start", tsReplicacao);
  btnStop = new QPushButton("Stop", tsReplicacao);
  bottom->addWidget(btAcao);
  bottom->addWidget(btnStart);
  bottom->addWidget(btnStop);
  layout->addLayout(bottom);

  Timer1 = new QTimer(this);
  Timer1->setInterval(IntervaloDoTimer(kIntervaloProjetado));
  // Timeouts are delivered by the event loop, so starting before the connect below loses no tick.
  Timer1->start();

  connect(Timer1, &QTimer::timeout, this, &TfrmPrincipal::Timer1Timer);
  connect(btnStart, &QPushButton::clicked, this, &TfrmPrincipal::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfrmPrincipal::btnStopClick);
  connect(btAcao, &QPushButton::clicked, this, &TfrmPrincipal::btAcaoClick);
  connect(TrackBar1, &QSlider::valueChanged, this, &TfrmPrincipal::TrackBar1Change);

  // A separate one-second timer, so the display is refreshed at the same pace whatever interval
  // the slider sets for Timer1.
  Pulso_ = new QTimer(this);
  Pulso_->setInterval(1000);
  connect(Pulso_, &QTimer::timeout, this, &TfrmPrincipal::Pulsar);
  Pulso_->start();
}

void TfrmPrincipal::CriarMenus() {
  PopupMenu1 = new QMenu(this);
  PopupMenu1->addAction("Criar Estrutura do Replicador", this,
                        &TfrmPrincipal::CriarEstruturadoReplicador1Click);
  PopupMenu1->addAction("Criar Estrutura de Replicação (Nós)", this,
                        &TfrmPrincipal::CriarEstruturadeReplicaoNs1Click);
  PopupMenu1->addAction("Remover Estrutura", this, &TfrmPrincipal::RemoverEstrutura2Click);
  PopupMenu1->addAction("Desabilitar Estrutura", this, &TfrmPrincipal::DesabilitarEstruturaClick);
  PopupMenu1->addAction("Habilitar Estrutura", this, &TfrmPrincipal::HabilitarEstruturaClick);
  PopupMenu1->addAction("Criar Multi Filial", this, &TfrmPrincipal::CriarMultiFilial2Click);
  QMenu* backup = PopupMenu1->addMenu("Backup");
  backup->addAction("Full", this, &TfrmPrincipal::Full1Click);
  backup->addAction("Table", this, &TfrmPrincipal::able1Click);
  PopupMenu1->addAction("Limpar Log", this, &TfrmPrincipal::LimparLog1Click);
  // Apart from the harmless "Limpar Log": this one throws away undelivered changes.
  PopupMenu1->addSeparator();
  PopupMenu1->addAction("Limpar Cache Replicador", this,
                        &TfrmPrincipal::LimparCacheReplicador1Click);

  PopupMenu2 = new QMenu(this);
  PopupMenu2->addAction("Abrir", this, &TfrmPrincipal::Abrir1Click);
  PopupMenu2->addSeparator();
  PopupMenu2->addAction("Sair", this, &TfrmPrincipal::Sair1Click);

  TrayIcon1 = new QSystemTrayIcon(IconeDoReplicador(), this);
  TrayIcon1->setToolTip("Replicator Tarvomi");
  // The tray icon does not take ownership of the menu; PopupMenu2 belongs to the window. The icon
  // itself stays invisible until it is shown.
  TrayIcon1->setContextMenu(PopupMenu2);

  Action1 = new QAction("Ações ocultas", this);
  Action1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  Action1->setShortcutContext(Qt::WindowShortcut);
  // The action is in no menu, so it must be added to the window for its shortcut to work; the
  // shortcut responds only while this window is active.
  addAction(Action1);
  connect(Action1, &QAction::triggered, this, &TfrmPrincipal::Action1Execute);
}

// Keeps an exception from leaving a slot and reaching Qt's event loop. The step is abandoned where
// it threw, and what it did before that stays done. Only errors raised during the call are caught,
// not those of an action still running on a worker.
void TfrmPrincipal::ComErroEmCaixa(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    dialogs_->MostrarErro(QString::fromStdString(e.what()));
  }
}

// The suffix brings its own separator, as kJanelaFechada does with its leading " - ". Writes to
// the pane directly, so it must be called on the interface thread.
void TfrmPrincipal::AdicionarLinhaComHora(const QString& suffix) {
  Memo1->AdicionarLinha(HoraDaLinha(QDateTime::currentDateTime()) + suffix);
}

}  // namespace replicador::console
