/*
 * Checks one Base64 tool through three routes: a widget window driven in-process, the command-line
 * function called directly, and the built program started as a child process. The window tests
 * find controls by object name, fill them, click and read back the text. The table-driven tests
 * run once for each row their _data partner adds, so column names and types there must match the
 * QFETCH calls. The routes share no state apart from the system clipboard, and each window test
 * builds its own window.
 */
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "frm_base64.h"

namespace {

struct ProgramRun {
  // Holds -1 when the process crashed, failed to start or ran out of time, so it never looks like
  // a successful run.
  int exitCode;
  QString out;
  QString err;
};

// Runs the built program with no display at all: no offscreen platform, no X or Wayland.
ProgramRun RunProgram(const QStringList& args) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    env.remove(QString::fromLatin1(name));
  }
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(VELMORA_PROGRAM), args);
  // A false return covers a program that could not start as well as one still running after 10
  // seconds; both report "did not finish" in err.
  if (!process.waitForFinished(10000)) return {-1, {}, QStringLiteral("did not finish")};
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAllStandardOutput()),
          QString::fromUtf8(process.readAllStandardError())};
}

}  // namespace

class TestVelmora : public QObject {
  Q_OBJECT

 private:
  // Matches both type and object name, at any depth. A missing control aborts the whole test run
  // through qFatal, so callers can use the pointer unchecked.
  template <typename T>
  static T* Child(QWidget& window, const char* name) {
    auto* child = window.findChild<T*>(QString::fromLatin1(name));
    if (!child) qFatal("missing control %s", name);
    return child;
  }

 private slots:
  void windowLayout() {
    velmora::TfrmBase64 window;
    QCOMPARE(window.windowTitle(), QStringLiteral("Encode/Decode Base64"));
    QCOMPARE(Child<QPushButton>(window, "btnEncode")->text(), QStringLiteral("Encode"));
    QCOMPARE(Child<QPushButton>(window, "btnDecode")->text(), QStringLiteral("Decode"));
    QCOMPARE(Child<QToolButton>(window, "btnClippboard")->toolTip(),
             QStringLiteral("Copiar para memória"));
    // The results are dropped because the lookup itself is the check: Child aborts if either edit
    // is missing.
    Child<QLineEdit>(window, "edtTexto");
    Child<QLineEdit>(window, "edtResultado");
    QStringList labels;
    for (const QLabel* label : window.findChildren<QLabel*>()) labels << label->text();
    QVERIFY(labels.contains(QStringLiteral("Texto")));
    QVERIFY(labels.contains(QStringLiteral("Resultado")));
  }

