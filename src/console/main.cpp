// Replicador: the operator console. One console runs per machine; the first argument RESET
// (any letter case) starts one beside a running console.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <memory>

#include "frm_principal.h"
#include "single_instance_lock.h"
#include "termination_signal.h"

namespace {

constexpr const char* kNomeDaTrava = "#ReplicadorIniciado#";

// Developer option: --screenshot DIR saves the three pages as PNG files and ends.
int SalvarTelas(replicador::console::TfrmPrincipal& window, const QString& folder) {
  window.showNormal();
  if (window.btAcao->isHidden()) window.Action1Execute();
  // One cycle first, so the pane and the chart show what an operator would see.
  window.ckServidorPai->setChecked(false);
  window.btnStartClick();
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 4000) QApplication::processEvents(QEventLoop::AllEvents, 100);
  const std::pair<QWidget*, const char*> pages[] = {
      {window.tsReplicacao, "screenshot-replicacao.png"},
      {window.tsConfig, "screenshot-configuracao.png"},
      {window.tsScripts, "screenshot-scripts.png"}};
  for (const auto& [page, file] : pages) {
    window.PageControl1->setCurrentWidget(page);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    if (!window.grab().save(QDir(folder).filePath(file))) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  // The window spends its life hidden in the tray; closing a box must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  const bool reset = replicador::console::PedeReset(argc, argv);
  // Held for the life of the process, never released explicitly.
  std::unique_ptr<replicador::console::TSingleInstanceLock> HMutex;
  try {
    HMutex = std::make_unique<replicador::console::TSingleInstanceLock>(kNomeDaTrava);
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, "Erro", QString::fromStdString(e.what()));
    return 1;
  }
  if (HMutex->AlreadyExisted() && !reset) {
    QMessageBox::information(nullptr, "Replicador", "O programa já está em execução.");
    return 0;
  }

  replicador::console::TfrmPrincipal window;
  // SIGTERM (and Ctrl+C) end the console as closing its window does, settings written; it is
  // also the way out when the verification library is missing.
  replicador::console::AoReceberSinalDeTermino(&window, [&window] { window.close(); });
  const QStringList args = QApplication::arguments();
  const qsizetype shot = args.indexOf("--screenshot");
  if (shot >= 0 && shot + 1 < args.size()) return SalvarTelas(window, args[shot + 1]);
  // Hidden in the tray after a good start; otherwise (no notification area, or the replicator
  // database offline) the window stays up.
  if (!window.TrayIcon1->isVisible()) window.show();
  return app.exec();
}
