/*
 * Tells a starting console whether another one already runs by trying for an exclusive flock, then
 * keeping a shared one until the object is destroyed. The gate file is held only inside the
 * constructor, around both steps, and closing its descriptor frees it. Consoles find each other
 * only when they build the same path from folder and name.
 */
#include "single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "common/sql_text.h"

namespace replicador::console {
namespace {

// O_CLOEXEC matters because a flock belongs to the open file description: a program started by the
// console would otherwise inherit it and keep the lock alive.
int OpenShared(const std::string& path) {
  // Read access is enough for flock; 0666 lets consoles of other users share the same file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw Error("Não foi possível abrir " + path + ": " + std::strerror(errno));
  return fd;
}

// A signal can interrupt the blocking wait for the gate, so EINTR means try again; other errors go
// back to the caller.
int FlockRetrying(int fd, int operation) {
  int rc;
  do rc = ::flock(fd, operation);
  while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

std::string TSingleInstanceLock::FileName(const std::string& name) {
  std::string file;
  for (const char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    // Works byte by byte, so an accented letter in UTF-8 gives two underscores, and names such as
    // "a b" and "a#b" share the file "a_b.lock".
    file += keep ? c : '_';
  }
  return file + ".lock";
}

std::string TSingleInstanceLock::DefaultFolder() {
  if (::access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
  return QDir::tempPath().toStdString();
}

TSingleInstanceLock::TSingleInstanceLock(const std::string& name, const std::string& folder) {
  const std::string dir = folder.empty() ? DefaultFolder() : folder;
  path_ = dir + "/" + FileName(name);
  const int gate = OpenShared(dir + "/" + FileName(name + "-gate"));
  FlockRetrying(gate, LOCK_EX);
  try {
    fd_ = OpenShared(path_);
    // Running consoles hold only shared locks, and one of them is enough to refuse this exclusive
    // request; LOCK_NB makes it answer at once instead of waiting.
    if (FlockRetrying(fd_, LOCK_EX | LOCK_NB) == 0) {
      already_existed_ = false;
      // Downgraded under the gate: no other start can look in between.
      FlockRetrying(fd_, LOCK_SH);
    } else {
      already_existed_ = true;
      FlockRetrying(fd_, LOCK_SH | LOCK_NB);
    }
  } catch (...) {
    ::close(gate);
    // The destructor does not run when a constructor throws, so the gate is closed by hand on both
    // ways out.
    throw;
  }
  ::close(gate);
}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool PedeReset(int argc, const char* const* argv) {
  return argc > 1 && ToUpper(argv[1]) == "RESET";
}

}  // namespace replicador::console
