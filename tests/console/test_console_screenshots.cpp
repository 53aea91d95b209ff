// The console under a real X server (xvfb-run, with a tray host when one runs) over a small
// replication group: one cycle, the register pages, and the first start without settings. With
// REPLICADOR_SCREENSHOT_DIR set the pages are saved there as PNG files (docs/ holds the
// README's copies).
#include <QDir>
#include <QGuiApplication>
#include <QtTest>
#include <fstream>

#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "console_test_support.h"
#include "controller/controller_metadata.h"
#include "frm_principal.h"
#include "model/model_log.h"
#include "replication_fixture.h"

using namespace replicador;
using namespace replicador::console;
using replicador::console::test::TScriptedDialogs;
using replicador::test::ReplicationFixture;

class ConsoleScreenshotTest : public QObject {
  Q_OBJECT

  static void Salvar(TfrmPrincipal& w, QWidget* page, const char* file) {
    w.PageControl1->setCurrentWidget(page);
    QTest::qWait(200);
    const QString dir = qEnvironmentVariable("REPLICADOR_SCREENSHOT_DIR");
    const QPixmap shot = w.grab();
    QVERIFY(!shot.isNull());
    if (!dir.isEmpty()) QVERIFY(shot.save(QDir(dir).filePath(file)));
  }

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() == "offscreen") QSKIP("needs an X server (xvfb-run)");
    qInfo() << "notification area:" << QSystemTrayIcon::isSystemTrayAvailable();
  }
  void cleanupTestCase() { FlushLog(); }

  void pagesOfAWorkingGroup() {
    ReplicationFixture f;
    f.AddNode({"Matriz", 1, 1});
    f.AddNode({"Filial Centro", 2, 2});
    f.AddNode({"Filial Norte", 3, 3});
    // A branch whose server is down: the pane says why after its "FORA DA REDE" line.
    f.RegisterRow({"Filial Sul", 4, 4}, "sul.fdb", "1");
    f.CreateTable(
        "CREATE TABLE PRODUTO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), "
        "PRECO NUMERIC(12,2))",
        "PRODUTO", {"ID"});
    // More changes than one cycle collects, so the chart still has something to show.
    replicador::test::RunSql(f.node(0),
                             "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 260) DO "
                             "BEGIN INSERT INTO PRODUTO VALUES (:I, 'Produto ' || :I, :I * 1.5); "
                             "I = I + 1; END END");
    const TTipsConexao& r = f.replicator();
    // The register of scripts comes with the replicator's full structure.
    TControllerMetadata::New(r)->createReplicationBank("");
    replicador::test::RunSql(
        f.replicator(),
        "INSERT INTO SCRIPTS (DESCRICAO, IDRECEIVER, SCRIPT, STATUS, \"DATA\", HORA) VALUES "
        "('Reajuste de preços da filial', 2, 'UPDATE PRODUTO SET PRECO = PRECO * 1.05;', 1, "
        "'2026-12-20', '06:00:00')");
    replicador::console::test::EscreverIniDoReplicador(f.folder(), r, "INTERVAL=5\nLIMIT=100\n");
    SetProgramFolder(f.folder());

    auto dialogs = std::make_shared<TScriptedDialogs>();
    TfrmPrincipal w(dialogs);
    // In the tray from the start when the desktop has one.
    QCOMPARE(w.TrayIcon1->isVisible(), QSystemTrayIcon::isSystemTrayAvailable());
    w.resize(1024, 700);
    w.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.Action1Execute();
    w.ckServidorPai->setChecked(false);
    w.btnStartClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->toPlainText().contains(QString(66, '-')), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(w.CiclosEmAndamento(), 0, 60000);
    QVERIFY(w.Chart1->QuantidadeDeBarras() >= 2);
    QVERIFY(w.lblAgenda->text().contains("LIGADO: próximo ciclo às"));
    w.tsConfigShow();
    QTRY_VERIFY_WITH_TIMEOUT(w.ScriptsTable().Aberta(), 15000);
    QCOMPARE(w.BancosTable().Modelo()->rowCount(), 4);
    QVERIFY(w.Memo1->toPlainText().contains("MOTIVO: conexão recusada"));
    QVERIFY(dialogs->erros.isEmpty());
    Salvar(w, w.tsReplicacao, "screenshot-replicacao.png");
    Salvar(w, w.tsConfig, "screenshot-configuracao.png");
    Salvar(w, w.tsScripts, "screenshot-scripts.png");
    // The smallest window the console is made for.
    w.resize(800, 600);
    Salvar(w, w.tsReplicacao, "screenshot-replicacao-800x600.png");
  }

  void firstStartWithoutSettings() {
    QTemporaryDir folder;
    SetProgramFolder(folder.path().toStdString());
    TfrmPrincipal w(std::make_shared<TScriptedDialogs>());
    QVERIFY(!w.lblOrientacao->isHidden());
    QVERIFY(!w.TrayIcon1->isVisible());  // the window stays up and says what to do
    w.resize(1024, 700);
    w.showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    Salvar(w, w.tsReplicacao, "screenshot-primeiro-inicio.png");
    w.close();
  }
};

QTEST_MAIN(ConsoleScreenshotTest)
#include "test_console_screenshots.moc"
