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
#include <vector>

namespace replicador {

// The socket of one remote attachment, watched while a call waits for the server's answer.
// Firebird 3's client has no read time-out: a peer that stops answering while the socket stays
// open holds the calling thread for ever. The watchdog shuts such a socket down once the call
// has waited its limit and nothing has arrived on it for as long, so the blocked call returns
// with a network error and the attachment is dropped like any lost connection. An attach's
// watch counts from the connect whatever arrives: the handshake is a few short answers, so a
// link that trickles them is as dead as a silent one.
class FbSocketWatch {
 public:
  enum class Kind { Response, Attach };
  FbSocketWatch(int fd, ino_t inode, int seconds, std::string target = {},
                Kind kind = Kind::Response)
      : fd_(fd), inode_(inode), seconds_(seconds), target_(std::move(target)), kind_(kind) {}
  // The limit of a call that names none (the response time-out; 0: none).
  int seconds() const { return seconds_; }
  // The limit of the wait under way, or of the last one.
  int limit() const { return limit_; }
  // The database the socket leads to ("host/port:path").
  const std::string& target() const { return target_; }
  // Whether the watchdog shut the socket down (the call's error is then the time-out's).
  bool fired() const { return fired_; }
  // Whether it was shut down because the program is stopping (FbWatchdog::Abandon).
  bool abandoned() const { return abandoned_; }

 private:
  friend class FbWatchdog;
  friend class FbAwait;
  const int fd_;
  const ino_t inode_;
  const int seconds_;
  const std::string target_;
  const Kind kind_;
  std::atomic<int> limit_{seconds_};
  std::atomic<int> depth_{0};              // nested calls waiting on this socket
  std::atomic<int64_t> waiting_since_{0};  // steady clock, nanoseconds; 0: no call waits
  std::atomic<bool> fired_{false};
  std::atomic<bool> abandoned_{false};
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
  // An attach's watch waits from now on.
  std::shared_ptr<FbSocketWatch> Watch(int fd, ino_t inode, int seconds, std::string target = {},
                                       FbSocketWatch::Kind kind = FbSocketWatch::Kind::Response);
  // The call of the process that has waited longest for its server's answer; none when no
  // call waits. Only looks: the front end shows it while a silent database holds a cycle.
  std::optional<FbWait> LongestWait();
  // Every call waiting now, longest first.
  std::vector<FbWait> Waits();
  // The program is stopping: every watched socket is shut down now, and every one watched
  // later as soon as it is, so that no thread stays blocked on a server; an attach started
  // afterwards fails at once (see Abandoning). There is no way back.
  void Abandon();
  bool Abandoning() const { return abandoning_; }
  // Shuts one watched socket down now, as if its wait had run out, so that the call waiting on
  // it returns at once with a network error; nothing once it is no longer watched.
  void Cut(const std::shared_ptr<FbSocketWatch>& watch);
  // After this returns the watchdog no longer touches the socket (it may be closed).
  void Unwatch(const std::shared_ptr<FbSocketWatch>& watch);
  ~FbWatchdog();

 private:
  FbWatchdog() = default;
  void Loop();
  void CheckLocked(FbSocketWatch& watch, int64_t now);
  static void ShutDown(FbSocketWatch& watch);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<std::shared_ptr<FbSocketWatch>> watches_;
  bool stop_ = false;
  std::atomic<bool> abandoning_{false};
  std::thread thread_;
};

// Marks one call that waits for the server's answer on a watched socket (none: no effect).
// Nested marks are fine; the wait counts from the outermost one, under its limit (`seconds`, or
// the watch's own when 0). A nested mark that names a limit of its own is a new wait on the
// link, such as the rollback that dropping a failed connection sends from inside the failed
// call's mark: it counts from its start under its own limit, and the outer wait resumes after
// it. The mark shares the watch: a call that loses its connection drops the attachment's watch
// while the mark still stands.
class FbAwait {
 public:
  explicit FbAwait(std::shared_ptr<FbSocketWatch> watch, int seconds = 0) noexcept;
  ~FbAwait();
  FbAwait(const FbAwait&) = delete;
  FbAwait& operator=(const FbAwait&) = delete;

 private:
  std::shared_ptr<FbSocketWatch> watch_;
  // The outer wait this one stands in for, restored when it ends.
  bool nested_own_ = false;
  int outer_limit_ = 0;
  int64_t outer_since_ = 0;
};

// Finds the socket that an attach opens: while a finder lives, the connects its thread makes
// are noted, and the last of them is the attachment's once it is seen to reach the server. The
// client library opens the socket in the calling thread and does not name it; noting it as it
// is connected lets attaches of several threads run at once, where telling new sockets apart
// afterwards would need the server's view of the client's port, which a proxy or NAT changes.
// Given a limit, the finder also has the watchdog bound the attach: each socket is watched from
// its connect until the finder ends, since the client waits for every answer of the handshake
// without a time-out of its own.
class FbSocketFinder {
 public:
  FbSocketFinder() = default;
  FbSocketFinder(int seconds, std::string target);
  ~FbSocketFinder();
  FbSocketFinder(const FbSocketFinder&) = delete;
  FbSocketFinder& operator=(const FbSocketFinder&) = delete;
  // The socket's descriptor and inode, or fd -1 when this thread connected none to `port`
  // (port 0: to any port).
  std::pair<int, ino_t> Find(int port) const;
  // The watch of the attach's socket that the watchdog shut down, or none.
  std::shared_ptr<FbSocketWatch> Fired() const;
  // Called for every connect of the process.
  static void Connected(int fd);

 private:
  int last_connected_ = -1;
  int seconds_ = 0;
  std::string target_;
  std::shared_ptr<FbSocketWatch> watch_;
  FbSocketFinder* outer_ = Enter(this);
  static FbSocketFinder* Enter(FbSocketFinder* finder);
};

}  // namespace replicador
