#include "controller/controller_thread_safe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/error.h"

namespace replicador {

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
    struct stat by_fd {}, by_name {};
    if (::fstat(fd, &by_fd) == 0 && ::stat(FName.c_str(), &by_name) == 0 &&
        by_fd.st_ino == by_name.st_ino && by_fd.st_dev == by_name.st_dev)
      ::unlink(FName.c_str());
  }
  ::close(fd);
  return *this;
}

}  // namespace replicador
