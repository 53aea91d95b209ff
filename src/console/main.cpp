// Replicador: the operator console. One console runs per machine; the first argument RESET
// (any letter case) starts one beside a running console.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "frm_principal.h"
#include "model/model_log.h"
#include "single_instance_lock.h"
#include "termination_signal.h"

namespace {

constexpr const char* kNomeDaTrava = "#ReplicadorIniciado#";

// Developer option: --screenshot DIR saves the pages as PNG files and ends. With a usable
// settings file: one cycle first and the registers read, so the pages show what an operator
// would see; without one: the first-start guidance.
void Esperar(const std::function<bool()>& pronto, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (!pronto() && waited.elapsed() < ms)
    QApplication::processEvents(QEventLoop::AllEvents, 100);
}

int SalvarTelas(replicador::console::TfrmPrincipal& window, const QString& folder) {
  window.resize(1024, 700);
  window.showNormal();
  const auto salvar = [&](QWidget* page, const char* file) {
    window.PageControl1->setCurrentWidget(page);
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    return window.grab().save(QDir(folder).filePath(file));
  };
  if (!window.OrientacaoConfiguracao().isEmpty())
    return salvar(window.tsReplicacao, "screenshot-primeiro-inicio.png") ? 0 : 1;
  if (window.btAcao->isHidden()) window.Action1Execute();
  window.ckServidorPai->setChecked(false);
  window.btnStartClick();
  Esperar([&] { return window.Memo1->toPlainText().contains("----------"); }, 30000);
  Esperar([&] { return window.CiclosEmAndamento() == 0; }, 30000);
  window.tsConfigShow();
  Esperar([&] { return window.ScriptsTable().Aberta(); }, 15000);
  const std::pair<QWidget*, const char*> pages[] = {
      {window.tsReplicacao, "screenshot-replicacao.png"},
      {window.tsConfig, "screenshot-configuracao.png"},
      {window.tsScripts, "screenshot-scripts.png"}};
  for (const auto& [page, file] : pages)
    if (!salvar(page, file)) return 1;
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

  int rc = 0;
  {
    replicador::console::TfrmPrincipal window;
    // SIGTERM (and Ctrl+C) end the console as an accepted "Sair" does, settings written; it is
    // also the way out when the verification library is missing.
    replicador::console::AoReceberSinalDeTermino(&window, [&window] { window.Encerrar(); });
    const QStringList args = QApplication::arguments();
    const qsizetype shot = args.indexOf("--screenshot");
    if (shot >= 0 && shot + 1 < args.size()) {
      rc = SalvarTelas(window, args[shot + 1]);
    } else {
      // Hidden in the tray after a good start; otherwise (no notification area, an unusable
      // settings file) the window stays up.
      if (!window.TrayIcon1->isVisible()) window.show();
      rc = app.exec();
    }
  }
  replicador::FlushLog();
  std::fflush(nullptr);
  // Background actions are never waited for: one still talking to a server must not meet the
  // libraries' static destructors.
  std::quick_exit(rc);
}
