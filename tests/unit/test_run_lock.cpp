#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/error.h"
#include "controller/controller_thread_safe.h"

namespace replicador {
namespace {

namespace fs = std::filesystem;

// Every test runs in a folder of its own: the lock file lives in the current directory.
class RunLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "replicador-lock-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    folder_ = dir;
    previous_ = fs::current_path();
    fs::current_path(folder_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(folder_);
  }
  static bool LockFileExists() { return fs::exists(TControllerThreadSafe::kFileName); }

  // A child process that takes the lock, reports through a pipe and then waits to be told
  // (or killed). Returns the child's id; `release` is the write end that lets it go.
  pid_t ChildHoldingTheLock(int& release) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      int status = 1;
      try {
        TControllerThreadSafe lock;
        lock.Enter();
        char c = 'x';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(go[0], &c, 1) < 0) _exit(3);
        lock.Release();
        status = 0;
      } catch (...) {
      }
      _exit(status);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1) << "the child did not take the lock";
    close(ready[0]);
    release = go[1];
    return pid;
  }

  fs::path folder_;
  fs::path previous_;
};

TEST_F(RunLockTest, EnterReleaseAndNoReentry) {
  TControllerThreadSafe lock;
  TControllerThreadSafe().Release();  // no file: nothing happens
  EXPECT_FALSE(TControllerThreadSafe::Holder());
  const std::time_t before = std::time(nullptr);
  lock.Enter();
  EXPECT_TRUE(LockFileExists());
  // The file names its holder, so a cycle turned away can say by whom and since when.
  const auto holder = TControllerThreadSafe::Holder();
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->Pid, static_cast<long>(getpid()));
  EXPECT_EQ(holder->Program, program_invocation_short_name);
  EXPECT_GE(holder->Since, before);
  EXPECT_LE(holder->Since, std::time(nullptr));
  EXPECT_THROW(lock.Enter(), EAbort);
  EXPECT_THROW(TControllerThreadSafe().Enter(), EAbort);
  EXPECT_TRUE(LockFileExists());
  lock.Release();
  EXPECT_FALSE(LockFileExists());
}

TEST_F(RunLockTest, OfTwoRacingCallersExactlyOneWins) {
  for (int round = 0; round < 50; ++round) {
    TControllerThreadSafe a, b;
    std::atomic<int> waiting{2}, winners{0}, stopped{0};
    auto take = [&](TControllerThreadSafe& lock) {
      --waiting;
      while (waiting.load() > 0) {
      }
      try {
        lock.Enter();
        ++winners;
      } catch (const EAbort&) {
        ++stopped;
      }
    };
    std::thread first(take, std::ref(a)), second(take, std::ref(b));
    first.join();
    second.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
    ASSERT_EQ(stopped.load(), 1) << "round " << round;
    (a.Held() ? a : b).Release();
    ASSERT_FALSE(LockFileExists());
  }
}

TEST_F(RunLockTest, StartUpReleaseLeavesTheLockOfALiveProcess) {
  int release = -1;
  const pid_t child = ChildHoldingTheLock(release);
  ASSERT_GT(child, 0);

  TControllerThreadSafe().Release();  // another process starting up
  EXPECT_TRUE(LockFileExists());
  ASSERT_TRUE(TControllerThreadSafe::Holder());
  EXPECT_EQ(TControllerThreadSafe::Holder()->Pid, static_cast<long>(child));
  EXPECT_TRUE(TControllerThreadSafe::Holder()->Alive);
  EXPECT_THROW(TControllerThreadSafe().Enter(), EAbort);

  close(release);  // the child's cycle ends and frees the lock
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(LockFileExists());
}

TEST_F(RunLockTest, StartUpReleaseClearsTheLockOfAKilledProcess) {
  int release = -1;
  const pid_t child = ChildHoldingTheLock(release);
  ASSERT_GT(child, 0);
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  close(release);
  EXPECT_TRUE(LockFileExists());  // left behind
  ASSERT_TRUE(TControllerThreadSafe::Holder());
  EXPECT_FALSE(TControllerThreadSafe::Holder()->Alive);
  EXPECT_THROW(TControllerThreadSafe().Enter(), EAbort);

  TControllerThreadSafe().Release();
  EXPECT_FALSE(LockFileExists());
  TControllerThreadSafe next;
  EXPECT_NO_THROW(next.Enter());
  next.Release();
}

}  // namespace
}  // namespace replicador
