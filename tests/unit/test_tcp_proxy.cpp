/*
 * Drives TcpProxy over real loopback sockets: a client connects to the proxy's port, the proxy
 * relays to an in-process echo server, and the same bytes come back through it. The tests bring on
 * a cut, a refusal, a stall, silence, a delay or an unreachable target, then read on the client
 * side whether data, nothing or a close arrives. Where a test has both, the server is declared
 * before the proxy and so outlives it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tcp_proxy.h"

namespace replicador::test {
namespace {

// A loopback echo server: every connection gets back what it sends.
class EchoServer {
 public:
  EchoServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    // The port was left at zero, so the kernel picked a free one; getsockname reads it back.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      std::vector<std::thread> sessions;
      while (!stop_) {
        pollfd fd{listener_, POLLIN, 0};
        // The 50 ms limit lets the loop look at stop_ again when no client comes.
        if (::poll(&fd, 1, 50) <= 0) continue;
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) continue;
        sessions.emplace_back([client] {
          char buffer[4096];
          ssize_t n;
          while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0)
            ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
          ::close(client);
        });
      }
      // A session ends only when its recv reports a close or an error, so this join, and with it
      // the destructor, waits until the other end of every connection is gone.
      for (auto& s : sessions) s.join();
    });
  }
  ~EchoServer() {
    // The thread must be joined before the listener is closed, since it still polls that
    // descriptor.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_;
  int port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// What arrives within the time limit; "<closed>" when the peer closed first.
std::string Receive(int fd, int timeout_ms = 2000) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return "";
  char buffer[256];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // A reset connection (n below zero) counts as closed too.
  if (n <= 0) return "<closed>";
  return std::string(buffer, static_cast<size_t>(n));
}

void Send(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

TEST(TcpProxy, RelaysBothWaysAndCutEndsEveryConnection) {
  EchoServer echo;
  TcpProxy proxy("127.0.0.1", echo.port());
  const int a = Connect(proxy.port());
  const int b = Connect(proxy.port());
  Send(a, "ping");
  EXPECT_EQ(Receive(a), "ping");
  Send(b, "pong");
  EXPECT_EQ(Receive(b), "pong");
  // Counted only after both echoes: connect can return before the proxy has accepted, but an echo
  // proves the relay is up.
  EXPECT_EQ(proxy.live(), 2);
  proxy.CutAll();
  EXPECT_EQ(Receive(a), "<closed>");
  EXPECT_EQ(Receive(b), "<closed>");
  ::close(a);
  ::close(b);
  // New connections are relayed again after a cut.
  const int c = Connect(proxy.port());
  Send(c, "again");
  EXPECT_EQ(Receive(c), "again");
  ::close(c);
}

TEST(TcpProxy, RefusedConnectionsCloseAtOnceAndStallHoldsTraffic) {
  EchoServer echo;
  TcpProxy proxy("127.0.0.1", echo.port());
  proxy.Refuse(true);
  // The connect itself still succeeds, since the kernel completes the handshake for a listening
  // socket; the refusal shows as a close on the first read.
  const int refused = Connect(proxy.port());
  EXPECT_EQ(Receive(refused), "<closed>");
  ::close(refused);
  proxy.Refuse(false);

  const int fd = Connect(proxy.port());
  Send(fd, "one");
  EXPECT_EQ(Receive(fd), "one");
  proxy.Stall(true);
  Send(fd, "two");
  EXPECT_EQ(Receive(fd, 300), "");
  proxy.Stall(false);
  // The bytes sent during the stall were held back, not dropped.
  EXPECT_EQ(Receive(fd), "two");
  ::close(fd);
}

TEST(TcpProxy, SilentAfterRelaysTheFirstAnswersThenNothingWithTheSocketsOpen) {
  EchoServer echo;
  TcpProxy proxy("127.0.0.1", echo.port());
  proxy.SilentAfter(2);
  const int fd = Connect(proxy.port());
  for (const char* text : {"one", "two"}) {
    Send(fd, text);
    EXPECT_EQ(Receive(fd), text);
  }
  Send(fd, "three");
  EXPECT_EQ(Receive(fd, 300), "");  // silent, not closed
  EXPECT_EQ(proxy.live(), 1);
  ::close(fd);
}

// Reads exactly `size` bytes, or fewer when the peer closes or nothing comes for five seconds.
std::string ReceiveAll(int fd, size_t size) {
  std::string received;
  char buffer[64 * 1024];
  while (received.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

TEST(TcpProxy, DelayAddsItsLatencyEachWayWithoutSerialisingChunks) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  EchoServer echo;
  TcpProxy proxy("127.0.0.1", echo.port());
  constexpr auto kOneWay = 25ms;
  proxy.Delay(kOneWay);
  const int fd = Connect(proxy.port());

  auto start = steady_clock::now();
  Send(fd, "ping");
  EXPECT_EQ(Receive(fd), "ping");
  const auto round_trip = steady_clock::now() - start;
  // The ping and its echo each cross the proxy once, so the trip takes at least 50 ms; the upper
  // bound of 100 ms leaves room for scheduling.
  EXPECT_GE(round_trip, 2 * kOneWay);
  EXPECT_LT(round_trip, 4 * kOneWay);

  // 8 MB crosses in at least 128 reads of 64 KB each way (the echo answers in 4 KB pieces), so a
  // proxy that held each chunk in turn would need over six seconds.
  std::string payload(8 * 1024 * 1024, '\0');
  // The pattern repeats every 251 bytes, which divides neither 4 KB nor 64 KB, so a lost or
  // swapped piece breaks the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
  start = steady_clock::now();
  // Sending needs its own thread: with nobody reading the echo, the socket buffers would fill and
  // the send could block for good.
  std::thread sender([&] { Send(fd, payload); });
  const std::string echoed = ReceiveAll(fd, payload.size());
  sender.join();
  const auto elapsed = steady_clock::now() - start;
  // Compared inside EXPECT_TRUE so that a failure prints a byte count, not 8 MB of payload.
  EXPECT_TRUE(echoed == payload) << "received " << echoed.size() << " bytes";
  EXPECT_LT(elapsed, 3s);
  ::close(fd);
}

TEST(TcpProxy, UnreachableTargetClosesTheClient) {
  // Port 1 on loopback has no listener.
  TcpProxy proxy("127.0.0.1", 1);
  const int fd = Connect(proxy.port());
  EXPECT_EQ(Receive(fd), "<closed>");
  ::close(fd);
}

}  // namespace
}  // namespace replicador::test
