// Start-up, settings file and closing of the main window.
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "component/component_settings.h"
#include "first_start.h"
#include "frm_principal.h"
#include "model/model_log.h"
#include "schedule_rules.h"
#include "ui_thread.h"

namespace replicador::console {

void TfrmPrincipal::FormCreate() {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  try {
    setWindowTitle(CaptionDaJanela());
    LerConfiguracao();
    // The pane is the operator's record of cycles; a metrics address in use goes to the log.
    metricas_ = ServirMetricas(config_->Metrics, GravarLog);
    ConfigurarConexao();
    const QPointer<QObject> self(this);
    FDOrvaneReplicator1_->Chart([self, this](const std::string& title, double value, bool clear) {
      const QString text = QString::fromStdString(title);
      NaThreadDaInterface(self,
                          [this, text, value, clear] { AtualizarGrafico(text, value, clear); });
    });
    lblTempo->setText(TextoDoIntervalo(TrackBar1->value()));
    Action1Execute();
    if (!orientacao_.isEmpty()) {
      // Nothing can run until the file is set up: the window stays up and says how.
      for (const QString& line : orientacao_) AdicionarLinhaComHora(" - " + line);
      lblOrientacao->setText(orientacao_.join("\n"));
      lblOrientacao->show();
    } else {
      MinimizarParaBandeja();
    }
  } catch (const std::exception&) {
    AdicionarLinhaComHora(kBancoOffLine);
  }
  AtualizarEstado();
}

void TfrmPrincipal::LerConfiguracao() {
  const std::string arquivo = ProgramFile(kArquivoConfiguracao);
  TConfiguracao config;
  try {
    config = replicador::LerConfiguracao(arquivo);
    senha_no_ini_ = IniFile::Load(arquivo).ValueExists(kSecaoConfiguracao, "PASSWORD");
  } catch (const std::exception&) {
    // An unreadable settings file counts as a missing one: every key takes its default.
  }
  orientacao_ = OrientacaoDeConfiguracao(arquivo);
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
  const std::string arquivo = ProgramFile(kArquivoConfiguracao);
  IniFile ini = IniFile::Load(arquivo);
  replicador::GravarConfiguracao(config, ini);
  // A password that came from the environment or a built-in default stays out of the file.
  if (!senha_no_ini_) ini.EraseKey(kSecaoConfiguracao, "PASSWORD");
  ini.Save(arquivo);
}

void TfrmPrincipal::ConfigurarConexao() {
  TTipsConexao tips = FDOrvaneReplicator1_->Replicador();
  tips.Descrition = "Local";
  store_.Configurar(tips);
}

void TfrmPrincipal::closeEvent(QCloseEvent* event) {
  try {
    GravarConfiguracao();
  } catch (const std::exception& e) {
    dialogs_->MostrarErro(QString::fromStdString(e.what()));
  }
  // The close button must not end replication by accident: with a notification area the window
  // goes there and replication goes on, without one the close asks as "Sair" does. Nothing
  // replicates while the settings file is unusable, so that window just closes.
  if (!encerrando_ && orientacao_.isEmpty()) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      event->ignore();
      MinimizarParaBandeja();
      AdicionarLinhaComHora(kJanelaFechada);
      TrayIcon1->showMessage("Replicator Tarvomi", kJanelaFechadaNaBandeja);
      return;
    }
    if (!SaidaConfirmada()) {
      event->ignore();
      return;
    }
  }
  TrayIcon1->hide();
  event->accept();
  QCoreApplication::quit();
}

void TfrmPrincipal::Encerrar() {
  encerrando_ = true;
  close();
}

void TfrmPrincipal::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && isVisible())
    QMetaObject::invokeMethod(this, &TfrmPrincipal::MinimizarParaBandeja, Qt::QueuedConnection);
}

}  // namespace replicador::console
