#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace replicador {

// The socket of one remote attachment, watched while a call waits for the server's answer.
// Firebird 3's client has no read time-out: a peer that stops answering while the socket stays
// open holds the calling thread for ever. The watchdog shuts such a socket down once the call
// has waited `seconds` and nothing has arrived on it for as long, so the blocked call returns
// with a network error and the attachment is dropped like any lost connection.
class FbSocketWatch {
 public:
  FbSocketWatch(int fd, ino_t inode, int seconds, std::string target = {})
      : fd_(fd), inode_(inode), seconds_(seconds), target_(std::move(target)) {}
  int seconds() const { return seconds_; }
  // The database the socket leads to ("host/port:path").
  const std::string& target() const { return target_; }
  // Whether the watchdog shut the socket down (the call's error is then the time-out's).
  bool fired() const { return fired_; }

 private:
  friend class FbWatchdog;
  friend class FbAwait;
  const int fd_;
  const ino_t inode_;
  const int seconds_;
  const std::string target_;
  std::atomic<int> depth_{0};              // nested calls waiting on this socket
  std::atomic<int64_t> waiting_since_{0};  // steady clock, nanoseconds; 0: no call waits
  std::atomic<bool> fired_{false};
};

// A call that waits for its server's answer right now.
struct FbWait {
  std::string target;  // the database ("host/port:path")
  std::chrono::milliseconds waited;
  int limit_seconds;  // when the watchdog gives up on it
};

// One process-wide thread that checks the watched sockets a few times a second.
class FbWatchdog {
 public:
  static FbWatchdog& Get();
  std::shared_ptr<FbSocketWatch> Watch(int fd, ino_t inode, int seconds, std::string target = {});
  // The call of the process that has waited longest for its server's answer; none when no
  // call waits. Only looks: the front end shows it while a silent database holds a cycle.
  std::optional<FbWait> LongestWait();
  // After this returns the watchdog no longer touches the socket (it may be closed).
  void Unwatch(const std::shared_ptr<FbSocketWatch>& watch);
  ~FbWatchdog();

 private:
  FbWatchdog() = default;
  void Loop();
  void CheckLocked(FbSocketWatch& watch, int64_t now);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::shared_ptr<FbSocketWatch>> watches_;
  bool stop_ = false;
  std::thread thread_;
};

// Marks one call that waits for the server's answer on a watched socket (none: no effect).
// Nested marks are fine; the wait counts from the outermost one. The mark shares the watch: a
// call that loses its connection drops the attachment's watch while the mark still stands.
class FbAwait {
 public:
  explicit FbAwait(std::shared_ptr<FbSocketWatch> watch) noexcept;
  ~FbAwait();
  FbAwait(const FbAwait&) = delete;
  FbAwait& operator=(const FbAwait&) = delete;

 private:
  std::shared_ptr<FbSocketWatch> watch_;
};

// Finds the socket that an attach opens: while a finder lives, the connects its thread makes
// are noted, and the last of them is the attachment's once it is seen to reach the server. The
// client library opens the socket in the calling thread and does not name it; noting it as it
// is connected lets attaches of several threads run at once, where telling new sockets apart
// afterwards would need the server's view of the client's port, which a proxy or NAT changes.
class FbSocketFinder {
 public:
  FbSocketFinder();
  ~FbSocketFinder();
  FbSocketFinder(const FbSocketFinder&) = delete;
  FbSocketFinder& operator=(const FbSocketFinder&) = delete;
  // The socket's descriptor and inode, or fd -1 when this thread connected none to `port`
  // (port 0: to any port).
  std::pair<int, ino_t> Find(int port) const;
  // Called for every connect of the process.
  static void Connected(int fd);

 private:
  int last_connected_ = -1;
  FbSocketFinder* outer_;
};

}  // namespace replicador
