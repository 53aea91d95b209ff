#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "model/firebird/fb_watchdog.h"

namespace replicador {
namespace {

// A call that loses its connection drops the attachment (and its socket watch) while the call's
// wait mark still stands; the mark must stay valid until it ends. Under AddressSanitizer a mark
// that held a plain pointer reported a write into the freed watch here.
TEST(SocketWatchTest, WaitMarkOutlivesTheDroppedWatch) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct stat st {};
  ASSERT_EQ(fstat(fds[0], &st), 0);
  auto watch = FbWatchdog::Get().Watch(fds[0], st.st_ino, 600);
  {
    const FbAwait outer(watch);
    {
      const FbAwait inner(watch);
      FbWatchdog::Get().Unwatch(watch);
      watch.reset();
    }
  }
  EXPECT_EQ(watch, nullptr);
  close(fds[0]);
  close(fds[1]);
}

// The limit of the wait on the test's silent socket; 0: none waits.
int SilentLimit() {
  for (const FbWait& wait : FbWatchdog::Get().Waits())
    if (wait.target == "silent") return wait.limit_seconds;
  return 0;
}

// Dropping a failed connection rolls its transactions back over the link from inside the failed
// call's mark, under the response time-out (minutes): a server that never answers that rollback
// held the thread for all of it. The drop's own, shorter limit cuts the socket, and once it ends
// the outer call's wait is back under its own limit.
TEST(SocketWatchTest, NestedWaitWithItsOwnLimitIsCutByIt) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  struct stat st {};
  ASSERT_EQ(fstat(fds[0], &st), 0);
  auto watch = FbWatchdog::Get().Watch(fds[0], st.st_ino, 600, "silent");
  {
    const FbAwait outer(watch);
    {
      const FbAwait drop(watch, 1);
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!watch->fired() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_TRUE(watch->fired());
    }
    EXPECT_EQ(SilentLimit(), 600);
  }
  EXPECT_EQ(SilentLimit(), 0);
  FbWatchdog::Get().Unwatch(watch);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace replicador
