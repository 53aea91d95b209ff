#include "controller/controller_thread_safe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/error.h"

namespace replicador {
namespace {

// The holder record: one KEY=value per line.
std::string HolderRecord() {
  return "PID=" + std::to_string(::getpid()) + "\nPROGRAM=" + program_invocation_short_name +
         "\nSINCE=" + std::to_string(std::time(nullptr)) + "\n";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TControllerThreadSafe::TControllerThreadSafe() : FName(kFileName) {}

TControllerThreadSafe::~TControllerThreadSafe() {
  if (fd_ >= 0) Release();
}

iControllerThreadSafePtr TControllerThreadSafe::New() {
  return std::make_shared<TControllerThreadSafe>();
}

iControllerThreadSafe& TControllerThreadSafe::Enter() {
  if (fd_ >= 0) throw EAbort();  // not re-entrant
  // The file is made and locked under a private name first, then linked to the lock name in
  // one step that fails when the name exists: the lock never exists unlocked, and of two
  // callers exactly one wins.
  const std::string temp = FName + "." + std::to_string(getpid()) + "." +
                           std::to_string(reinterpret_cast<uintptr_t>(this)) + ".tmp";
  const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  if (fd < 0) throw Error("Não foi possível criar " + FName + ": " + std::strerror(errno));
  ::flock(fd, LOCK_EX);
  // Written before the link, so the lock never exists without its holder's name. A record
  // that cannot be written only costs the name; the lock itself still holds.
  (void)WriteAll(fd, HolderRecord());
  const int linked = ::link(temp.c_str(), FName.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    ::close(fd);
    if (link_errno == EEXIST) throw EAbort();
    throw Error("Não foi possível criar " + FName + ": " + std::strerror(link_errno));
  }
  fd_ = fd;
  return *this;
}

iControllerThreadSafe& TControllerThreadSafe::Release() {
  if (fd_ >= 0) {
    ::unlink(FName.c_str());
    ::close(fd_);
    fd_ = -1;
    return *this;
  }
  const int fd = ::open(FName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return *this;  // no lock file
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    // Nobody holds it: a leftover. Remove it only if the name still points at this file.
    struct stat by_fd {
    }, by_name{};
    if (::fstat(fd, &by_fd) == 0 && ::stat(FName.c_str(), &by_name) == 0 &&
        by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev)
      ::unlink(FName.c_str());
  }
  ::close(fd);
  return *this;
}

std::optional<TRunLockHolder> TControllerThreadSafe::Holder() {
  std::ifstream in(kFileName);
  if (!in) return std::nullopt;
  TRunLockHolder holder;
  // A shared lock is refused while the holder keeps its exclusive one; granted, it shows a
  // leftover, and is given back at once.
  const int fd = ::open(kFileName, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    holder.Alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
  }
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "PID") holder.Pid = std::strtol(value.c_str(), nullptr, 10);
    if (key == "PROGRAM") holder.Program = value;
    if (key == "SINCE")
      holder.Since = static_cast<std::time_t>(std::strtoll(value.c_str(), nullptr, 10));
  }
  if (holder.Pid <= 0) return std::nullopt;
  return holder;
}

}  // namespace replicador