  void buttonsFillResult_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("result");
    QTest::newRow("encode ascii") << "btnEncode"
                                  << "abc"
                                  << "YWJj";
    QTest::newRow("decode ascii") << "btnDecode"
                                  << "YWJj"
                                  << "abc";
    // Byte FF is "/w==" in standard Base64; the expected text has "!tarvomi!" where the slash
    // would stand, and the next row requires decoding to reverse that.
    QTest::newRow("encode slash marker")
        << "btnEncode" << QStringLiteral("\u00FF") << "!tarvomi!w==";
    QTest::newRow("decode slash marker") << "btnDecode"
                                         << "!tarvomi!w==" << QStringLiteral("\u00FF");
    // Pins Latin-1 as the byte encoding: the bytes 53 E3 6F give the four characters "U+Nv", while
    // UTF-8 would need four bytes and so eight characters.
    QTest::newRow("encode accents") << "btnEncode" << QStringLiteral("São") << "U+Nv";
    // U+0100 does not fit in Latin-1 and is encoded as a question mark, byte 3F, which gives
    // "Pw==".
    QTest::newRow("encode beyond latin1") << "btnEncode" << QStringLiteral("\u0100") << "Pw==";
    QTest::newRow("encode empty") << "btnEncode"
                                  << ""
                                  << "";
  }

  void buttonsFillResult() {
    QFETCH(QString, button);
    QFETCH(QString, input);
    QFETCH(QString, result);
    velmora::TfrmBase64 window;
    auto* texto = Child<QLineEdit>(window, "edtTexto");
    auto* resultado = Child<QLineEdit>(window, "edtResultado");
    texto->setText(input);
    // Without this old text the "encode empty" row would pass even if the click did nothing.
    resultado->setText(QStringLiteral("stale"));
    QTest::mouseClick(Child<QPushButton>(window, button.toLatin1().constData()), Qt::LeftButton);
    QCOMPARE(resultado->text(), result);
    QCOMPARE(texto->text(), input);
  }

  void clipboardButtonCopiesResult_data() {
    QTest::addColumn<QString>("result");
    QTest::newRow("value") << "!tarvomi!w==";
    QTest::newRow("empty") << "";
  }

  void clipboardButtonCopiesResult() {
    QFETCH(QString, result);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Makes the "empty" row meaningful: copying an empty result must still replace what the
    // clipboard held.
    clipboard->setText(QStringLiteral("previous"));
    velmora::TfrmBase64 window;
    Child<QLineEdit>(window, "edtResultado")->setText(result);
    QTest::mouseClick(Child<QToolButton>(window, "btnClippboard"), Qt::LeftButton);
    QCOMPARE(clipboard->text(), result);
  }

  void commandLineFunction_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::newRow("encode") << QStringList{"--encode", "abc"} << 0 << "YWJj\n";
    QTest::newRow("decode") << QStringList{"--decode", "!tarvomi!w=="} << 0
                            << QStringLiteral("\u00FF\n");
    // An empty text counts as given, so this succeeds and prints just the newline, unlike "missing
    // text", which exits with 2.
    QTest::newRow("encode empty") << QStringList{"--encode", ""} << 0 << "\n";
    QTest::newRow("missing text") << QStringList{"--decode"} << 2 << "";
    QTest::newRow("extra text") << QStringList{"--encode", "a", "b"} << 2 << "";
  }

  void commandLineFunction() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    std::vector<std::string> argv;
    for (const QString& arg : args) argv.push_back(arg.toStdString());
    std::ostringstream outStream;
    std::ostringstream errStream;
    const auto handled = velmora::RunCommandLine(argv, outStream, errStream);
    // Must precede the dereference below; QVERIFY leaves the function on failure, so an empty
    // optional is never read.
    QVERIFY(handled.has_value());
    QCOMPARE(*handled, exitCode);
    QCOMPARE(QString::fromStdString(outStream.str()), out);
    // Ties the error stream to the exit code: silent on 0, some message on anything else.
    QCOMPARE(errStream.str().empty(), exitCode == 0);
  }

  // An empty optional means the arguments were not handled as a command, which is distinct from
  // any exit code, including 0.
  void commandLineLeavesWindowArgumentsAlone() {
    std::ostringstream out;
    std::ostringstream err;
    QVERIFY(!velmora::RunCommandLine(std::vector<std::string>{}, out, err).has_value());
    QVERIFY(!velmora::RunCommandLine(std::vector<std::string>{"-platform", "offscreen"}, out, err)
                 .has_value());
  }

  void programRunsWithoutDisplay() {
    const ProgramRun encoded = RunProgram({"--encode", QStringLiteral("Ação")});
    QCOMPARE(encoded.exitCode, 0);
    // The Latin-1 bytes 41 E7 E3 6F give "Qefjbw==", so the accented argument has to survive the
    // trip into the child process.
    QCOMPARE(encoded.out, QStringLiteral("Qefjbw==\n"));

    const ProgramRun decoded = RunProgram({"--decode", "YWJj"});
    QCOMPARE(decoded.exitCode, 0);
    QCOMPARE(decoded.out, QStringLiteral("abc\n"));

    const ProgramRun help = RunProgram({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.contains("--encode TEXT"));
    QVERIFY(help.out.contains("--decode TEXT"));
  }

  void programRejectsUnknownArgument() {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // RunProgram strips this variable, so the process is set up by hand here, with a platform that
    // lets Qt start without a real display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELMORA_PROGRAM), {"--encod", "abc"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("unknown argument --encod"));
  }
};

QTEST_MAIN(TestVelmora)
#include "test_velmora.moc"
