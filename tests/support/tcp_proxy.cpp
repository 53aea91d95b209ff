/*
 * Relays TCP connections through a loopback port and can delay, hold or cut them on the way. One
 * thread accepts clients and opens the matching server connection; each pair then gets a thread
 * running Relay, which queues chunks with a due time and writes them when it comes. The fault
 * switches are atomics read by those threads, while the list of links and the closing of their
 * sockets are guarded by mutex_. A finished relay marks its link done, and the accepting thread or
 * the destructor joins it.
 */
#include "tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "common/error.h"

namespace replicador::test {
namespace {

using Clock = std::chrono::steady_clock;

// Longest sleep of a relay, and so roughly how late it notices a stop, a stall or the end of one.
constexpr int kPollMs = 20;
// Bytes a direction may hold back before the proxy stops reading that side: a slow reader pushes
// back on the sender, as a real link's window would.
constexpr size_t kMaxHeldBytes = 16 * 1024 * 1024;

struct Chunk {
  Clock::time_point due;
  std::string bytes;
};

[[noreturn]] void Fail(const std::string& what) {
  throw Error("TcpProxy: " + what + ": " + std::strerror(errno));
}

// Writes the whole buffer; false when the peer is gone.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(std::string target_host, int target_port)
    : target_host_(std::move(target_host)), target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("socket");
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    Fail("bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(listener_);
    Fail("pipe");
  }
  // Started last, because the loop uses the listener and the pipe at once, and a constructor that
  // throws earlier leaves no thread to join.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// The order matters: the acceptor is stopped and joined first so that no link can appear after
// CutAll, then the cut wakes the relays so that they can be joined.
TcpProxy::~TcpProxy() {
  stop_ = true;
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(wake_[1], &byte, 1);
  acceptor_.join();
  CutAll();
  std::list<std::unique_ptr<Link>> links;
  {
    std::lock_guard lock(mutex_);
    // The list is taken out so that the joins run without the lock; a relay needs the mutex to
    // finish, and joining it while holding the lock would deadlock.
    links.swap(links_);
  }
  for (auto& link : links) link->thread.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void TcpProxy::CutAll() {
  std::lock_guard lock(mutex_);
  for (auto& link : links_) {
    // A done link has closed its descriptors, and their numbers may already belong to other
    // sockets.
    if (link->done) continue;
    ::shutdown(link->client, SHUT_RDWR);
    ::shutdown(link->upstream, SHUT_RDWR);
  }
}

int TcpProxy::live() const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& link : links_) count += link->done ? 0 : 1;
  return count;
}

// Tries each resolved address in turn and returns the first connected socket, owned by the caller,
// or -1 when none answers.
int TcpProxy::ConnectUpstream() const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target_host_.c_str(), std::to_string(target_port_).c_str(), &hints, &found) !=
      0)
    return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Moves done links out under the lock and joins them after releasing it, so CutAll and live are
// not held up.
void TcpProxy::JoinFinished() {
  std::list<std::unique_ptr<Link>> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = links_.begin(); it != links_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& link : finished) link->thread.join();
}

void TcpProxy::AcceptLoop() {
  while (!stop_) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // The time-out lets finished links be joined even when no client comes.
    if (::poll(fds, 2, 200) <= 0) {
      JoinFinished();
      continue;
    }
    if (fds[1].revents) break;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    if (refuse_) {
      ::close(client);
      continue;
    }
    // Connects on the accepting thread, so further clients wait in the backlog meanwhile.
    const int upstream = ConnectUpstream();
    if (upstream < 0) {
      ::close(client);
      continue;
    }
    // Without TCP_NODELAY small chunks could be held back by the kernel, adding latency that Delay
    // did not ask for.
    const int yes = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto link = std::make_unique<Link>();
    link->client = client;
    link->upstream = upstream;
    // Stays valid after the move below, since the Link itself remains where it is on the heap.
    Link& ref = *link;
    {
      std::lock_guard lock(mutex_);
      links_.push_back(std::move(link));
      // Started under the lock: Relay needs the same mutex to set done, so a link seen as done
      // already has its thread assigned.
      ref.thread = std::thread([this, &ref] { Relay(ref); });
    }
    ++accepted_;
    JoinFinished();
  }
}

