// The operator console on the offscreen platform: settings, first start, single instance,
// schedule, pane, chart, hidden controls, verification password, confirmations, field checks,
// responsiveness. No server needed (unreachable and silent servers are made here).
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QHeaderView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <fstream>
#include <future>
#include <thread>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "common/sql_text.h"
#include "console_test_support.h"
#include "first_start.h"
#include "fora_da_rede.h"
#include "frm_principal.h"
#include "model/firebird/fb_watchdog.h"
#include "model/model_log.h"
#include "net_peers.h"
#include "pending_chart.h"
#include "register_columns.h"
#include "register_store.h"
#include "schedule_rules.h"
#include "senha_verificacao.h"
#include "single_instance_lock.h"
#include "termination_signal.h"

using namespace replicador;
using namespace replicador::console;
using replicador::console::test::TScriptedDialogs;

// Qt Test runs the private slots in the order they are declared, with init before each test and
// again before each data row. A slot ending in _data supplies the rows for the test of the same
// name. The tests share one temporary folder, so settings are written before the window that
// should read them is created.
class ConsoleTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  // Belongs to the window created last, because NovaJanela replaces it. A test with two windows
  // reaches the second one's boxes through it.
  std::shared_ptr<TScriptedDialogs> dialogs_;

  QString Ini() const { return folder_.filePath("Replicador.Ini"); }
  void EscreverIni(const std::string& text) {
    // Replaces the whole file; the stream closes with the statement, so a window created next
    // reads the complete text.
    std::ofstream(Ini().toStdString(), std::ios::binary) << text;
  }
  std::unique_ptr<TfrmPrincipal> NovaJanela() {
    dialogs_ = std::make_shared<TScriptedDialogs>();
    return std::make_unique<TfrmPrincipal>(dialogs_);
  }
  // A settings file whose replicator database sits behind the given local port.
  static std::string IniComPorta(int port) {
    // The tests pass port 1 where the connection should be refused, and the port of a silent peer
    // where it should hang.
    return "[CONFIGURACAO]\nHOST=" + CodificarValor("127.0.0.1") +
           "\nPORT=" + CodificarValor(std::to_string(port)) +
           "\nPATH=" + CodificarValor("/nao/existe.fdb") + "\nUSER=" + CodificarValor("SYSDBA") +
           "\nPASSWORD=" + CodificarValor("x") + "\n";
  }
  static std::string Ler(const IniFile& ini, const char* key) {
    // The marker keeps a missing key apart from an empty value when a comparison fails.
    return ini.Read("CONFIGURACAO", key).value_or("<missing>");
  }

 private slots:
  // Statements of the console's checks go to the daily log in the temporary folder.
  void cleanupTestCase() { FlushLog(); }

  void init() {
    QVERIFY(folder_.isValid());
    // Must come before a window is created, so that settings and logs go to the temporary folder.
    SetProgramFolder(folder_.path().toStdString());
    // Without a file the test begins as a first start, unless it writes its own settings.
    QFile::remove(Ini());
  }

  // Goes through a whole life of the settings: read from a file, two of them changed, written on
  // closing, then read again by a second window.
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

    // Only the host and the interval change, so the comparisons below also show that the other
    // values survive being decoded and encoded again.
    c.Host("outrohost");
    w->TrackBar1->setValue(20);
    // Closing writes the file, so it is loaded after this line.
    w->close();
    const IniFile ini = IniFile::Load(Ini().toStdString());
    QCOMPARE(Ler(ini, "HOST"), CodificarValor("outrohost"));
    QCOMPARE(Ler(ini, "PASSWORD"), CodificarValor("segredo"));
    QCOMPARE(Ler(ini, "PATH"), CodificarValor("/dados/rep.fdb"));
    QCOMPARE(Ler(ini, "PORT"), CodificarValor("3051"));
    QCOMPARE(Ler(ini, "USER"), CodificarValor("OPERADOR"));
    QCOMPARE(Ler(ini, "PROTOCOL"), CodificarValor("FB"));
    QCOMPARE(Ler(ini, "INTERVAL"), std::string("20"));
    // The file said "true", which was read as false and is therefore written back as "False".
    QCOMPARE(Ler(ini, "SEQUENCER"), std::string("False"));
    QCOMPARE(Ler(ini, "INJECTBANKID"), std::string("True"));
    // Maintained by hand: never written.
    QCOMPARE(Ler(ini, "MAILTO"), CodificarValor("suporte@exemplo.com"));
    QCOMPARE(Ler(ini, "CTP"), CodificarValor("smtp-senha"));
    QCOMPARE(Ler(ini, "AUTOSTART"), std::string("False"));
    // A section the console does not use is kept when the file is rewritten.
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
    // The slider goes from 1 to 390, so 500 ends at the upper limit and 0 at the lower one.
    QTest::newRow("above") << "500" << 390;
    QTest::newRow("zero") << "0" << 1;
    // Text that is not a number ends at 1, the same as zero.
    QTest::newRow("not a number") << "oito" << 1;
  }
  void storedIntervalIsBroughtIntoTheSliderRange() {
    QFETCH(QString, stored);
    QFETCH(int, position);
    EscreverIni("[CONFIGURACAO]\nINTERVAL=" + stored.toStdString() + "\n");
    auto w = NovaJanela();
    QCOMPARE(w->TrackBar1->value(), position);
    // Minutes become milliseconds: position 8 gives 480000.
    QCOMPARE(w->Timer1->interval(), position * 60000);
    QCOMPARE(w->lblTempo->text(), QString::number(position) + " minutos");
    QVERIFY(w->Timer1->isActive());  // AUTOSTART defaults to True
  }

  void sliderSetsTheTimerInterval() {
    auto w = NovaJanela();
    w->TrackBar1->setValue(390);
    // 390 minutes of 60000 ms each.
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
    // Stays held to the end of the test, so the lock opened below finds it taken.
    TSingleInstanceLock first("#ReplicadorIniciado#", dir);
    QVERIFY(!first.AlreadyExisted());
    // The '#' characters become '_' in the file name and ".lock" is added.
    QCOMPARE(QString::fromStdString(TSingleInstanceLock::FileName("#ReplicadorIniciado#")),
             QString("_ReplicadorIniciado_.lock"));
    {
      TSingleInstanceLock second("#ReplicadorIniciado#", dir);
      QVERIFY(second.AlreadyExisted());
    }
    const char* lower[] = {"replicador", "reset"};
    const char* upper[] = {"replicador", "RESET"};
    const char* none[] = {"replicador"};
    // Begins with the accepted word but is longer: the whole argument must match, letter case
    // aside.
    const char* other[] = {"replicador", "RESETAR"};
    QVERIFY(PedeReset(2, lower));
    QVERIFY(PedeReset(2, upper));
    // An argument count of 1 means the program name alone, so there is nothing to compare.
    QVERIFY(!PedeReset(1, none));
    QVERIFY(!PedeReset(2, other));
  }

  void consoleStartedWithResetStillBlocksALaterStart() {
    const std::string dir = folder_.path().toStdString();
    auto first = std::make_unique<TSingleInstanceLock>("#ReplicadorIniciado#", dir);
    TSingleInstanceLock reset("#ReplicadorIniciado#", dir);  // runs beside the first
    // From here on only the second lock is left. It found the name taken when it was created and
    // must hold it all the same, or the later start would be let in.
    first.reset();                                           // the first console ends
    TSingleInstanceLock later("#ReplicadorIniciado#", dir);
    QVERIFY(later.AlreadyExisted());
  }

  // A child process takes the lock and is killed without a chance to clean up. The pipe tells the
  // parent when the lock is held, so the test does not depend on timing.
  void lockOfACrashedConsoleIsFree() {
    const std::string dir = folder_.path().toStdString();
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      TSingleInstanceLock held("#ReplicadorIniciado#", dir);
      // Reports 'y' when the child found the lock free and so became its first holder.
      const char ok = held.AlreadyExisted() ? 'n' : 'y';
      (void)!::write(ready[1], &ok, 1);
      ::pause();
      ::_exit(0);
    }
    char ok = 0;
    // Blocks until the child has reported; checking earlier could find the lock still free.
    QCOMPARE(::read(ready[0], &ok, 1), ssize_t(1));
    QCOMPARE(ok, 'y');
    // The temporary lock is gone at the end of the statement, so it does not disturb the check
    // after the kill.
    QVERIFY(TSingleInstanceLock("#ReplicadorIniciado#", dir).AlreadyExisted());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child is dead and reaped by now and ran no destructor, so it is the end of the process
    // that released the lock.
    QVERIFY(!TSingleInstanceLock("#ReplicadorIniciado#", dir).AlreadyExisted());
    ::close(ready[0]);
    ::close(ready[1]);
  }

  void chartClearThenTwoValuesLeavesTwoBars() {
    auto w = NovaJanela();
    w->AtualizarGrafico("REPLICADOR", 4, false);
    // The third argument clears the chart. The call adds no bar of its own, so two bars remain at
    // the end, not three.
    w->AtualizarGrafico("", 0, true);
    w->AtualizarGrafico("REPLICADOR", 12, false);
    w->AtualizarGrafico("Filial 1", 3.5, false);
    QCOMPARE(w->Chart1->QuantidadeDeBarras(), 2);
    QCOMPARE(w->Chart1->Rotulo(0), QString("REPLICADOR"));
    QCOMPARE(w->Chart1->Valor(1), 3.5);
    QCOMPARE(w->Chart1->chart()->title(), QString("Cache de Registros Pendentes"));
  }

  // Whole-number ticks at any height, also once a tall chart has been cleared.
  void chartScaleHasWholeNumberTicks() {
    TPendingChart chart;
    const auto escala = [&] { return qMakePair(chart.Passo(), chart.Topo()); };
    // An empty chart still has a scale, with ticks from 0 to 4.
    QCOMPARE(escala(), qMakePair(1.0, 4.0));
    chart.AdicionarBarra("REPLICADOR", 7);
    // The top is the first multiple of the step that covers the highest bar: 8 for a bar of 7 with
    // step 2.
    QCOMPARE(escala(), qMakePair(2.0, 8.0));
    chart.AdicionarBarra("Matriz", 12345);
    // A bar of 12345 needs a third step of 5000, as two reach only 10000.
    QCOMPARE(escala(), qMakePair(5000.0, 15000.0));
    chart.Limpar();
    QCOMPARE(escala(), qMakePair(1.0, 4.0));

    // After a cycle: the cache as counted, each sender less what was collected from it (at
    // most the limit), a sender whose collection failed as it was.
    chart.AdicionarBarra("REPLICADOR", 0);
    chart.AdicionarBarra("Matriz", 50);
    chart.AdicionarBarra("Filial", 130);
    chart.AdicionarBarra("Loja São", 30);
    // The arguments are the cache as counted, the limit and the senders that failed. The name is
    // passed in capitals while the bar is "Loja São", so the match has to ignore letter case,
    // accented letters included.
    chart.AposCiclo(50, 100, {QString::fromStdString(ToUpper("Loja São"))});
    // REPLICADOR takes the new count of 50. Matriz had 50, all within the limit of 100, and drops
    // to 0; Filial keeps 130 - 100 = 30; the failed Loja São keeps its 30.
    QCOMPARE(QList<double>({chart.Valor(0), chart.Valor(1), chart.Valor(2), chart.Valor(3)}),
             QList<double>({50, 0, 30, 30}));
    QCOMPARE(escala(), qMakePair(10.0, 50.0));
  }

  // Two threads log at the same time, as replication workers do, while the pane belongs to the
  // window's thread.
  void callbacksFromWorkersReachThePaneInTheirOrder() {
    EscreverIni(IniComPorta(1));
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
    // The lines reach the pane through the event loop, which this waiting macro keeps running
    // until all 400 are there.
    QTRY_COMPARE(w->Memo1->Linhas().size(), 400);
    // How the two threads interleave is left open; what must hold is that each thread's own lines
    // arrive in the order they were logged.
    int next_a = 0, next_b = 0;
    for (const QString& line : w->Memo1->Linhas()) {
      QVERIFY2(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d - [AB]\\d+$").match(line).hasMatch(),
               qPrintable(line));
      // Skips the time and the separator, "hh:mm:ss - ", which are 8 + 3 characters.
      const QString text = line.mid(11);
      if (text.startsWith('A')) QCOMPARE(text, "A" + QString::number(next_a++));
      if (text.startsWith('B')) QCOMPARE(text, "B" + QString::number(next_b++));
    }
  }

  void paneIsEmptiedAfterMoreThan24WholeHours() {
    const QDateTime start(QDate(2024, 3, 5), QTime(14, 7, 9));
    // 24 hours and 59 minutes hold 24 whole hours, which is not yet more than 24; the limit is
    // passed at 25 hours.
    QVERIFY(!PeriodoDoPainelVencido(start, start.addSecs(24 * 3600 + 59 * 60)));
    QVERIFY(PeriodoDoPainelVencido(start, start.addSecs(25 * 3600)));
    QCOMPARE(LinhaDeMensagem(start, "X"), QString("14:07:09 - X"));
  }

  void ctrlATogglesTheHiddenControls() {
    auto w = NovaJanela();
    w->show();
    // The window must really be on the screen before the key press is sent to it.
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const auto shown = [&] {
      return !w->btAcao->isHidden() && w->PageControl1->isTabVisible(1) &&
             w->PageControl1->isTabVisible(2);
    };
    // Not simply the opposite of shown: all three controls must be hidden, so a state toggled by
    // half satisfies neither check.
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
    // The test library answers "Pv" and the date as yyyymmdd, so 5 March 2024 gives Pv20240305.
    QCOMPARE(senha.Senha, QString("Pv20240305"));
    QVERIFY(SenhaConfere("pV20240305", senha));
    QVERIFY(SenhaConfere("PV20240305", senha));
    // One digit short: a matching beginning is not enough.
    QVERIFY(!SenhaConfere("Pv2024030", senha));
    QVERIFY(!SenhaConfere("", senha));

    // This library loads but lacks the function. That raises no error; the result is marked as not
    // calculated, and neither an empty answer nor the otherwise right one may match it.
    const TSenhaVerificacao sem = ObterSenhaVerificacao(SEM_CALCULA_SENHA_LIB, day);
    QVERIFY(!sem.Calculada);
    QVERIFY(!SenhaConfere("", sem));
    QVERIFY(!SenhaConfere("Pv20240305", sem));

    try {
      // A library that cannot be loaded at all is reported by an exception instead.
      ObterSenhaVerificacao("libnao-existe-pavoril.so", day);
      QFAIL("no error for a missing library");
    } catch (const std::exception& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QString("A Pavoril.dll não foi encontrada!"));
    }
  }

  void trayOpenAndExitAskForTheDaysPassword() {
    EscreverIni(std::string("[CONFIGURACAO]\nPAVORILLIB=") + CALCULA_SENHA_LIB + "\n");
    auto w = NovaJanela();
    // Written with a small "p" on purpose, since letter case does not count.
    const QString today = "pv" + QDate::currentDate().toString("yyyyMMdd");
    dialogs_->respostas = {{true, today}};
    QVERIFY(w->SenhaVerificacaoAceita());
    QCOMPARE(dialogs_->perguntas, QStringList{"Informe a senha de verificação."});
    // A wrong answer is told; a cancelled box is not.
    dialogs_->respostas = {{true, "errada"}};
    QVERIFY(!w->SenhaVerificacaoAceita());
    QCOMPARE(dialogs_->erros.size(), 1);
    QVERIFY(dialogs_->erros[0].startsWith("A senha de verificação não confere"));
    // The text is right but the box was cancelled, so the answer must not be used.
    dialogs_->respostas = {{false, today}};  // cancelled
    QVERIFY(!w->SenhaVerificacaoAceita());
    // Still the one error from the wrong answer: cancelling added none.
    QCOMPARE(dialogs_->erros.size(), 1);
    dialogs_->erros.clear();

    // "Sair" answered No asks no password and leaves the console running.
    dialogs_->perguntas.clear();
    dialogs_->confirmacoes = {false};
    w->Sair1Click();
    QVERIFY(dialogs_->perguntas.isEmpty());

    // The window stays open while the file changes: it has to pick up the new library name when
    // the password is next asked for.
    EscreverIni(std::string("[CONFIGURACAO]\nPAVORILLIB=") + SEM_CALCULA_SENHA_LIB + "\n");
    // An empty answer must not pass when no password could be calculated.
    dialogs_->respostas = {{true, ""}};
    QVERIFY(!w->SenhaVerificacaoAceita());
    dialogs_->erros.clear();

    // Without the library nothing is asked in vain: the box names the library, where to set it
    // and the way out that needs no password.
    EscreverIni("[CONFIGURACAO]\nPAVORILLIB=libnao-existe-pavoril.so\n");
    dialogs_->perguntas.clear();
    // The operator says Yes to leaving, so it is the missing library that stops the exit here, not
    // the question.
    dialogs_->confirmacoes = {true};
    w->Sair1Click();
    QVERIFY(dialogs_->perguntas.isEmpty());
    QCOMPARE(dialogs_->erros.size(), 1);
    // The process number in the kill command is this test's own, as the console runs inside it.
    for (const QString& part : {QString("libnao-existe-pavoril.so"), QString("PAVORILLIB"),
                                "kill " + QString::number(QCoreApplication::applicationPid())})
      QVERIFY2(dialogs_->erros[0].contains(part), qPrintable(part));
    QVERIFY(!dialogs_->erros[0].contains("Pavoril.dll"));
  }

  // A backup given up at a prompt or at its question leaves the schedule as it was, on or off.
  void abandonedBackupLeavesTheScheduleAsItWas_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("answers");  // "<cancelar>": the box cancelled
    // An empty text means that no error box may appear.
    QTest::addColumn<QString>("error");
    QTest::newRow("full cancelled")
        << "Full1Click" << QStringList{"<cancelar>"} << "O Id Informado é Inválido";
    // Digits followed by a letter are refused as a whole; the leading 12 is not used.
    QTest::newRow("full 12a") << "Full1Click" << QStringList{"12a"} << "O Id Informado é Inválido";
    // The identifier is valid, so the row reaches the Sim/Não question and is given up there.
    QTest::newRow("full Não") << "Full1Click" << QStringList{"3"} << "";
    // The number passes and the empty table name is refused, so the error comes from the second
    // prompt.
    QTest::newRow("table empty") << "able1Click" << QStringList{"3", ""}
                                 << "É preciso informar uma tabela válida";
    QTest::newRow("table Não") << "able1Click" << QStringList{"3", "PRODUTO"} << "";
  }
  void abandonedBackupLeavesTheScheduleAsItWas() {
    QFETCH(QString, action);
    QFETCH(QStringList, answers);
    QFETCH(QString, error);
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    // The same window goes through both states, first with the schedule running and then stopped.
    for (const bool ligada : {true, false}) {
      if (!ligada) w->btnStopClick();
      dialogs_->erros.clear();
      dialogs_->respostas.clear();
      for (const QString& answer : answers)
        dialogs_->respostas << TScriptedDialogs::Resposta{answer != "<cancelar>", answer};
      // Set in each pass because rows that fail at a prompt never use it up.
      dialogs_->confirmacoes = {false};
      // Calls the slot by its name and fails if the window has none. The call is direct, so the
      // action has come to its end or its refusal when the checks below run.
      QVERIFY(QMetaObject::invokeMethod(w.get(), action.toLatin1().constData()));
      QCOMPARE(dialogs_->erros, error.isEmpty() ? QStringList() : QStringList{error});
      QCOMPARE(w->Timer1->isActive(), ligada);
      QCOMPARE(w->lblAgenda->text().contains("DESLIGADO"), !ligada);
    }
    // Gives an action started by mistake the time to fail on the closed port and leave its mark.
    QTest::qWait(200);
    QVERIFY(w->UltimaFalha().isEmpty());  // nothing ran
  }

  // A closed port: each tick reports the offline database in the pane and the tooltip, with
  // the master-server box ticked and no master server configured, and no box stops the next.
  void failingTickNeverBlocksTheNextOne() {
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    QVERIFY(w->ckServidorPai->isChecked());
    for (int tick = 1; tick <= 2; ++tick) {
      // Calls the timer's handler directly, so the test need not wait for the interval.
      w->Timer1Timer();
      // A tick adds three lines: the check, the offline notice and the reason. After two ticks
      // there are six, and lines[4] is the second tick's notice.
      QTRY_COMPARE(w->Memo1->Linhas().size(), 3 * tick);
    }
    const QStringList lines = w->Memo1->Linhas();
    QVERIFY(lines[0].endsWith(" - VERIFICANDO CONEXÕES..."));
    QVERIFY(lines[1].endsWith(" ----- ATENÇÃO ----- Banco do Replicador está OffLine"));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d ----- ").match(lines[1]).hasMatch());
    QVERIFY(lines[4].endsWith(" ----- ATENÇÃO ----- Banco do Replicador está OffLine"));
    // A box would wait for an operator and hold up an unattended console.
    QVERIFY(dialogs_->erros.isEmpty());
    QVERIFY(w->Timer1->isActive());
    // What could not be done, where and why, then the client's own message: in the pane and
    // once, with its time, in the tooltip.
    const QString motivo =
        "Não foi possível verificar as conexões no banco do replicador "
        "127.0.0.1/1:/nao/existe.fdb: "
        "conexão recusada: nada atende nessa porta (";
    QVERIFY2(lines[2].trimmed().startsWith(motivo), qPrintable(lines[2]));
    const QString dica = w->TrayIcon1->toolTip();
    QVERIFY2(QRegularExpression("\\nÚltima falha \\d\\d:\\d\\d:\\d\\d: Não foi possível verificar")
                 .match(dica)
                 .hasMatch(),
             qPrintable(dica));
    QCOMPARE(dica.count(QRegularExpression("\\d\\d:\\d\\d:\\d\\d")), 2);  // next cycle, failure

    // A line alone marks nothing: the cycle's outcome does, with the last failure it holds
    // (notes that fail nothing aside), with its time once.
    w->FDOrvaneReplicator1().Log()("ERROR: MATRIZ | tabela T");
    // Lets the event loop deliver the line before checking that it changed nothing.
    QTest::qWait(100);
    QVERIFY(!w->UltimaFalha().contains("MATRIZ"));
    // The promise stands in for a running cycle, so the test decides when it ends and with what
    // outcome.
    std::promise<TActionOutcome> cycle;
    TActionOutcome outcome;
    // The mail failure comes last but does not count as a failed cycle, so the collection failure
    // before it is the one to be shown.
    outcome.Failures = {
        {TFailureKind::PairFailure, DbErrorKind::Other, "ERROR: A -> B | x"},
        {TFailureKind::CollectionFailure, DbErrorKind::Other, "ERROR: MATRIZ | tabela T"},
        {TFailureKind::MailFailure, DbErrorKind::Other, "Erro ao enviar email: y"}};
    w->AcompanharAcao("Ciclo de replicação", cycle.get_future().share(), true);
    cycle.set_value(outcome);
    QTRY_VERIFY(w->UltimaFalha().endsWith(": ERROR: MATRIZ | tabela T"));
    // The time is added once, in front of the message.
    QCOMPARE(w->UltimaFalha().count(QRegularExpression("\\d\\d:\\d\\d:\\d\\d")), 1);
  }

  // The tooltip says how many databases the last cycle could not reach and names each once.
  void tooltipNamesTheDatabasesOffTheNetwork() {
    auto w = NovaJanela();
    // Plays one finished cycle that lost the given databases.
    const auto ciclo = [&](const std::vector<std::string>& perdidos) {
      std::promise<TActionOutcome> cycle;
      TActionOutcome outcome;
      for (const std::string& line : perdidos)
        outcome.Failures.push_back({TFailureKind::LostDatabase, DbErrorKind::Other, line});
      // An ordinary failure beside the lost databases: it must not be counted as one, but it does
      // make the tooltip show a last failure.
      outcome.Failures.push_back({TFailureKind::PairFailure, DbErrorKind::Other, "ERROR: x"});
      w->AcompanharAcao("Ciclo de replicação", cycle.get_future().share(), true);
      cycle.set_value(outcome);
      // The window takes up the outcome from its event loop, so the tooltip is read only after the
      // cycle has been counted as finished.
      QTRY_COMPARE(w->CiclosEmAndamento(), 0);
    };
    // Five lines name four databases, since LOJA 1 comes twice. The number of dashes differs
    // between lines, so the names must be found whatever surrounds them.
    ciclo({"-- ATENÇÃO -- BANCO LOJA 1 ESTÁ FORA DA REDE",
           "---- ATENÇÃO ---- BANCO LOJA 2 ESTÁ FORA DA REDE",
           "-- ATENÇÃO -- BANCO LOJA 1 ESTÁ FORA DA REDE",
           "-- ATENÇÃO -- BANCO FILIAL DO CENTRO HISTÓRICO ESTÁ FORA DA REDE",
           "-- ATENÇÃO -- BANCO REPLICADOR ESTÁ FORA DA REDE"});
    const QString dica = w->TrayIcon1->toolTip();
    QVERIFY2(dica.contains("4 bancos fora da rede: LOJA 1, LOJA 2, FILIAL DO CENTRO HISTÓRICO,"),
             qPrintable(dica));
    QCOMPARE(dica.count("LOJA 1"), 1);
    QVERIFY(dica.contains("REPLICADOR"));
    QVERIFY(dica.contains("Última falha"));
    // A cycle that lost no database removes the note left by the one before.
    ciclo({});
    QVERIFY(!w->TrayIcon1->toolTip().contains("fora da rede"));

    // A long list wraps; since when, once known, follows each name.
    QList<TBancoForaDaRede> muitos;
    // The empty second field is a date not known, which adds nothing after the name; only LOJA 3
    // gets one.
    for (int i = 1; i <= 12; ++i) muitos << TBancoForaDaRede{"LOJA " + QString::number(i), {}};
    muitos[2].Desde = QDateTime(QDate(2026, 12, 17), QTime(22, 5));
    const QString texto = TextoForaDaRede(muitos);
    QVERIFY(
        texto.startsWith("12 bancos fora da rede: LOJA 1, LOJA 2, LOJA 3 (desde 17/12 22:05),"));
    QVERIFY(texto.endsWith("LOJA 12"));
    // Lines break so that none is longer than 72 characters.
    for (const QString& line : texto.split('\n')) QVERIFY(line.size() <= 72);
    // A single database takes the singular form.
    QCOMPARE(TextoForaDaRede({TBancoForaDaRede{"LOJA 7", {}}}),
             QString("1 banco fora da rede: LOJA 7"));
  }

  // The close button never ends replication unasked: without a notification area to hide in it
  // asks as "Sair" does; the settings are written either way. An end asked for (an accepted
  // "Sair", SIGTERM) asks nothing more.
  void closeButtonAsksAsSairDoes() {
    // With a notification area the close button hides the window instead, and the questions tested
    // here are not asked.
    if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("the window goes to the tray here");
    EscreverIni(IniComPorta(1) + "PAVORILLIB=" + CALCULA_SENHA_LIB + "\n");
    auto w = NovaJanela();
    w->showNormal();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // First round: the operator answers No, so the window stays and no password is asked for.
    dialogs_->confirmacoes = {false};
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(dialogs_->perguntas.isEmpty());
    // The file written above has no PROTOCOL key, so finding one proves that the refused closing
    // still saved the settings.
    QVERIFY(IniFile::Load(Ini().toStdString()).ValueExists("CONFIGURACAO", "PROTOCOL"));
    dialogs_->confirmacoes = {true};
    // Second round: Yes, but with a wrong password, which also keeps the window open.
    dialogs_->respostas = {{true, "errada"}};
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    dialogs_->confirmacoes = {true};
    // Third round: Yes with the day's password, and the window closes.
    dialogs_->respostas = {{true, "pv" + QDate::currentDate().toString("yyyyMMdd")}};
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());

    auto again = NovaJanela();
    again->showNormal();
    again->Encerrar();
    QVERIFY(!again->isVisible());
    // dialogs_ belongs to the second window by now, so the questions put to the first do not count
    // here.
    QVERIFY(dialogs_->confirmacoesPedidas.isEmpty());
  }

  // The question names how many changes are lost; a cache that cannot be counted is said so
  // and nothing is asked.
  void clearingAnUncountableCacheAsksNothing() {
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    w->LimparCacheReplicador1Click();
    // The count is tried in the background, so the error box arrives some time after the click.
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_->erros.size(), 1, 20000);
    // The expected text stops before the cause, which comes from the database client.
    QVERIFY2(dialogs_->erros[0].startsWith("Não foi possível contar as alterações do cache no "
                                           "banco do replicador 127.0.0.1/1:"),
             qPrintable(dialogs_->erros[0]));
    QVERIFY(dialogs_->confirmacoesPedidas.isEmpty());
  }

  // A box left open by the operator does not hold the schedule: ticks still run behind it.
  void ticksRunWhileABoxIsOpen() {
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    // Shortens the interval from minutes to 50 ms, so that ticks fall due while the box is open.
    w->Timer1->setInterval(50);
    // Real boxes instead of the scripted ones, as the test needs one that stays open and runs its
    // own event loop.
    const IOperatorDialogsPtr real = NewQtDialogs(w.get());
    bool seen = false;
    QTimer poll;
    // Runs inside the box's event loop and closes it once a tick has written the offline line,
    // which is the proof that the schedule went on.
    poll.callOnTimeout([&] {
      QWidget* box = QApplication::activeModalWidget();
      if (box && w->Memo1->toPlainText().contains("OffLine")) {
        seen = true;
        box->close();
      }
    });
    poll.start(50);
    // Returns only when the box is closed, which the poll above does.
    real->MostrarErro("Caixa esquecida aberta");
    QVERIFY(seen);
  }

  // A server that accepts the connection and never answers: every click returns at once while
  // the check waits, and the connect time-out ends the wait with the offline line.
  void hangingServerLeavesTheWindowResponsive() {
    // Must outlive the window's checks: it keeps the port open for as long as they wait.
    const replicador::test::SilentPeer server;
    EscreverIni(IniComPorta(server.port()));
    auto w = NovaJanela();
    w->Action1Execute();

    QElapsedTimer clock;
    clock.start();
    w->btnStartClick();
    w->PageControl1->setCurrentWidget(w->tsConfig);
    w->btnStopClick();
    w->btnStartClick();  // the first check still waits: said, not queued
    // The limit covers all four actions together; one that waited for the server would take
    // seconds.
    QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
    // The register page is still reading at this point, so the answers above came back while a
    // request was pending.
    QVERIFY(w->BancosTable().Ocupada());
    QVERIFY(!w->tsConfig->findChild<QLabel*>("lblAguardando")->isHidden());
    // The second measurement covers the event loop, where work left over from the clicks would
    // block the window just as well.
    clock.restart();
    QCoreApplication::processEvents();
    QVERIFY(clock.elapsed() < 100);
    QVERIFY(w->Memo1->Linhas().last().endsWith("VERIFICAÇÃO ANTERIOR AINDA EM ANDAMENTO"));

    QTRY_VERIFY_WITH_TIMEOUT(w->Memo1->toPlainText().contains("OffLine"), 30000);
    // Names the limit that ran out, so the operator can tell a silent server from a refused
    // connection.
    QVERIFY(w->Memo1->toPlainText().contains(": sem resposta do servidor em 10 s ("));
    QTRY_VERIFY_WITH_TIMEOUT(!w->BancosTable().Ocupada(), 30000);
    QCOMPARE(dialogs_->erros.size(), 1);  // the register page the operator opened
    QVERIFY2(dialogs_->erros[0].startsWith("Não foi possível ler BANCOS no banco do replicador "
                                           "127.0.0.1/" +
                                           QString::number(server.port()) + ":/nao/existe.fdb: "),
             qPrintable(dialogs_->erros[0]));
    // A register that could not be read offers no row to insert, delete or edit; refresh tries
    // again.
    for (QToolButton* button : w->tsConfig->findChildren<QToolButton*>())
      QVERIFY2(button->isEnabled() == (button->text() == "↻"), qPrintable(button->text()));
  }

  void firstStartWithoutSettingsGuidesTheOperator() {
    ::setenv("ISC_PASSWORD", "senha-do-ambiente", 1);
    // No file exists, since init removed it, so the window starts without any settings.
    auto w = NovaJanela();
    const QString pane = w->Memo1->toPlainText();
    for (const char* part : {"CONFIGURAÇÃO INCOMPLETA", "Replicador.Ini", "[CONFIGURACAO]", "PATH",
                             "Velmora", "Encode"})
      QVERIFY2(pane.contains(QString::fromUtf8(part)), part);
    QVERIFY(!w->lblOrientacao->isHidden());
    QVERIFY(w->lblAgenda->text().contains("configuração incompleta"));
    // Ticks, Start and the register pages try no connection and show no driver error.
    const qsizetype lines = w->Memo1->Linhas().size();
    w->Timer1Timer();
    // An incomplete configuration makes the tick do nothing, not even repeat the guidance in the
    // pane.
    QCOMPARE(w->Memo1->Linhas().size(), lines);
    w->btnStartClick();
    QVERIFY(w->Memo1->toPlainText().contains("Velmora"));
    w->tsConfigShow();
    QCOMPARE(dialogs_->informacoes.size(), 1);
    QVERIFY(!w->BancosTable().Ocupada());
    // No read or write may be left waiting for a database that is not configured.
    QCOMPARE(w->RegisterStore().Pendentes(), 0);
    QVERIFY(dialogs_->erros.isEmpty());

    // The file written on closing is the owner's alone and holds no password it did not have.
    w->close();
    ::unsetenv("ISC_PASSWORD");
    QVERIFY(QFile::exists(Ini()));
    // Masks out the owner's read and write permissions; nothing may be left for the group, for
    // others or for execution.
    QCOMPARE(QFile::permissions(Ini()) &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
             QFileDevice::Permissions());
    const IniFile ini = IniFile::Load(Ini().toStdString());
    // The environment held a password while the window was open; it must not end up in the file.
    QVERIFY(!ini.ValueExists("CONFIGURACAO", "PASSWORD"));
    // The key is written although it had no value, which gives the operator a place to fill in.
    QVERIFY(ini.ValueExists("CONFIGURACAO", "PATH"));

    // A file that lacks the database names the missing key.
    EscreverIni("[CONFIGURACAO]\nHOST=" + CodificarValor("db") + "\n");
    // Returns the lines of guidance; an empty list means that the settings are complete.
    const QStringList sem_path = OrientacaoDeConfiguracao(Ini().toStdString());
    QVERIFY(!sem_path.isEmpty());
    QVERIFY(sem_path[0].contains("PATH"));
    EscreverIni(IniComPorta(1));
    QVERIFY(OrientacaoDeConfiguracao(Ini().toStdString()).isEmpty());
  }

  void destructiveActionsAskSimNaoFirst_data() {
    QTest::addColumn<QString>("action");
    // A part of the question that tells the operator what the action costs.
    QTest::addColumn<QString>("loses");
    QTest::newRow("remove") << "RemoverEstrutura2Click"
                            << "não coletadas";
    QTest::newRow("disable") << "DesabilitarEstruturaClick"
                             << "não serão registradas";
    QTest::newRow("multi branch") << "CriarMultiFilial2Click"
                                  << "(FATOR) + o ID do banco";
  }
  void destructiveActionsAskSimNaoFirst() {
    QFETCH(QString, action);
    QFETCH(QString, loses);
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    // The first round declines, the second accepts, with the same action in the same window.
    dialogs_->confirmacoes = {false};
    QVERIFY(QMetaObject::invokeMethod(w.get(), action.toLatin1().constData()));
    QCOMPARE(dialogs_->confirmacoesPedidas.size(), 1);
    QVERIFY(dialogs_->confirmacoesPedidas[0].contains(loses));
    // Long enough for an action started by mistake to fail on the closed port and show up in
    // UltimaFalha.
    QTest::qWait(300);
    QVERIFY(w->UltimaFalha().isEmpty());  // declined: nothing ran

    // Accepted, the action runs; its failure (no database) shows in the pane and the tooltip.
    dialogs_->confirmacoes = {true};
    QVERIFY(QMetaObject::invokeMethod(w.get(), action.toLatin1().constData()));
    // The action runs in the background, so its failure is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!w->UltimaFalha().isEmpty(), 20000);
    QVERIFY(w->TrayIcon1->toolTip().contains(w->UltimaFalha()));
  }

  void backupsAskSimNaoAfterTheirPrompts() {
    EscreverIni(IniComPorta(1));
    auto w = NovaJanela();
    dialogs_->respostas = {{true, "3"}};
    dialogs_->confirmacoes = {false};
    w->Full1Click();
    QCOMPARE(dialogs_->confirmacoesPedidas.size(), 1);
    QVERIFY(dialogs_->confirmacoesPedidas[0].contains("banco 3"));
    QVERIFY(dialogs_->confirmacoesPedidas[0].contains("se perde"));
    // The table backup asks twice, first for the database and then for the table, and takes the
    // answers in that order.
    dialogs_->respostas = {{true, "3"}, {true, "PRODUTO"}};
    dialogs_->confirmacoes = {false};
    w->able1Click();
    // The record keeps growing, so the second question stands at index 1.
    QVERIFY(dialogs_->confirmacoesPedidas[1].contains("tabela PRODUTO"));
    QTest::qWait(300);
    QVERIFY(w->UltimaFalha().isEmpty());
    QVERIFY(dialogs_->erros.isEmpty());

    // Accepted, the backup starts and the schedule goes off until Start.
    QVERIFY(w->Timer1->isActive());
    dialogs_->respostas = {{true, "3"}};
    dialogs_->confirmacoes = {true};
    w->Full1Click();
    // The schedule goes off as soon as the backup is accepted, not when the backup ends.
    QVERIFY(!w->Timer1->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!w->UltimaFalha().isEmpty(), 20000);  // no database there
  }

  void registerFieldsAreCheckedByColumnType_data() {
    QTest::addColumn<QString>("column");
    // The type travels as an int and is cast back in the test, because addColumn needs a type
    // known to Qt's meta-type system.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty: refused
    using T = TColuna::Tipo;
    // The last character is the letter O, not a zero.
    QTest::newRow("port letter O") << "PORT" << int(T::Inteiro32) << "305O"
                                   << "";
    QTest::newRow("port zero") << "PORT" << int(T::Inteiro32) << "0"
                               << "";
    // 65536 fits a 32-bit integer, so it is the rule for ports, not the column type, that refuses
    // it.
    QTest::newRow("port too big") << "PORT" << int(T::Inteiro32) << "65536"
                                  << "";
    QTest::newRow("port") << "PORT" << int(T::Inteiro32) << "3050"
                          << "3050";
    QTest::newRow("smallint letters") << "PRIORIDADE" << int(T::Inteiro16) << "abc"
                                      << "";
    // A 16-bit column ends at 32767.
    QTest::newRow("smallint overflow") << "PRIORIDADE" << int(T::Inteiro16) << "99999"
                                       << "";
    // The lowest 16-bit value is still accepted.
    QTest::newRow("smallint lowest") << "PRIORIDADE" << int(T::Inteiro16) << "-32768"
                                     << "-32768";
    // One above 2147483647, the highest 32-bit value.
    QTest::newRow("integer overflow") << "IDRECEIVER" << int(T::Inteiro32) << "2147483648"
                                      << "";
    // Typed as day, month and year, stored in ISO order. The next row shows that the ISO form is
    // not accepted from the keyboard.
    QTest::newRow("date") << "DATA" << int(T::Data) << "31/12/2026"
                          << "2026-12-31";
    QTest::newRow("date iso") << "DATA" << int(T::Data) << "2026-12-31"
                              << "";
    QTest::newRow("time") << "HORA" << int(T::Hora) << "08:05:00"
                          << "08:05:00";
    QTest::newRow("time 8h") << "HORA" << int(T::Hora) << "8h"
                             << "";
    // The day ends at 23:59:59, so midnight has to be typed as 00:00:00.
    QTest::newRow("time 24h") << "HORA" << int(T::Hora) << "24:00:00"
                              << "";
  }
  void registerFieldsAreCheckedByColumnType() {
    QFETCH(QString, column);
    QFETCH(int, type);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    TColuna coluna;
    coluna.Nome = column;
    coluna.tipo = static_cast<TColuna::Tipo>(type);
    const TConversao c = ConverterCampo(coluna, typed);
    if (stored.isEmpty()) {
      // The message names the column and goes on to say what it expects.
      QVERIFY(c.erro.startsWith("O campo " + column + " espera "));
      return;
    }
    QVERIFY2(c.erro.isEmpty(), qPrintable(c.erro));
    // Compares only the beginning, so whatever AsString adds after the expected text does not
    // matter.
    QCOMPARE(QString::fromStdString(c.valor.AsString()).left(stored.size()), stored);
    // What the grid shows is what the field takes back.
    QCOMPARE(ValorParaExibir(c.valor).toString(), typed);
  }

  // A day the calendar lacks is named as such, not as a wrong form.
  void impossibleDateIsRefusedAsSuch() {
    const TColuna data{"DATA", TColuna::Tipo::Data, 0};
    const TColuna momento{"DATAHORA", TColuna::Tipo::DataHora, 0};
    QCOMPARE(ConverterCampo(data, "31/02/2026").erro,
             QString("O campo DATA recebeu 31/02/2026, uma data que não existe."));
    // For a column with date and time the message repeats only the date, the part that is wrong.
    QCOMPARE(ConverterCampo(momento, "31/02/2026 10:00:00").erro,
             QString("O campo DATAHORA recebeu 31/02/2026, uma data que não existe."));
    // The day exists but is typed in another form, so the message explains the format instead.
    QVERIFY(ConverterCampo(data, "2026-02-28").erro.contains("formato dd/mm/aaaa"));
  }

  void textLongerThanItsColumnIsRefused() {
    TColuna coluna{"DESCRICAO", TColuna::Tipo::Texto, 60};
    // The limit is inclusive: 60 characters fit, 61 are refused.
    QVERIFY(ConverterCampo(coluna, QString(60, 'x')).erro.isEmpty());
    QVERIFY(ConverterCampo(coluna, QString(61, 'x')).erro.contains("60 caracteres"));
    // A null text is stored as NULL, not as an empty string.
    QVERIFY(ConverterCampo(coluna, QString()).valor.IsNull());
  }

  void scheduleStateShowsInTheWindowAndTheTray() {
    EscreverIni(IniComPorta(1) + "INTERVAL=7\n");
    auto w = NovaJanela();
    // The first cycle comes one interval after the start: at 14:07 with INTERVAL=7 the line names
    // 14:14.
    const QString next = QTime::currentTime().addSecs(7 * 60).toString("HH:mm");
    QVERIFY2(w->lblAgenda->text().contains("LIGADO: próximo ciclo às " + next),
             qPrintable(w->lblAgenda->text()));
    w->btnStopClick();
    QVERIFY(w->lblAgenda->text().contains("DESLIGADO"));
    QVERIFY(w->TrayIcon1->toolTip().contains("DESLIGADO"));
    w->btnStartClick();
    QVERIFY(w->lblAgenda->text().contains("LIGADO: próximo"));
  }

  // A call that waits on a silent database shows in the status line and the tooltip once it
  // has waited a few seconds, with the database and how long.
  void silentDatabaseShowsInTheStatusLine() {
    using std::chrono::milliseconds;
    // No waiting call gives no text.
    QVERIFY(TextoDaEspera(std::nullopt).isEmpty());
    // 4.9 seconds is still too short to be mentioned.
    QVERIFY(TextoDaEspera(FbWait{"db/3050:/x.fdb", milliseconds(4900), 600}).isEmpty());
    // Seconds are cut off, not rounded, so 42.5 s reads as 42 s.
    QCOMPARE(TextoDaEspera(FbWait{"db/3050:/x.fdb", milliseconds(42500), 600}),
             QString("AGUARDANDO RESPOSTA DO BANCO db/3050:/x.fdb há 42 s (desiste aos 600 s, "
                     "RESPONSETIMEOUT)"));

    auto w = NovaJanela();
    int pair[2];
    // A pair of local sockets gives the watchdog a real descriptor to watch, with no server behind
    // it.
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    struct stat st {};
    ::fstat(pair[0], &st);
    const auto watch = FbWatchdog::Get().Watch(pair[0], st.st_ino, 600, "silencioso/3050:/x.fdb");
    {
      // The wait lasts as long as this object. It ends with the block, after which the line must
      // go back to the schedule.
      const FbAwait wait(watch);
      QTRY_VERIFY_WITH_TIMEOUT(
          w->lblAgenda->text().contains("AGUARDANDO RESPOSTA DO BANCO silencioso/3050:/x.fdb há "),
          15000);
      QVERIFY(w->TrayIcon1->toolTip().contains("AGUARDANDO RESPOSTA DO BANCO"));
      // The whole line stays readable in a small window, and so do long lines of the pane.
      w->Memo1->AdicionarLinha("MOTIVO: " + QString(40, 'x') + " /dados/" + QString(160, 'y'));
      for (const QSize size : {QSize(1024, 700), QSize(800, 600)}) {
        w->resize(size);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        QLabel* linha = w->lblAgenda;
        // The right edge of the label must stay inside the page.
        QVERIFY(linha->x() + linha->width() <= w->tsReplicacao->width());
        const QRect room = linha->contentsRect();
        // Measures the text at the label's own width with nearly unlimited height, which gives the
        // height the wrapped lines need.
        const QRect needed = linha->fontMetrics().boundingRect(
            QRect(0, 0, room.width(), 10000), linha->wordWrap() ? Qt::TextWordWrap : 0,
            linha->text());
        QVERIFY2(needed.width() <= room.width() && needed.height() <= room.height(),
                 qPrintable(QString("%1x%2").arg(size.width()).arg(size.height())));
        // A maximum of 0 means there is nothing to scroll to the side, so the long line was
        // wrapped.
        QCOMPARE(w->Memo1->horizontalScrollBar()->maximum(), 0);
      }
    }
    QTRY_VERIFY(!w->lblAgenda->text().contains("AGUARDANDO"));
    // Done before the sockets are closed, so the watchdog does not keep a descriptor number that
    // may be given to another file.
    FbWatchdog::Get().Unwatch(watch);
    ::close(pair[0]);
    ::close(pair[1]);
  }

  // While a cycle runs without a word, the pane says so every few seconds.
  void longSilentCycleKeepsThePaneAlive() {
    auto w = NovaJanela();
    // Nothing is set on the promise at first, so the window sees a cycle that is still running.
    std::promise<TActionOutcome> cycle;
    w->AcompanharAcao("Ciclo de replicação", cycle.get_future().share(), true);
    QTRY_VERIFY_WITH_TIMEOUT(w->Memo1->toPlainText().contains("REPLICAÇÃO EM ANDAMENTO"), 10000);
    QVERIFY(w->lblAgenda->text().contains("ciclo em andamento"));
    // A cycle may end in an exception instead of an outcome; the pane then shows the action's name
    // and the exception's text.
    cycle.set_exception(std::make_exception_ptr(std::runtime_error("conexão perdida")));
    QTRY_VERIFY(
        w->Memo1->Linhas().last().endsWith(" - FALHA: Ciclo de replicação: conexão perdida"));
    QCOMPARE(w->CiclosEmAndamento(), 0);
  }

  void terminationSignalReachesTheEventLoop() {
    QObject target;
    int calls = 0;
    AoReceberSinalDeTermino(&target, [&calls] { ++calls; });
    ::raise(SIGTERM);
    // The handler runs from the event loop and not inside the signal, so the call is waited for.
    QTRY_COMPARE(calls, 1);
  }

  void dialogsSpeakPortuguese() {
    QWidget parent;
    const IOperatorDialogsPtr dialogs = NewQtDialogs(&parent);
    QStringList buttons;
    QString title;
    // Confirmar does not return while its box is open, so the timer is set first and fires inside
    // the box's own event loop.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      title = box->windowTitle();
      for (QAbstractButton* b : box->buttons()) buttons << b->text();
      // Pressing the default button closes the box, which lets Confirmar return.
      box->defaultButton()->click();
    });
    QVERIFY(!dialogs->Confirmar("Apagar?"));  // "Não" is the default
    QCOMPARE(title, QString("Confirmação"));
    // The order of the buttons depends on the platform, so they are sorted before the comparison.
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"Não", "Sim"}));
  }

  void layoutFitsA1024x700Screen() {
    auto w = NovaJanela();
    w->Action1Execute();
    w->resize(1024, 700);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(w->minimumSizeHint().width() <= 1024 && w->minimumSizeHint().height() <= 700);
    for (QWidget* page : {w->tsConfig, w->tsScripts}) {
      w->PageControl1->setCurrentWidget(page);
      // Lets the layout of the page just chosen settle before its sizes are read.
      QCoreApplication::processEvents();
      auto* grid = page->findChild<QTableView*>();
      // At least five rows of the grid must be in view.
      QVERIFY(grid->viewport()->height() >= 5 * grid->verticalHeader()->defaultSectionSize());
    }
    // The rule of when a script runs stands where scripts are typed.
    const auto* quando = w->tsScripts->findChild<QLabel*>("lblQuandoRoda");
    QVERIFY(quando && quando->isVisible());
    QVERIFY(quando->text().contains("sem DATA e HORA, a cada ciclo"));
    // Down to 800 x 600 no control of the replication page covers another or is squeezed
    // below what it needs ("390 minutos" whole beside the slider).
    w->PageControl1->setCurrentWidget(w->tsReplicacao);
    w->TrackBar1->setValue(390);
    for (const QSize size : {QSize(1024, 700), QSize(800, 600)}) {
      w->resize(size);
      QCoreApplication::processEvents();
      QList<QWidget*> controls;
      // Takes direct children only; a nested widget would overlap its own parent and fail the
      // check below.
      for (QWidget* c : w->tsReplicacao->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisible()) controls << c;
      for (QWidget* c : controls) {
        const QString name = c->objectName() + " " + c->metaObject()->className();
        QVERIFY2(c->width() >= c->minimumSizeHint().width(), qPrintable(name));
        QVERIFY2(w->tsReplicacao->rect().contains(c->geometry()), qPrintable(name));
        // Compares each visible control with all the others, leaving out the control itself.
        for (QWidget* other : controls)
          QVERIFY2(c == other || !c->geometry().intersects(other->geometry()), qPrintable(name));
      }
    }
  }
};

// Supplies the main function, which creates the application object the windows need before the
// tests run.
QTEST_MAIN(ConsoleTest)
#include "test_console.moc"
