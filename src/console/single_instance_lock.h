#pragma once
#include <string>

namespace replicador::console {

// One running console per machine. Every console holds a shared flock on a file named after
// the lock for its whole life; a start finds the lock "existing" when it cannot take that file
// exclusively, i.e. while any other console (also one started with RESET) still runs. The
// kernel drops the locks of a process that dies, so a crashed console never blocks the next
// start, and nothing has to be cleaned up. Starts are serialised through a second "gate" file
// so that two consoles starting at the same moment cannot both see themselves alone.
class TSingleInstanceLock {
 public:
  // The folder defaults to /run/lock when it is writable, else the system's temporary folder.
  explicit TSingleInstanceLock(const std::string& name, const std::string& folder = {});
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  // True when another console held the lock when this one took its share.
  bool AlreadyExisted() const { return already_existed_; }

  // The file name for a lock name: characters other than letters, digits, "-" and "_" become
  // "_" (the name "#ReplicadorIniciado#" gives "_ReplicadorIniciado_.lock").
  static std::string FileName(const std::string& name);
  static std::string DefaultFolder();

 private:
  std::string path_;
  int fd_ = -1;
  bool already_existed_ = false;
};

// Whether the first command-line argument asks to start beside a running console ("RESET" in
// any letter case).
bool PedeReset(int argc, const char* const* argv);

}  // namespace replicador::console
