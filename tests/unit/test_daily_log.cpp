#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/program_folder.h"
#include "model/model_log.h"

namespace replicador {
namespace {

class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("log-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    SetProgramFolder(folder_.string());
  }
  void TearDown() override {
    FlushLog();
    std::filesystem::remove_all(folder_);
  }
  std::string Content() {
    std::ifstream in(DailyLogPath(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path folder_;
};

TEST_F(DailyLogTest, NameAndLineFormatAndCodePage) {
  // The test body runs on the main thread: the line is in the file when the call returns.
  GravarLog("SELECT 'ação' FROM X");
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char name[32];
  std::strftime(name, sizeof name, "LOG_%d_%m_%Y.txt", &tm);
  EXPECT_EQ(DailyLogPath(), (folder_ / "LOG" / name).string());
  const std::string text = Content();
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d - SELECT 'a\xE7\xE3o' FROM X\r\n")))
      << text;
  GravarLog("");
  GravarLog("two\r\nlines");
  const std::string more = Content().substr(text.size());
  EXPECT_TRUE(std::regex_match(more, std::regex("\\d\\d:\\d\\d:\\d\\d - \r\n\\d\\d:\\d\\d:\\d\\d - two\r\nlines\r\n")))
      << more;
}

TEST_F(DailyLogTest, BackgroundThreadsKeepTheirOrderAndWholeLines) {
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) GravarLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  FlushLog();
  std::istringstream in(Content());
  std::string line;
  std::vector<int> next(kThreads, 0);
  int count = 0;
  const std::regex pattern("\\d\\d:\\d\\d:\\d\\d - thread (\\d) line (\\d+)\r");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace replicador
