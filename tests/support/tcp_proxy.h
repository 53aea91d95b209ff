#pragma once
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace replicador::test {

// A loopback TCP relay between a client (the replicator) and one server, for fault injection:
// it can refuse new connections, hold all traffic, cut every live connection at once, or stand
// for a distant link by holding every chunk for a fixed time in each direction. It
// listens on 127.0.0.1 on a port of the system's choosing. All operations are thread-safe;
// destruction cuts everything and joins its threads.
class TcpProxy {
 public:
  TcpProxy(std::string target_host, int target_port);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int port() const { return port_; }
  // While on, every new connection is accepted and closed at once (a server that is down).
  void Refuse(bool on) { refuse_ = on; }
  // While on, nothing is relayed in either direction (a server that hangs).
  void Stall(bool on) { stall_ = on; }
  // Connections accepted from now on relay the server's first `answers` answers and then go
  // silent for good, both ways, their sockets left open (a link that dies in the middle of a
  // handshake or a statement). Negative: no such limit (the default).
  void SilentAfter(int answers) { silent_after_ = answers; }
  // Every chunk relayed from now on reaches the other side this long after it arrived, in either
  // direction, so a round trip costs twice this. Chunks are queued with their arrival times, so
  // the delay adds latency without limiting throughput. Zero (the default) relays at once.
  void Delay(std::chrono::milliseconds one_way) { delay_us_ = one_way.count() * 1000; }
  // Connections accepted from now on hold every chunk this much longer, in either direction,
  // until the server's `answers`-th answer has been relayed: a link slow to attach (the handshake
  // is a few answers) and quick afterwards. Zero: no such hold (the default).
  void SlowStart(int answers, std::chrono::milliseconds one_way) {
    slow_answers_ = answers;
    slow_us_ = one_way.count() * 1000;
  }
  // Shuts down every live connection, both sides (a network cut).
  void CutAll();
  // Connections accepted and relayed so far (refused ones not counted).
  int accepted() const { return accepted_; }
  // Connections relayed at this moment.
  int live() const;
  // Answers so far: traffic from the server that followed traffic from the client on the same
  // connection. A client that waits for each answer pays one round trip per answer.
  long long round_trips() const { return round_trips_; }

 private:
  struct Link {
    int client = -1;
    int upstream = -1;
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void AcceptLoop();
  void Relay(Link& link);
  int ConnectUpstream() const;
  void JoinFinished();

  std::string target_host_;
  int target_port_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> refuse_{false};
  std::atomic<bool> stall_{false};
  std::atomic<int> silent_after_{-1};
  std::atomic<bool> stop_{false};
  std::atomic<long long> delay_us_{0};
  std::atomic<int> slow_answers_{0};
  std::atomic<long long> slow_us_{0};
  std::atomic<int> accepted_{0};
  std::atomic<long long> round_trips_{0};
  mutable std::mutex mutex_;
  std::list<std::unique_ptr<Link>> links_;
  std::thread acceptor_;
};

}  // namespace replicador::test
