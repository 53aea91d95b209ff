#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace
}  // namespace replicador
