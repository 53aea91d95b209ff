// The registers BANCOS and SCRIPTS of the console against a real replicator database on the
// local Firebird server (scripts/firebird-start.sh).
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>
#include <fstream>

#include "bancos_form.h"
#include "bound_widgets.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "console_test_support.h"
#include "controller/controller_metadata.h"
#include "frm_principal.h"
#include "model/model_log.h"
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
    TControllerMetadata::New("", replicator_.Database, "FB", "", replicator_.UserName,
                             replicator_.Password, "", replicator_.Server, replicator_.Port, "")
        ->createReplicationBank("");
    std::ofstream(folder_->File("Replicador.Ini"))
        << "[CONFIGURACAO]\nHOST=" << CodificarValor(replicator_.Server)
        << "\nPORT=" << CodificarValor(replicator_.Port)
        << "\nPATH=" << CodificarValor(replicator_.Database)
        << "\nUSER=" << CodificarValor(replicator_.UserName)
        << "\nPASSWORD=" << CodificarValor(replicator_.Password) << "\n";
    dialogs_ = std::make_shared<TScriptedDialogs>();
    w_ = std::make_unique<TfrmPrincipal>(dialogs_);
    w_->Action1Execute();  // administration controls shown
  }
  void cleanup() {
    w_.reset();
    FlushLog();
    folder_.reset();
  }

  void rowPostedInBancosReachesTheDatabase() {
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (DESCRICAO, SENHA) VALUES ('Matriz', 'oculta')");
    w_->PageControl1->setCurrentWidget(w_->tsConfig);
    QVERIFY(w_->BancosTable().Aberta());
    QVERIFY(w_->ScriptsTable().Aberta());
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
    QVERIFY(dialogs_->erros.isEmpty());
    QCOMPARE(Scalar("SELECT HOST || '/' || PORT || '/' || ENVIAR || '/' || RECEBER || '/' || "
                    "PRIORIDADE FROM BANCOS WHERE DESCRICAO = 'Filial Norte'"),
             std::string("10.0.0.7/3050/1/0/2"));
    QVERIFY(Scalar("SELECT ID FROM BANCOS WHERE DESCRICAO = 'Filial Norte'") != "");

    // Unticking stores 0; moving to another row posts the change.
    QTest::mouseClick(form.Campo("ENVIAR"), Qt::LeftButton);
    QVERIFY(bancos.IrPara(0));
    QCOMPARE(Scalar("SELECT ENVIAR FROM BANCOS WHERE DESCRICAO = 'Filial Norte'"),
             std::string("0"));
  }

  void rejectedValueIsShownAndTheRowStaysInEditMode() {
    w_->tsConfigShow();
    TRegisterBinding& bancos = w_->BancosTable();
    bancos.Inserir();
    Digitar(w_->FormBancos().Campo("DESCRICAO"), QString(61, 'x'));  // VARCHAR(60)
    QVERIFY(!bancos.Gravar());
    QCOMPARE(dialogs_->erros.size(), 1);
    QVERIFY(bancos.estado() == TRegisterBinding::Estado::Inserindo);
    Digitar(w_->FormBancos().Campo("DESCRICAO"), "Corrigida");
    QVERIFY(bancos.Gravar());
    QCOMPARE(Scalar("SELECT COUNT(*) FROM BANCOS"), std::string("1"));
  }

  void scriptRowGetsItsKeyAndReceiverFromTheDatabase() {
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (ID, DESCRICAO) VALUES (5, 'Loja 5')");
    replicador::test::RunSql(replicator_,
                             "INSERT INTO BANCOS (ID, DESCRICAO) VALUES (6, 'Loja 6')");
    // Showing Scripts first opens BANCOS as well.
    w_->PageControl1->setCurrentWidget(w_->tsScripts);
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
    Digitar(form.Campo("DATA"), "2024-03-05");
    Digitar(form.Campo("HORA"), "14:07:09");
    QVERIFY2(scripts.Gravar(), qPrintable(dialogs_->erros.join("; ")));
    QCOMPARE(Scalar("SELECT CHAR_LENGTH(GUUID) || '/' || IDRECEIVER || '/' || STATUS || '/' || "
                    "DATA || '/' || HORA FROM SCRIPTS"),
             std::string("32/6/1/2024-03-05/14:07:09.0000"));
    QCOMPARE(Scalar("SELECT SCRIPT FROM SCRIPTS"), std::string("UPDATE PRODUTO SET PRECO = 1;"));
    QCOMPARE(Scalar("SELECT DESCRICAO FROM SCRIPTS"), std::string("Ajuste de preços"));
    // The grid shows the posted row with the key the database gave it.
    QCOMPARE(scripts.Modelo()->rowCount(), 1);
    QCOMPARE(scripts.Modelo()->index(0, scripts.Coluna("GUUID")).data().toString().size(), 32);
  }
};

QTEST_MAIN(ConsoleRegistersTest)
#include "test_console_registers.moc"
