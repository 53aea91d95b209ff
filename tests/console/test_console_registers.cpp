// The registers BANCOS and SCRIPTS of the console against a real replicator database on the
// local Firebird server (scripts/firebird-start.sh).
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <future>

#include "bancos_form.h"
#include "bound_widgets.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "console_test_support.h"
#include "controller/controller_metadata.h"
#include "frm_principal.h"
#include "model/model_log.h"
#include "net/master_server.h"
#include "net_peers.h"
#include "replication_fixture.h"
#include "scripts_form.h"
#include "test_server.h"

using namespace replicador;
using namespace replicador::console;
using replicador::console::test::TScriptedDialogs;

class ConsoleRegistersTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<replicador::test::TempFolder> folder_;
  TTipsConexao replicator_;
  std::shared_ptr<TScriptedDialogs> dialogs_;
  std::unique_ptr<TfrmPrincipal> w_;

  std::string Scalar(const std::string& sql) {
    return replicador::test::QueryScalar(replicator_, sql);
  }
  static void Digitar(QWidget* field, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(field)) edit->clear();
    QTest::keyClicks(field, text);
  }

 private slots:
  void init() {
    folder_ = std::make_unique<replicador::test::TempFolder>();
    SetProgramFolder(folder_->path());
    replicator_ = replicador::test::ServerTips(folder_->File("replicador.fdb"), 0, "Local");
    replicador::test::CreateDatabase(replicator_);
    TControllerMetadata::New(replicator_)->createReplicationBank("");
    replicador::console::test::EscreverIniDoReplicador(folder_->path(), replicator_);
    dialogs_ = std::make_shared<TScriptedDialogs>();
    w_ = std::make_unique<TfrmPrincipal>(dialogs_);
    w_->Action1Execute();  // administration controls shown
  }
  void cleanup() {
    w_.reset();
    FlushLog();
    folder_.reset();
  }

  // Waits for the register's answer from the database.
  static void Aguardar(TRegisterBinding& r) { QTRY_VERIFY_WITH_TIMEOUT(!r.Ocupada(), 15000); }

  void rowPostedInBancosReachesTheDatabase() {
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (DESCRICAO, SENHA) VALUES ('Matriz', 'oculta')");
    w_->PageControl1->setCurrentWidget(w_->tsConfig);
    QTRY_VERIFY_WITH_TIMEOUT(w_->ScriptsTable().Aberta(), 15000);
    QVERIFY(w_->BancosTable().Aberta());
    TBancosForm& form = w_->FormBancos();
    auto* senha = qobject_cast<QLineEdit*>(form.Campo("SENHA"));
    QCOMPARE(senha->echoMode(), QLineEdit::Password);
    QCOMPARE(senha->displayText(), QString("******"));

    TRegisterBinding& bancos = w_->BancosTable();
    bancos.Inserir();
    Digitar(form.Campo("DESCRICAO"), "Filial Norte");
    Digitar(form.Campo("HOST"), "10.0.0.7");
    Digitar(form.Campo("PORT"), "3050");
    Digitar(form.Campo("PRIORIDADE"), "2");
    QTest::mouseClick(form.Campo("ENVIAR"), Qt::LeftButton);
    QVERIFY(bancos.Gravar());
    Aguardar(bancos);
    QVERIFY2(dialogs_->erros.isEmpty(), qPrintable(dialogs_->erros.join("; ")));
    QVERIFY(bancos.estado() == TRegisterBinding::Estado::Navegando);
    QCOMPARE(Scalar("SELECT HOST || '/' || PORT || '/' || ENVIAR || '/' || RECEBER || '/' || "
                    "PRIORIDADE FROM BANCOS WHERE DESCRICAO = 'Filial Norte'"),
             std::string("10.0.0.7/3050/1/0/2"));
    // The form stays on the row just posted, with the key the database gave it.
    const std::string id = Scalar("SELECT ID FROM BANCOS WHERE DESCRICAO = 'Filial Norte'");
    QCOMPARE(bancos.Modelo()->index(bancos.Linha(), bancos.Coluna("ID")).data().toString(),
             QString::fromStdString(id));

    // Unticking stores 0; moving to another row posts the change, then moves.
    QTest::mouseClick(form.Campo("ENVIAR"), Qt::LeftButton);
    bancos.IrPara(0);
    Aguardar(bancos);
    QCOMPARE(bancos.Linha(), 0);
    QCOMPARE(Scalar("SELECT ENVIAR FROM BANCOS WHERE DESCRICAO = 'Filial Norte'"),
             std::string("0"));

    // Deleting asks first; "Não" keeps the row, "Sim" deletes it by its key.
    bancos.Ultimo();
    dialogs_->confirmacoes = {false, true};
    bancos.Excluir();
    QVERIFY(!bancos.Ocupada());
    bancos.Excluir();
    Aguardar(bancos);
    QCOMPARE(dialogs_->confirmacoesPedidas.size(), 2);
    QCOMPARE(Scalar("SELECT LIST(DESCRICAO) FROM BANCOS"), std::string("Matriz"));
    QCOMPARE(bancos.Modelo()->rowCount(), 1);
  }

  // Values out of their column's format are refused before the database sees them, with a
  // message naming the format; the row stays in edit mode with what was typed.
  void badInputIsRefusedAndTheRowStaysInEditMode() {
    w_->tsConfigShow();
    TRegisterBinding& bancos = w_->BancosTable();
    QTRY_VERIFY_WITH_TIMEOUT(bancos.Aberta(), 15000);
    bancos.Inserir();
    Digitar(w_->FormBancos().Campo("DESCRICAO"), "Loja");
    Digitar(w_->FormBancos().Campo("PORT"), "305O");
    QVERIFY(!bancos.Gravar());
    Digitar(w_->FormBancos().Campo("PORT"), "3050");
    Digitar(w_->FormBancos().Campo("PRIORIDADE"), "99999");
    QVERIFY(!bancos.Gravar());
    QCOMPARE(dialogs_->erros.size(), 2);
    QVERIFY(dialogs_->erros[0].contains("PORT") && dialogs_->erros[0].contains("1 a 65535"));
    QVERIFY(dialogs_->erros[1].contains("PRIORIDADE") && dialogs_->erros[1].contains("32767"));
    QVERIFY(bancos.estado() == TRegisterBinding::Estado::Inserindo);
    QCOMPARE(qobject_cast<QLineEdit*>(w_->FormBancos().Campo("PRIORIDADE"))->text(),
             QString("99999"));
    QCOMPARE(Scalar("SELECT COUNT(*) FROM BANCOS"), std::string("0"));

    // One the database itself refuses (too long for VARCHAR(60) under another name) comes
    // back in the error box, the row still in edit mode; corrected, it goes through.
    Digitar(w_->FormBancos().Campo("PRIORIDADE"), "1");
    replicador::test::RunSql(
        replicator_, "ALTER TABLE BANCOS ADD CONSTRAINT CK_DESC CHECK (DESCRICAO <> 'Loja')");
    QVERIFY(bancos.Gravar());
    Aguardar(bancos);
    QCOMPARE(dialogs_->erros.size(), 3);
    QVERIFY(bancos.estado() == TRegisterBinding::Estado::Inserindo);
    Digitar(w_->FormBancos().Campo("DESCRICAO"), "Corrigida");
    QVERIFY(bancos.Gravar());
    Aguardar(bancos);
    QCOMPARE(Scalar("SELECT DESCRICAO || '/' || PORT || '/' || PRIORIDADE FROM BANCOS"),
             std::string("Corrigida/3050/1"));
  }

  void scriptRowGetsItsKeyAndReceiverFromTheDatabase() {
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (ID, DESCRICAO) VALUES (5, 'Loja 5')");
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (ID, DESCRICAO) VALUES (6, 'Loja 6')");
    replicador::test::RunSql(
        replicator_, "INSERT INTO SCRIPTS (DESCRICAO, IDRECEIVER, STATUS) VALUES ('Antigo', 5, 0)");
    // Showing Scripts first opens BANCOS as well.
    w_->PageControl1->setCurrentWidget(w_->tsScripts);
    QTRY_VERIFY_WITH_TIMEOUT(w_->ScriptsTable().Aberta(), 15000);
    QVERIFY(w_->BancosTable().Aberta());
    TScriptsForm& form = w_->FormScripts();
    QComboBox* receiver = form.Receiver();
    QCOMPARE(receiver->count(), 2);
    QCOMPARE(receiver->itemText(1), QString("Loja 6"));

    TRegisterBinding& scripts = w_->ScriptsTable();
    scripts.Inserir();
    Digitar(form.Campo("DESCRICAO"), "Ajuste");
    qobject_cast<QLineEdit*>(form.Campo("DESCRICAO"))->setText("Ajuste de preços");
    receiver->setCurrentIndex(1);
    emit receiver->activated(1);
    QTest::keyClicks(form.Campo("SCRIPT"), "UPDATE PRODUTO SET PRECO = 1;");
    QTest::mouseClick(form.Campo("STATUS"), Qt::LeftButton);
    Digitar(form.Campo("DATA"), "05/03/2024");
    Digitar(form.Campo("HORA"), "14:07:09");
    QVERIFY2(scripts.Gravar(), qPrintable(dialogs_->erros.join("; ")));
    Aguardar(scripts);
    QVERIFY2(dialogs_->erros.isEmpty(), qPrintable(dialogs_->erros.join("; ")));
    const std::string nova = " FROM SCRIPTS WHERE DESCRICAO = 'Ajuste de preços'";
    QCOMPARE(Scalar("SELECT CHAR_LENGTH(GUUID) || '/' || IDRECEIVER || '/' || STATUS || '/' || "
                    "DATA || '/' || HORA" +
                    nova),
             std::string("32/6/1/2024-03-05/14:07:09.0000"));
    QCOMPARE(Scalar("SELECT SCRIPT" + nova), std::string("UPDATE PRODUTO SET PRECO = 1;"));
    // The form stays on the new row (the keys are random, so it need not be the last), and the
    // grid shows its date in the form the field takes.
    QCOMPARE(scripts.Modelo()->rowCount(), 2);
    const int row = scripts.Linha();
    QCOMPARE(scripts.Modelo()->index(row, scripts.Coluna("GUUID")).data().toString(),
             QString::fromStdString(Scalar("SELECT GUUID" + nova)));
    QCOMPARE(scripts.Modelo()->index(row, scripts.Coluna("DATA")).data().toString(),
             QString("05/03/2024"));
    QCOMPARE(qobject_cast<QLineEdit*>(form.Campo("DATA"))->text(), QString("05/03/2024"));
  }

  // In a grid Ctrl+A selects its rows and Ctrl+C copies them; the pages stay shown.
  void ctrlAInAGridSelectsItsRows() {
    for (const char* loja : {"Loja 1", "Loja 2", "Loja 3"})
      replicador::test::RunSql(replicator_, std::string("INSERT INTO BANCOS (DESCRICAO, HOST) "
                                                        "VALUES ('") +
                                                loja + "', 'h')");
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    w_->PageControl1->setCurrentWidget(w_->tsConfig);
    QTRY_VERIFY_WITH_TIMEOUT(w_->ScriptsTable().Aberta(), 15000);
    for (QToolButton* button : w_->tsConfig->findChildren<QToolButton*>())
      if (button->text() == "+" || button->text() == "▲") QVERIFY(button->isEnabled());
    auto* grid = w_->tsConfig->findChild<QTableView*>("DBGrid1");
    grid->setFocus();
    QTest::keyClick(grid, Qt::Key_A, Qt::ControlModifier);
    QVERIFY(w_->PageControl1->isTabVisible(w_->PageControl1->indexOf(w_->tsConfig)));
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 3);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QGuiApplication::clipboard()->text().split('\n');
    QCOMPARE(copied.size(), 3);
    QVERIFY2(copied[1].contains("Loja 2") && copied[1].count('\t') == 3, qPrintable(copied[1]));
    // The form still follows a click on one row.
    QTest::mouseClick(
        grid->viewport(), Qt::LeftButton, {},
        grid->visualRect(grid->model()->index(2, w_->BancosTable().Coluna("DESCRICAO"))).center());
    QCOMPARE(w_->BancosTable().Linha(), 2);
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 1);
  }

  // One receiver off the network and 50 changes collected into the cache: once the cycle ends
  // the chart shows them in the cache and none left at the sender, the tooltip names the store,
  // and "Limpar Cache Replicador" asks about those 50.
  void finishedCycleLeavesTheChartAsThingsStand() {
    replicador::test::ReplicationFixture f;
    f.AddNode({"Matriz", 1, 1});
    f.AddNode({"Filial", 2, 2});
    f.RegisterRow({"Loja Sul", 3, 3}, "sul.fdb", "1");
    f.CreateTable("CREATE TABLE PRODUTO (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60))",
                  "PRODUTO", {"ID"});
    replicador::test::RunSql(f.node(0),
                             "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 50) DO "
                             "BEGIN INSERT INTO PRODUTO VALUES (:I, 'Produto ' || :I); "
                             "I = I + 1; END END");
    replicador::console::test::EscreverIniDoReplicador(f.folder(), f.replicator(), "LIMIT=100\n");
    SetProgramFolder(f.folder());
    auto dialogs = std::make_shared<TScriptedDialogs>();
    TfrmPrincipal w(dialogs);
    w.ckServidorPai->setChecked(false);
    w.btnStartClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.Memo1->toPlainText().contains("FINALIZADO CICLO"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(w.CiclosEmAndamento(), 0, 30000);
    QCOMPARE(w.Chart1->Rotulo(0), QString("REPLICADOR"));
    QTRY_COMPARE_WITH_TIMEOUT(w.Chart1->Valor(0), 50.0, 15000);
    bool matriz = false;
    for (int i = 1; i < w.Chart1->QuantidadeDeBarras(); ++i) {
      QCOMPARE(w.Chart1->Valor(i), 0.0);
      matriz = matriz || w.Chart1->Rotulo(i) == "Matriz";
    }
    QVERIFY(matriz);
    QVERIFY2(w.TrayIcon1->toolTip().contains("\n1 banco fora da rede: LOJA SUL"),
             qPrintable(w.TrayIcon1->toolTip()));

    dialogs->confirmacoes = {false};
    w.LimparCacheReplicador1Click();
    QTRY_COMPARE_WITH_TIMEOUT(dialogs->confirmacoesPedidas.size(), 1, 15000);
    QVERIFY2(dialogs->confirmacoesPedidas[0].contains(
                 "apaga do banco do replicador as 50 alterações ainda não entregues"),
             qPrintable(dialogs->confirmacoesPedidas[0]));
    QVERIFY(dialogs->erros.isEmpty());
  }

  // A master server that accepts and never answers holds the tick for its own short time-out
  // only; one timed line names it and says the registered hosts were kept.
  void silentMasterServerDelaysTheCycleOnlyByItsTimeOut() {
    const replicador::test::SilentPeer master;
    const QString port = QString::number(master.port());
    std::ofstream(folder_->File("Replicador.Ini"), std::ios::app)
        << "MASTERSERVER1=" << CodificarValor("127.0.0.1") << "\nMASTERPORT=" << port.toStdString()
        << "\nMASTERTOKEN=" << CodificarValor("Dezenove-caracteres") << "\nMASTERTIMEOUT=1\n";
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (DESCRICAO, HOST, COD_SERVIDOR_ENTIDADE) "
                             "VALUES ('Filial', 'digitado', 1)");
    w_->Timer1Timer();
    QTRY_VERIFY_WITH_TIMEOUT(w_->Memo1->toPlainText().contains("VERIFICANDO CONEXÕES"), 15000);
    const QStringList lines = w_->Memo1->Linhas();
    QCOMPARE(lines[0], QString(kLinhaOutroServidor));
    const QString falha =
        "^\\d\\d:\\d\\d:\\d\\d - Não foi possível atualizar os hosts pelo "
        "servidor master: 127\\.0\\.0\\.1:" +
        port +
        " não respondeu em 1 s \\(.*\\); os hosts registrados em BANCOS "
        "foram mantidos\\.$";
    QVERIFY2(QRegularExpression(falha).match(lines[1]).hasMatch(), qPrintable(lines[1]));
    QVERIFY(lines[2].endsWith(" - VERIFICANDO CONEXÕES..."));
    QCOMPARE(QString::fromStdString(Scalar("SELECT HOST FROM BANCOS")), QString("digitado"));
    QTRY_COMPARE_WITH_TIMEOUT(w_->CiclosEmAndamento(), 0, 30000);
  }

  // The master-server refresh and the check run on one worker; a tick with the box ticked and
  // no master server configured goes straight to the cycle.
  // The cycle of an empty register cannot run: its outcome's failure reaches the tooltip.
  void tickWithoutMasterServerRunsTheCycle() {
    w_->Timer1Timer();
    // The cycle starts only once the check has answered: its end is waited for by its failure.
    const QString falha = "ERROR: É preciso pelo menos 2 bancos cadastrados para a replicação";
    QTRY_VERIFY_WITH_TIMEOUT(w_->UltimaFalha().endsWith(": " + falha), 30000);
    QCOMPARE(w_->CiclosEmAndamento(), 0);
    QVERIFY(w_->Memo1->toPlainText().contains("VERIFICANDO CONEXÕES"));
    QVERIFY(!w_->Memo1->toPlainText().contains("OffLine"));
    QVERIFY(dialogs_->erros.isEmpty());
    QVERIFY(w_->Memo1->toPlainText().contains(falha));
  }
};

QTEST_MAIN(ConsoleRegistersTest)
#include "test_console_registers.moc"
