/*
 * Determines the program's folder: the one set, else the executable's, else the current directory.
 */
#include "common/program_folder.h"

#include <filesystem>
#include <mutex>

namespace replicador {
namespace {
std::mutex g_mutex;
std::string g_folder;  // empty: the executable's folder
}  // namespace

std::string ExecutablePath() {
  // The error code overload makes a failed read return an empty path instead of throwing.
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

std::string ProgramFolder() {
  std::lock_guard lock(g_mutex);
  if (!g_folder.empty()) return g_folder;
  const std::string exe = ExecutablePath();
  return exe.empty() ? std::filesystem::current_path().string()
                     : std::filesystem::path(exe).parent_path().string();
}

void SetProgramFolder(const std::string& folder) {
  std::lock_guard lock(g_mutex);
  // An empty text brings back the default folder.
  g_folder = folder;
}

std::string ProgramFile(const std::string& name) { return ProgramFolder() + "/" + name; }

}  // namespace replicador