void TcpProxy::Relay(Link& link) {
  const int fds[2] = {link.client, link.upstream};
  // pending[i]: chunks read from fds[i], waiting for their time to be written to fds[1 - i].
  std::deque<Chunk> pending[2];
  size_t held[2] = {0, 0};
  bool ended[2] = {false, false};
  char buffer[64 * 1024];
  bool open = true;
  int last_from = -1;  // the side whose bytes arrived last
  // Read once per connection, so later calls to SilentAfter or SlowStart affect new connections
  // only.
  const int silent_after = silent_after_;
  const int slow_answers = slow_answers_;
  const auto slow = std::chrono::microseconds(slow_us_.load());
  int answers = 0;
  bool silent = false;
  while (open && !stop_) {
    // Queued chunks wait too, but their due times keep passing, so after a stall the overdue ones
    // go out at once.
    if (stall_ || silent) {
      // Held traffic: nothing is read, so the peers see a silent connection, but a cut still
      // ends the link.
      pollfd watch[2] = {{fds[0], POLLRDHUP, 0}, {fds[1], POLLRDHUP, 0}};
      ::poll(watch, 2, kPollMs);
      // A side that closed (POLLRDHUP) would wake the poll at once, over and over: the link ends.
      if ((watch[0].revents | watch[1].revents) & (POLLHUP | POLLERR | POLLRDHUP)) open = false;
      continue;
    }
    const auto now = Clock::now();
    auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(kPollMs));
    for (int i = 0; i < 2 && open; ++i) {
      auto& queue = pending[i];
      // Only the front is checked, which keeps the bytes in order when Delay is lowered: a chunk
      // due at 10 ms still waits behind one due at 50 ms.
      while (open && !queue.empty() && queue.front().due <= now) {
        open = WriteAll(fds[1 - i], queue.front().bytes.data(), queue.front().bytes.size());
        held[i] -= queue.front().bytes.size();
        queue.pop_front();
      }
      if (ended[i] && queue.empty()) open = false;  // a side closed and all it sent is through
      if (!queue.empty()) wait = std::min(wait, queue.front().due - now);
    }
    // After a failed write the front may already be overdue, which would make the wait negative,
    // so the loop ends before using it.
    if (!open) break;
    // A side that closed, or whose chunks are piling up unsent, is not read for now; a negative
    // descriptor leaves it out of the poll.
    pollfd watch[2];
    for (int i = 0; i < 2; ++i)
      watch[i] = {ended[i] || held[i] >= kMaxHeldBytes ? -1 : fds[i], POLLIN, 0};
    // The wait is at most 20 ms, so it fits the nanosecond field; ppoll keeps delays finer than a
    // millisecond.
    const timespec timeout{0, static_cast<long>(wait.count())};
    if (::ppoll(watch, 2, &timeout, nullptr) <= 0) continue;
    const auto arrival = Clock::now();
    const auto delay = std::chrono::microseconds(delay_us_.load());
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors are read as well, so that recv reports the end of that side.
      if (!(watch[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended[i] = true;
        continue;
      }
      // Only the first server chunk after client traffic counts: client, server, server, client,
      // server makes two answers. A server that speaks first adds none.
      if (i == 1 && last_from == 0) {
        ++round_trips_;
        ++answers;
      }
      last_from = i;
      // With a limit of 2, all chunks of the second answer are still queued; the first chunk of
      // the third is dropped and the link goes silent.
      if (silent_after >= 0 && answers > silent_after) {
        silent = true;
        break;
      }
      // A request counts towards the answer that follows it.
      const bool slowed = answers + (i == 0 ? 1 : 0) <= slow_answers;
      // With SlowStart(2), the first two requests and their answers are held longer, while the
      // third request has 2 + 1 > 2 and is not.
      pending[i].push_back({arrival + delay + (slowed ? slow : std::chrono::microseconds(0)),
                            std::string(buffer, static_cast<size_t>(n))});
      held[i] += static_cast<size_t>(n);
    }
  }
  // Closing and setting done happen under one lock, so CutAll never shuts down a descriptor that
  // is already closed.
  std::lock_guard lock(mutex_);
  ::shutdown(link.client, SHUT_RDWR);
  ::shutdown(link.upstream, SHUT_RDWR);
  ::close(link.client);
  ::close(link.upstream);
  link.done = true;
}

}  // namespace replicador::test
