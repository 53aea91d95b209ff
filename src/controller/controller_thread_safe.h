#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>

namespace replicador {

// The run lock: the file "ThreadSafe.tsf" in the current directory exists while a cycle runs.
// The holder also keeps an advisory lock on the file, which the system drops when the holding
// process dies, so a lock left by a killed process can be told from one of a running cycle.
// The file names its holder (process id, program, since when), so a cycle turned away can say
// by whom.
class iControllerThreadSafe {
 public:
  virtual ~iControllerThreadSafe() = default;
  // Takes the lock, or throws EAbort when another holder has it.
  virtual iControllerThreadSafe& Enter() = 0;
  // Frees the lock this object holds; called by one that does not hold it, removes the file
  // only when its holder is gone (a leftover of a process that ended during a cycle).
  virtual iControllerThreadSafe& Release() = 0;
};
using iControllerThreadSafePtr = std::shared_ptr<iControllerThreadSafe>;

// Who holds the run lock, as its lock file records it.
struct TRunLockHolder {
  long Pid = 0;
  std::string Program;
  std::time_t Since = 0;
  bool Alive = true;  // false: a leftover of a process that ended while holding it
};

class TControllerThreadSafe : public iControllerThreadSafe {
 public:
  static constexpr const char* kFileName = "ThreadSafe.tsf";
  TControllerThreadSafe();
  ~TControllerThreadSafe() override;
  static iControllerThreadSafePtr New();

  iControllerThreadSafe& Enter() override;
  iControllerThreadSafe& Release() override;
  bool Held() const { return fd_ >= 0; }
  // The holder the lock file in the current directory names; none when there is no lock file
  // or it names nobody (a file written by an older version).
  static std::optional<TRunLockHolder> Holder();

 private:
  std::string FName;
  int fd_ = -1;  // open and flock'ed while this object holds the lock
};

}  // namespace replicador
