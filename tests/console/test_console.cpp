// The operator console on the offscreen platform: settings, single instance, schedule, pane,
// chart, hidden controls, verification password and the backup prompts. No server needed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <thread>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "console_test_support.h"
#include "frm_principal.h"
#include "schedule_rules.h"
#include "senha_verificacao.h"
#include "single_instance_lock.h"

using namespace replicador;
using namespace replicador::console;
using replicador::console::test::TScriptedDialogs;

class ConsoleTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  std::shared_ptr<TScriptedDialogs> dialogs_;

  QString Ini() const { return folder_.filePath("Replicador.Ini"); }
  void EscreverIni(const std::string& text) {
    std::ofstream(Ini().toStdString(), std::ios::binary) << text;
  }
  std::unique_ptr<TfrmPrincipal> NovaJanela() {
    dialogs_ = std::make_shared<TScriptedDialogs>();
    return std::make_unique<TfrmPrincipal>(dialogs_);
  }
  static std::string Ler(const IniFile& ini, const char* key) {
    return ini.Read("CONFIGURACAO", key).value_or("<missing>");
  }

 private slots:
  void init() {
    QVERIFY(folder_.isValid());
    SetProgramFolder(folder_.path().toStdString());
    QFile::remove(Ini());
  }

  void settingsAreReadDecodedAndWrittenBackEncoded() {
    EscreverIni(
        "[OUTRA]\nCHAVE=fica\n"
        "[CONFIGURACAO]\n"
        "INTERVAL=15\nFATOR=7\nLIMIT=33\nAPPLICATIONNAME=Rep.exe\n"
        "HOST=" +
        CodificarValor("dbhost") + "\nPASSWORD=" + CodificarValor("segredo") +
        "\nPATH=" + CodificarValor("/dados/rep.fdb") + "\nPORT=" + CodificarValor("3051") +
        "\nUSER=" + CodificarValor("OPERADOR") + "\nPROTOCOL=" + CodificarValor("FB") +
        "\nSEQUENCER=true\nINJECTBANKID=True\nVENDORLIB=/opt/fb/libfbclient.so\n"
        "MAILTO=" +
        CodificarValor("suporte@exemplo.com") + "\nCTP=" + CodificarValor("smtp-senha") +
        "\nAUTOSTART=False\n");
    auto w = NovaJanela();
    TFDOrvaneReplicator& c = w->FDOrvaneReplicator1();
    QCOMPARE(c.Host(), std::string("dbhost"));
    QCOMPARE(c.Password(), std::string("segredo"));
    QCOMPARE(c.Path(), std::string("/dados/rep.fdb"));
    QCOMPARE(c.Port(), std::string("3051"));
    QCOMPARE(c.User(), std::string("OPERADOR"));
    QCOMPARE(c.Factor(), 7);
    QCOMPARE(c.Limit(), 33);
    QCOMPARE(c.ApplicationName(), std::string("Rep.exe"));
    QCOMPARE(c.Sequencer(), false);  // only "True" is true
    QCOMPARE(c.InjectBankID(), true);
    QCOMPARE(c.VendorLib(), std::string("/opt/fb/libfbclient.so"));
    QCOMPARE(w->Configuracao().MailTo, std::string("suporte@exemplo.com"));
    QCOMPARE(w->TrackBar1->value(), 15);
    QVERIFY(!w->Timer1->isActive());  // AUTOSTART=False
    QCOMPARE(w->windowTitle(), CaptionDaJanela());
    QVERIFY(w->Memo1->Linhas().isEmpty());

    c.Host("outrohost");
    w->TrackBar1->setValue(20);
    w->close();
    const IniFile ini = IniFile::Load(Ini().toStdString());
    QCOMPARE(Ler(ini, "HOST"), CodificarValor("outrohost"));
    QCOMPARE(Ler(ini, "PASSWORD"), CodificarValor("segredo"));
    QCOMPARE(Ler(ini, "PATH"), CodificarValor("/dados/rep.fdb"));
    QCOMPARE(Ler(ini, "PORT"), CodificarValor("3051"));
    QCOMPARE(Ler(ini, "USER"), CodificarValor("OPERADOR"));
    QCOMPARE(Ler(ini, "PROTOCOL"), CodificarValor("FB"));
    QCOMPARE(Ler(ini, "INTERVAL"), std::string("20"));
    QCOMPARE(Ler(ini, "SEQUENCER"), std::string("False"));
    QCOMPARE(Ler(ini, "INJECTBANKID"), std::string("True"));
    // Maintained by hand: never written.
    QCOMPARE(Ler(ini, "MAILTO"), CodificarValor("suporte@exemplo.com"));
    QCOMPARE(Ler(ini, "CTP"), CodificarValor("smtp-senha"));
    QCOMPARE(Ler(ini, "AUTOSTART"), std::string("False"));
    QCOMPARE(ini.Read("OUTRA", "CHAVE").value_or(""), std::string("fica"));

    // A restart sees the same settings.
    auto again = NovaJanela();
    QCOMPARE(again->FDOrvaneReplicator1().Host(), std::string("outrohost"));
    QCOMPARE(again->TrackBar1->value(), 20);
  }

  void storedIntervalIsBroughtIntoTheSliderRange_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("position");
    QTest::newRow("designed") << "8" << 8;
    QTest::newRow("above") << "500" << 390;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("not a number") << "oito" << 1;
  }
  void storedIntervalIsBroughtIntoTheSliderRange() {
    QFETCH(QString, stored);
    QFETCH(int, position);
    EscreverIni("[CONFIGURACAO]\nINTERVAL=" + stored.toStdString() + "\n");
    auto w = NovaJanela();
    QCOMPARE(w->TrackBar1->value(), position);
    QCOMPARE(w->Timer1->interval(), position * 60000);
    QCOMPARE(w->lblTempo->text(), QString::number(position) + " minutos");
    QVERIFY(w->Timer1->isActive());  // AUTOSTART defaults to True
  }

  void sliderSetsTheTimerInterval() {
    auto w = NovaJanela();
    w->TrackBar1->setValue(390);
    QCOMPARE(w->Timer1->interval(), 23400000);
    QCOMPARE(w->lblTempo->text(), QString("390 minutos"));
    w->btnStopClick();
    QVERIFY(!w->Timer1->isActive());
    w->TrackBar1->setValue(8);  // a stopped schedule stays stopped
    QVERIFY(!w->Timer1->isActive());
    QCOMPARE(w->Timer1->interval(), 480000);
  }

  void secondInstanceIsRefusedAndResetAccepted() {
    const std::string dir = folder_.path().toStdString();
    TSingleInstanceLock first("#ReplicadorIniciado#", dir);
    QVERIFY(!first.AlreadyExisted());
    QCOMPARE(QString::fromStdString(TSingleInstanceLock::FileName("#ReplicadorIniciado#")),
             QString("_ReplicadorIniciado_.lock"));
    {
      TSingleInstanceLock second("#ReplicadorIniciado#", dir);
      QVERIFY(second.AlreadyExisted());
    }
    const char* lower[] = {"replicador", "reset"};
    const char* upper[] = {"replicador", "RESET"};
    const char* none[] = {"replicador"};
    const char* other[] = {"replicador", "RESETAR"};
    QVERIFY(PedeReset(2, lower));
    QVERIFY(PedeReset(2, upper));
    QVERIFY(!PedeReset(1, none));
    QVERIFY(!PedeReset(2, other));
  }

  void consoleStartedWithResetStillBlocksALaterStart() {
    const std::string dir = folder_.path().toStdString();
    auto first = std::make_unique<TSingleInstanceLock>("#ReplicadorIniciado#", dir);
    TSingleInstanceLock reset("#ReplicadorIniciado#", dir);  // runs beside the first
    first.reset();                                           // the first console ends
    TSingleInstanceLock later("#ReplicadorIniciado#", dir);
    QVERIFY(later.AlreadyExisted());
  }

  void lockOfACrashedConsoleIsFree() {
    const std::string dir = folder_.path().toStdString();
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      TSingleInstanceLock held("#ReplicadorIniciado#", dir);
      const char ok = held.AlreadyExisted() ? 'n' : 'y';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    char ok = 0;
    QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, 'y');
    QVERIFY(TSingleInstanceLock("#ReplicadorIniciado#", dir).AlreadyExisted());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    QVERIFY(!TSingleInstanceLock("#ReplicadorIniciado#", dir).AlreadyExisted());
    ::close(ready[0]);
    ::close(ready[1]);
  }

  void chartClearThenTwoValuesLeavesTwoBars() {
    auto w = NovaJanela();
    w->AtualizarGrafico("REPLICADOR", 4, false);
    w->AtualizarGrafico("", 0, true);
    w->AtualizarGrafico("REPLICADOR", 12, false);
    w->AtualizarGrafico("Filial 1", 3.5, false);
    QCOMPARE(w->Chart1->QuantidadeDeBarras(), 2);
    QCOMPARE(w->Chart1->Rotulo(0), QString("REPLICADOR"));
    QCOMPARE(w->Chart1->Valor(1), 3.5);
    QCOMPARE(w->Chart1->chart()->title(), QString("Cache de Registros Pendentes"));
  }

  void callbacksFromWorkersReachThePaneInTheirOrder() {
    auto w = NovaJanela();
    const TEvLog log = w->FDOrvaneReplicator1().Log();
    std::thread a([&] {
      for (int i = 0; i < 200; ++i) log("A" + std::to_string(i));
    });
    std::thread b([&] {
      for (int i = 0; i < 200; ++i) log("B" + std::to_string(i));
    });
    a.join();
    b.join();
    QTRY_COMPARE(w->Memo1->Linhas().size(), 400);
    int next_a = 0, next_b = 0;
    for (const QString& line : w->Memo1->Linhas()) {
      QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d - [AB]\\d+$").match(line).hasMatch(),
               qPrintable(line));
      const QString text = line.mid(11);
      if (text.startsWith('A')) QCOMPARE(text, "A" + QString::number(next_a++));
      if (text.startsWith('B')) QCOMPARE(text, "B" + QString::number(next_b++));
    }
  }

  void paneIsEmptiedAfterMoreThan24WholeHours() {
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7, 9));
    QVERIFY(!PeriodoDoPainelVencido(start, start.addSecs(24 * 3600 + 59 * 60)));
    QVERIFY(PeriodoDoPainelVencido(start, start.addSecs(25 * 3600)));
    QCOMPARE(LinhaDeMensagem(start, "X"), QString("14:07:09 - X"));
  }

  void ctrlATogglesTheHiddenControls() {
    auto w = NovaJanela();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const auto shown = [&] {
      return !w->btAcao->isHidden() && w->PageControl1->isTabVisible(1) &&
             w->PageControl1->isTabVisible(2);
    };
    const auto hidden = [&] {
      return w->btAcao->isHidden() && !w->PageControl1->isTabVisible(1) &&
             !w->PageControl1->isTabVisible(2);
    };
    QVERIFY(hidden());  // hidden from start-up
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(shown());
    QTest::keyClick(w.get(), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(hidden());
  }

  void verificationPasswordIgnoresLetterCase() {
    const QDate day(2024, 3, 5);
    const TSenhaVerificacao senha = ObterSenhaVerificacao(CALCULA_SENHA_LIB, day);
    QCOMPARE(senha.Senha, QString("Pv20240305"));
    QVERIFY(SenhaConfere("pV20240305", senha));
    QVERIFY(SenhaConfere("PV20240305", senha));
    QVERIFY(!SenhaConfere("Pv2024030", senha));
    QVERIFY(!SenhaConfere("", senha));

    const TSenhaVerificacao sem = ObterSenhaVerificacao(SEM_CALCULA_SENHA_LIB, day);
    QVERIFY(!sem.Calculada);
    QVERIFY(!SenhaConfere("", sem));
    QVERIFY(!SenhaConfere("Pv20240305", sem));

    try {
      ObterSenhaVerificacao("libnao-existe-pavoril.so", day);
      QFAIL("no error for a missing library");
    } catch (const std::exception& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QString("A Pavoril.dll não foi encontrada!"));
    }
  }

  void trayOpenAndExitAskForTheDaysPassword() {
    EscreverIni(std::string("[CONFIGURACAO]\nPAVORILLIB=") + CALCULA_SENHA_LIB + "\n");
    auto w = NovaJanela();
    const QString today = "pv" + QDate::currentDate().toString("yyyyMMdd");
    dialogs_->respostas = {{true, today}};
    QVERIFY(w->SenhaVerificacaoAceita());
    QCOMPARE(dialogs_->perguntas, QStringList{"Informe a senha de verificação."});
    dialogs_->respostas = {{true, "errada"}};
    QVERIFY(!w->SenhaVerificacaoAceita());
    dialogs_->respostas = {{false, today}};  // cancelled
    QVERIFY(!w->SenhaVerificacaoAceita());

    // "Sair" answered No asks no password and leaves the console running.
    dialogs_->perguntas.clear();
    dialogs_->confirmacoes = {false};
    w->Sair1Click();
    QVERIFY(dialogs_->perguntas.isEmpty());

    EscreverIni(std::string("[CONFIGURACAO]\nPAVORILLIB=") + SEM_CALCULA_SENHA_LIB + "\n");
    dialogs_->respostas = {{true, ""}};
    QVERIFY(!w->SenhaVerificacaoAceita());

    EscreverIni("[CONFIGURACAO]\nPAVORILLIB=libnao-existe-pavoril.so\n");
    dialogs_->respostas = {{true, today}};
    w->Abrir1Click();
    QCOMPARE(dialogs_->erros, QStringList{"A Pavoril.dll não foi encontrada!"});
  }

  void backupPromptsRejectBadAnswersAndLeaveTheScheduleOff() {
    auto w = NovaJanela();
    QVERIFY(w->Timer1->isActive());
    dialogs_->respostas = {{true, "12a"}};
    w->Full1Click();
    QCOMPARE(dialogs_->erros, QStringList{"O Id Informado é Inválido"});
    QCOMPARE(dialogs_->perguntas, QStringList{"Banco de Origem"});
    QVERIFY(!w->Timer1->isActive());

    w->Timer1->start();
    dialogs_->erros.clear();
    dialogs_->respostas = {{false, ""}};  // cancelled
    w->Full1Click();
    QCOMPARE(dialogs_->erros, QStringList{"O Id Informado é Inválido"});
    QVERIFY(!w->Timer1->isActive());

    dialogs_->erros.clear();
    dialogs_->perguntas.clear();
    dialogs_->respostas = {{true, "3"}, {true, ""}};
    w->able1Click();
    QCOMPARE(dialogs_->perguntas, (QStringList{"Banco de Origem", "Tabela"}));
    QCOMPARE(dialogs_->erros, QStringList{"É preciso informar uma tabela válida"});
  }

  void offlineReplicatorDatabaseGivesTheOfflineLine() {
    // A closed port: the register cannot be opened and no cycle starts.
    EscreverIni("[CONFIGURACAO]\nHOST=" + CodificarValor("127.0.0.1") + "\nPORT=" +
                CodificarValor("1") + "\nPATH=" + CodificarValor("/nao/existe.fdb") + "\n");
    auto w = NovaJanela();
    w->ckServidorPai->setChecked(false);
    w->Timer1Timer();
    const QStringList lines = w->Memo1->Linhas();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(" - VERIFICANDO CONEXÕES..."));
    QVERIFY(lines[1].endsWith(" ----- ATENÇÃO ----- Banco do Replicador está OffLine"));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ----- ").match(lines[1]).hasMatch());
  }
};

QTEST_MAIN(ConsoleTest)
#include "test_console.moc"
