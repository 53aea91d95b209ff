// Start-up, settings file and closing of the main window.
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "common/program_folder.h"
#include "component/component_settings.h"
#include "frm_principal.h"
#include "schedule_rules.h"
#include "ui_thread.h"

namespace replicador::console {

void TfrmPrincipal::FormCreate() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  try {
    setWindowTitle(CaptionDaJanela());
    LerConfiguracao();
    ConfigurarConexao();
    const QPointer<QObject> self(this);
    FDOrvaneReplicator1_->Chart([self, this](const std::string& title, double value, bool clear) {
      const QString text = QString::fromStdString(title);
      NaThreadDaInterface(self,
                          [this, text, value, clear] { AtualizarGrafico(text, value, clear); });
    });
    lblTempo->setText(TextoDoIntervalo(TrackBar1->value()));
    Action1Execute();
    MinimizarParaBandeja();
  } catch (const std::exception&) {
    AdicionarLinhaComHora(kBancoOffLine);
  }
}

void TfrmPrincipal::LerConfiguracao() {
  TConfiguracao config;
  try {
    config = replicador::LerConfiguracao(ProgramFile(kArquivoConfiguracao));
  } catch (const std::exception&) {
    // An unreadable settings file counts as a missing one: every key takes its default.
  }
  *config_ = config;
  ConfigurarComponente(config, *FDOrvaneReplicator1_);
  // The slider brings the position into 1..390 and its change handler sets timer and label.
  TrackBar1->setValue(IntervaloValido(config.Interval));
  TrackBar1Change();
  if (!config.AutoStart) Timer1->stop();
  if (!config.Logo.empty() && QFile::exists(QString::fromStdString(config.Logo))) {
    const QPixmap logo(QString::fromStdString(config.Logo));
    if (!logo.isNull()) Image1->setPixmap(logo);
  }
}

void TfrmPrincipal::GravarConfiguracao() {
  TConfiguracao config = *config_;
  LerDoComponente(*FDOrvaneReplicator1_, config);
  config.Interval = TrackBar1->value();
  replicador::GravarConfiguracao(config, ProgramFile(kArquivoConfiguracao));
}

void TfrmPrincipal::ConfigurarConexao() {
  TParametrosConexao p;
  p.DriverID = "FB";
  p.Database = QString::fromStdString(FDOrvaneReplicator1_->Path());
  p.Server = QString::fromStdString(FDOrvaneReplicator1_->Host());
  p.Port = QString::fromStdString(FDOrvaneReplicator1_->Port());
  p.UserName = QString::fromStdString(FDOrvaneReplicator1_->User());
  p.Password = QString::fromStdString(FDOrvaneReplicator1_->Password());
  p.RoleName = QString::fromStdString(FDOrvaneReplicator1_->RoleName());
  ReplicadorConnection_.Configurar(p);
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
  try {
    GravarConfiguracao();
  } catch (const std::exception& e) {
    dialogs_->MostrarErro(QString::fromStdString(e.what()));
  }
  TrayIcon1->hide();
  event->accept();
  QCoreApplication::quit();
}

void TfrmPrincipal::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
    QMetaObject::invokeMethod(this, &TfrmPrincipal::MinimizarParaBandeja, Qt::QueuedConnection);
}

}  // namespace replicador::console
