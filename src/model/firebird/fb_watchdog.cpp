#include "model/firebird/fb_watchdog.h"

#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace replicador {
namespace {

// How often the watched sockets are looked at: the time-out is kept to within this.
constexpr auto kPollInterval = std::chrono::milliseconds(250);

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int PeerPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  return -1;
}

}  // namespace

FbWatchdog& FbWatchdog::Get() {
  static FbWatchdog watchdog;
  return watchdog;
}

FbWatchdog::~FbWatchdog() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::shared_ptr<FbSocketWatch> FbWatchdog::Watch(int fd, ino_t inode, int seconds,
                                                 std::string target, FbSocketWatch::Kind kind) {
  auto watch = std::make_shared<FbSocketWatch>(fd, inode, seconds, std::move(target), kind);
  if (kind == FbSocketWatch::Kind::Attach) {
    watch->depth_ = 1;
    watch->waiting_since_ = Now();
  }
  std::lock_guard lock(mutex_);
  watches_.insert(watch);
  if (abandoning_) {
    watch->abandoned_ = true;
    ShutDown(*watch);
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  wake_.notify_all();
  return watch;
}

void FbWatchdog::Unwatch(const std::shared_ptr<FbSocketWatch>& watch) {
  if (!watch) return;
  std::lock_guard lock(mutex_);
  watches_.erase(watch);
}

std::optional<FbWait> FbWatchdog::LongestWait() {
  std::vector<FbWait> waits = Waits();
  if (waits.empty()) return std::nullopt;
  return waits.front();
}

std::vector<FbWait> FbWatchdog::Waits() {
  std::vector<FbWait> waits;
  {
    std::lock_guard lock(mutex_);
    const int64_t now = Now();
    for (const auto& watch : watches_) {
      const int64_t since = watch->waiting_since_;
      if (since)
        waits.push_back(FbWait{watch->target_, std::chrono::milliseconds((now - since) / 1000000),
                               watch->limit_});
    }
  }
  std::stable_sort(waits.begin(), waits.end(),
                   [](const FbWait& a, const FbWait& b) { return a.waited > b.waited; });
  return waits;
}

void FbWatchdog::Abandon() {
  std::lock_guard lock(mutex_);
  abandoning_ = true;
  for (const auto& watch : watches_) {
    watch->abandoned_ = true;
    ShutDown(*watch);
  }
}

void FbWatchdog::Cut(const std::shared_ptr<FbSocketWatch>& watch) {
  std::lock_guard lock(mutex_);
  if (watch && watches_.contains(watch)) ShutDown(*watch);
}

void FbWatchdog::Loop() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (watches_.empty()) {
      wake_.wait(lock, [this] { return stop_ || !watches_.empty(); });
      continue;
    }
    wake_.wait_for(lock, kPollInterval);
    const int64_t now = Now();
    for (const auto& watch : watches_) CheckLocked(*watch, now);
  }
}

void FbWatchdog::CheckLocked(FbSocketWatch& watch, int64_t now) {
  const int64_t since = watch.waiting_since_;
  const int seconds = watch.limit_;
  if (!since || watch.fired_ || seconds <= 0) return;
  const int64_t limit = static_cast<int64_t>(seconds) * 1000000000;
  if (now - since < limit) return;
  // A long answer that is still arriving (a big result on a slow link) is no silence.
  tcp_info info{};
  socklen_t length = sizeof info;
  if (watch.kind_ == FbSocketWatch::Kind::Response &&
      getsockopt(watch.fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
      static_cast<int64_t>(info.tcpi_last_data_recv) * 1000000 < limit)
    return;
  ShutDown(watch);
}

void FbWatchdog::ShutDown(FbSocketWatch& watch) {
  // The descriptor is still the attachment's: it is unwatched before it is closed, but make
  // sure no other socket took its number.
  struct stat st {};
  if (fstat(watch.fd_, &st) != 0 || st.st_ino != watch.inode_) return;
  watch.fired_ = true;
  shutdown(watch.fd_, SHUT_RDWR);
}

FbAwait::FbAwait(std::shared_ptr<FbSocketWatch> watch, int seconds) noexcept
    : watch_(std::move(watch)) {
  if (!watch_) return;
  if (watch_->depth_++ == 0) {
    watch_->limit_ = seconds > 0 ? seconds : watch_->seconds_;
    watch_->waiting_since_ = Now();
  } else if (seconds > 0) {
    // The watchdog reads the start and the limit apart: each pair it may see is either wait's,
    // or the new start under the outer's limit, never the outer's start under a shorter limit.
    nested_own_ = true;
    outer_since_ = watch_->waiting_since_.exchange(Now());
    outer_limit_ = watch_->limit_.exchange(seconds);
  }
}

FbAwait::~FbAwait() {
  if (!watch_) return;
  if (nested_own_) {
    watch_->limit_ = outer_limit_;
    watch_->waiting_since_ = outer_since_;
  }
  if (--watch_->depth_ == 0) watch_->waiting_since_ = 0;
}

namespace {
thread_local FbSocketFinder* current_finder = nullptr;
}  // namespace

FbSocketFinder* FbSocketFinder::Enter(FbSocketFinder* finder) {
  FbSocketFinder* outer = current_finder;
  current_finder = finder;
  return outer;
}

FbSocketFinder::FbSocketFinder(int seconds, std::string target)
    : seconds_(seconds), target_(std::move(target)) {}

FbSocketFinder::~FbSocketFinder() {
  FbWatchdog::Get().Unwatch(watch_);
  current_finder = outer_;
}

std::shared_ptr<FbSocketWatch> FbSocketFinder::Fired() const {
  return watch_ && watch_->fired() ? watch_ : nullptr;
}

void FbSocketFinder::Connected(int fd) {
  FbSocketFinder* finder = current_finder;
  if (!finder) return;
  finder->last_connected_ = fd;
  struct stat st {};
  if (finder->seconds_ <= 0 || fstat(fd, &st) != 0) return;
  // Another address of the host after a failed try: only the newest socket can be the attach's.
  FbWatchdog::Get().Unwatch(finder->watch_);
  finder->watch_ = FbWatchdog::Get().Watch(fd, st.st_ino, finder->seconds_, finder->target_,
                                           FbSocketWatch::Kind::Attach);
}

std::pair<int, ino_t> FbSocketFinder::Find(int port) const {
  // A failed try (another address of the host) may have been closed and its number taken by
  // another thread's socket: only the last connect can be the attachment's.
  const int fd = last_connected_;
  if (fd < 0) return {-1, 0};
  struct stat st {};
  int type = 0;
  socklen_t length = sizeof type;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
    return {-1, 0};
  const int peer = PeerPort(fd);
  if (peer < 0 || (port > 0 && peer != port)) return {-1, 0};
  return {fd, st.st_ino};
}

}  // namespace replicador

// Every connect of the process passes here on its way to the C library, so that an attach can
// learn which socket it opened (FbSocketFinder). The executable exports this definition, so
// the client library's calls resolve to it.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
  using Connect = int (*)(int, const struct sockaddr*, socklen_t);
  static const auto next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  const int result = next(fd, address, length);
  const int error = errno;
  if (address && (address->sa_family == AF_INET || address->sa_family == AF_INET6))
    replicador::FbSocketFinder::Connected(fd);
  errno = error;
  return result;
}
