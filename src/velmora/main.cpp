#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "frm_base64.h"

int main(int argc, char* argv[]) {
  // The command line must work on a server without a display, so it is answered before any
  // QApplication exists.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto exitCode = velmora::RunCommandLine(args, std::cout, std::cerr)) return *exitCode;

  QApplication app(argc, argv);
  if (app.arguments().size() > 1) {  // Qt has already taken its own options out
    std::cerr << "velmora: unknown argument " << app.arguments().at(1).toStdString() << '\n';
    velmora::PrintUsage(std::cerr);
    return 2;
  }
  velmora::TfrmBase64 window;
  window.show();
  return app.exec();
}
