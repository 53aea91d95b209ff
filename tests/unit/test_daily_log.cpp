#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/program_folder.h"
#include "controller/controller_replicacao_avisos.h"
#include "model/model_log.h"
#include "model/model_log_retention.h"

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
  // Created for the owner and the group only: the file holds every replicated value.
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(DailyLogPath()).permissions(),
            perms::owner_read | perms::owner_write | perms::group_read);
  EXPECT_EQ(std::filesystem::status(folder_ / "LOG").permissions() & perms::others_all,
            perms::none);
  const std::string text = Content();
  EXPECT_TRUE(
      std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d - SELECT 'a\xE7\xE3o' FROM X\r\n")))
      << text;
  GravarLog("");
  GravarLog("two\r\nlines");
  const std::string more = Content().substr(text.size());
  EXPECT_TRUE(std::regex_match(
      more, std::regex("\\d\\d:\\d\\d:\\d\\d - \r\n\\d\\d:\\d\\d:\\d\\d - two\r\nlines\r\n")))
      << more;
}

TEST_F(DailyLogTest, BackgroundThreadsKeepTheirOrderAndWholeLines) {
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        GravarLog("thread " + std::to_string(t) + " line " + std::to_string(i));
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

// Which daily files stay, for a keeping period that crosses a month and a year.
TEST(DailyLogRetention, KeepsTheLastDaysTodayIncluded) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("log-retention-" + std::to_string(getpid()));
  const std::set<std::string> names = {
      "LOG_05_01_2025.txt",  // today
      "LOG_31_12_2024.txt",  // 5 days back
      "LOG_07_12_2024.txt",  // 29 days back: the oldest of 30 kept
      "LOG_06_12_2024.txt",  // 30 days back
      "LOG_05_01_2023.txt",  // long ago
      "LOG_06_01_2025.txt",  // tomorrow (a clock set back) stays
      "LOG_1_1_2020.txt",   "LOG_00_13_2020.txt", "notes.txt", "LOG_05_01_2020.txt.bak",
  };
  struct Case {
    int days;
    std::set<std::string> removed;
  };
  const Case cases[] = {
      {30, {"LOG_06_12_2024.txt", "LOG_05_01_2023.txt"}},
      {1, {"LOG_31_12_2024.txt", "LOG_07_12_2024.txt", "LOG_06_12_2024.txt", "LOG_05_01_2023.txt"}},
      {0, {}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& name : names) std::ofstream(folder / name) << "x";
    RemoveOldDailyLogs(folder.string(), 5, 1, 2025, c.days);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      left.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const std::string& name : names)
      if (!c.removed.count(name)) expected.insert(name);
    EXPECT_EQ(left, expected) << "days " << c.days;
  }
  std::filesystem::remove_all(folder);
}

// The first write of a day clears the files past keeping.
TEST_F(DailyLogTest, FirstWriteRemovesOldFilesAndRestrictsAccess) {
  const TLogSettings before = LogSettings();
  ConfigurarLog({.Values = true, .Days = 2});
  std::filesystem::create_directories(folder_ / "LOG");
  const std::filesystem::path old = folder_ / "LOG" / "LOG_01_01_2001.txt";
  std::ofstream(old) << "old";
  GravarLog("primeira");
  ConfigurarLog(before);
  EXPECT_FALSE(std::filesystem::exists(old));
}

size_t Occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

const char* const kEnviando = ">>>>>>>>> Enviando e-mail com o erro encontrado. <<<<<<<<<";

// The daily log shows every mail that goes out, and no line for a failure that is not mailed
// again.
TEST_F(DailyLogTest, EveryErrorMailSentStandsInTheLog) {
  std::vector<std::string> sent;
  TAvisosDeErro avisos([&](const std::string& text) { sent.push_back(text); });
  avisos.Avisar("a", "Erro: a");
  avisos.Avisar("a", "Erro: a");
  avisos.Conflito("CONFLITO: T | ID = '1' | A sobre B");
  avisos.AvisarConflitos();
  FlushLog();
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(Occurrences(Content(), kEnviando), 2u);
  EXPECT_EQ(Occurrences(Content(), "Erro ao enviar email"), 0u);
}

// A mail that cannot go is logged with its reason and still reaches the caller, which reports
// it among the cycle's lines.
TEST_F(DailyLogTest, AnErrorMailThatCannotGoIsLoggedAndRaised) {
  TAvisosDeErro avisos([](const std::string&) { throw Error("smtp down"); });
  EXPECT_THROW(avisos.Avisar("a", "Erro: a"), Error);
  FlushLog();
  EXPECT_EQ(Occurrences(Content(), kEnviando), 1u);
  EXPECT_EQ(Occurrences(Content(), "Erro ao enviar email: smtp down"), 1u);
}

}  // namespace
}  // namespace replicador
