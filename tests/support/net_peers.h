#pragma once
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace replicador::test {

// A port on 127.0.0.1 that nothing listens on right now (a peer that is down).
int ClosedPort();

// A port on 127.0.0.1 that takes connections and never answers (a peer that hangs): it listens
// and never accepts, so the kernel completes the handshake and nothing more comes.
class SilentPeer {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A Python script of tests/support run as a child process with a folder of its own; it
// writes the port it listens on to <folder>/port. Stopped and its folder removed on
// destruction.
class PeerProcess {
 public:
  PeerProcess(const std::string& script, const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  const std::string& folder() const { return folder_; }
  // Starts the script (files the script reads may be written into folder() before).
  void Start();
  int port() const { return port_; }

 private:
  std::string script_;
  std::vector<std::string> args_;
  std::string folder_;
  int pid_ = -1;
  int port_ = 0;
};

// A real SMTP server (aiosmtpd, smtp_receiver.py) on 127.0.0.1. Each received message is
// available as the e-mail parser's summary: envelope, login, decoded headers in order and the
// leaf parts.
class SmtpReceiver {
 public:
  // account "LOGIN:PASSWORD" makes the server require that login; empty: no AUTH offered.
  explicit SmtpReceiver(const std::string& account = "");
  int port() const { return process_.port(); }
  // The first `count` messages, waiting up to `timeout` for them (fewer when they do not come).
  std::vector<nlohmann::json> Messages(
      size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  PeerProcess process_;
};

// A loopback HTTP server (http_peer.py) standing for the master server: it records every
// request and answers by the last segment of the path.
class HttpPeer {
 public:
  struct Request {
    std::string path;
    std::string authorization;  // the Authorization header as received ("" when none)
  };
  struct Answer {
    int status = 200;
    std::string body;
  };
  // Listens on address:port (port 0: any free port). Key "*" answers any other segment.
  HttpPeer(const std::string& address, int port, const std::map<std::string, Answer>& answers);
  int port() const { return process_.port(); }
  std::vector<Request> Requests() const;

 private:
  PeerProcess process_;
};

}  // namespace replicador::test
