/*
 * Provides network peers that tests can talk to or fail against: a port with no listener, a socket
 * that listens but never accepts, and Python servers run as child processes. Parent and child
 * communicate through files in a temporary folder: the script publishes its port there, and
 * messages and requests are read back from it. The SMTP and HTTP peers both start their script in
 * their constructor, so the port is known once construction ends.
 */
#include "net_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/error.h"

namespace replicador::test {
namespace {

namespace fs = std::filesystem;

std::string SupportFolder() {
  return (fs::path(REPLICADOR_SOURCE_DIR) / "tests" / "support").string();
}

// The distribution's interpreter carries python3-aiosmtpd; a python3 earlier on PATH may not.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string MakeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "replicador-net-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw Error("mkdtemp failed");
  return pattern;
}

// A file that does not exist reads as an empty string, which lets Requests return an empty list
// when nothing has been recorded.
std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The port in address is still 0, so the kernel picks a free one and getsockname tells which.
  // Closing the socket, which never listened, releases it, so the port stays closed only until
  // some process binds it.
  bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

SilentPeer::SilentPeer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw Error("no silent peer could listen on 127.0.0.1");
  port_ = ntohs(address.sin_port);
}

SilentPeer::~SilentPeer() { close(fd_); }

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args)
    : script_(SupportFolder() + "/" + script), args_(args), folder_(MakeTempFolder()) {}

void PeerProcess::Start() {
  const std::string python = Python();
  // The script sees its folder as the first argument and the caller's arguments after it.
  std::vector<std::string> args{python, script_, folder_};
  args.insert(args.end(), args_.begin(), args_.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The argument array and the log path are built before the fork: in the child of a threaded
  // process, allocating memory could block on a lock that another thread held.
  const std::string log = folder_ + "/output.log";
  // The death signal requested in the child is tied to the thread that forks, so call Start from a
  // thread that lives as long as the peer is needed.
  const pid_t pid = fork();
  if (pid < 0) throw Error("could not start " + script_);
  if (pid == 0) {
    // The peer must not outlive a test run that crashes or is killed, nor hold its output.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
    }
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied from
    // the parent, and the parent then reports a peer that ended at start-up.
    _exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(fs::path(folder_) / "port")) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The waitpid above has already reaped the child, so its number may be reused; -1 keeps the
      // destructor from signalling another process.
      pid_ = -1;
      throw Error(script_ + " ended at start-up");
    }
    // pid_ stays set here, so the destructor still stops a peer that is too slow to start.
    if (std::chrono::steady_clock::now() > deadline) throw Error(script_ + " did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  port_ = std::stoi(ReadWhole(fs::path(folder_) / "port"));
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Waiting for the end before removing the folder keeps the peer from writing into it
    // meanwhile.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

SmtpReceiver::SmtpReceiver(const std::string& account)
    : process_("smtp_receiver.py",
               account.empty() ? std::vector<std::string>{} : std::vector<std::string>{account}) {
  process_.Start();
}

std::vector<nlohmann::json> SmtpReceiver::Messages(size_t count,
                                                   std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<nlohmann::json> messages;
  while (messages.size() < count) {
    // Files are numbered from 1: with two messages read, the next one is 3.json. The deadline is
    // tested only when that file is absent, so messages already there are collected even with a
    // zero timeout.
    const fs::path file =
        fs::path(process_.folder()) / (std::to_string(messages.size() + 1) + ".json");
    if (fs::exists(file)) {
      messages.push_back(nlohmann::json::parse(ReadWhole(file)));
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return messages;
}

HttpPeer::HttpPeer(const std::string& address, int port,
                   const std::map<std::string, Answer>& answers)
    : process_("http_peer.py", {address, std::to_string(port)}) {
  nlohmann::json script = nlohmann::json::object();
  for (const auto& [segment, answer] : answers) script[segment] = {answer.status, answer.body};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // script starts. A segment "x" answered with 200 and "ok" becomes {"x":[200,"ok"]}.
  std::ofstream(fs::path(process_.folder()) / "answers.json") << script.dump();
  process_.Start();
}

std::vector<HttpPeer::Request> HttpPeer::Requests() const {
  std::vector<Request> requests;
  std::istringstream lines(ReadWhole(fs::path(process_.folder()) / "requests.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    const auto entry = nlohmann::json::parse(line);
    requests.push_back({entry["path"], entry["authorization"]});
  }
  return requests;
}

}  // namespace replicador::test
