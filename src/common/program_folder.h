#pragma once
#include <string>

namespace replicador {

// The folder that stands for the program's folder: settings, order and column files and the
// LOG folder live there. Defaults to the folder of the running executable; tests and the
// headless front end (--home) point it elsewhere.
std::string ProgramFolder();
void SetProgramFolder(const std::string& folder);
// ProgramFolder() + "/" + name.
std::string ProgramFile(const std::string& name);
// Full path of the running executable (sent to the server as the process name).
std::string ExecutablePath();

}  // namespace replicador
