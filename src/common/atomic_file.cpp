/*
 * Writes the text to a temporary file beside the target, then renames it over the target; a failed
 * write or rename removes the temporary file and throws an Error.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "common/error.h"

namespace replicador {

void WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  // A temporary name of this writer's own: two writers never fill the same temporary file.
  const std::string temp =
      path + "." + std::to_string(::getpid()) + "." +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".tmp";
  const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) throw Error("Não foi possível gravar " + path + ": " + std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_errno = errno;
  ::close(fd);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    // The reason comes from the step that failed: rename's errno, or the one saved before close
    // could change it. It is copied before unlink can overwrite it.
    const int error = written ? errno : write_errno;
    ::unlink(temp.c_str());
    throw Error("Não foi possível gravar " + path + ": " + std::strerror(error));
  }
}

}  // namespace replicador
