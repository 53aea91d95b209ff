/*
 * Exercises IniFile from parsing through lookup and in-place editing to saving. Parse and Load
 * give an object whose edits stay in memory until Save writes them. Lookups ignore case, while
 * file order, comments and blank lines survive an edit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/ini_file.h"

namespace replicador {
namespace {

TEST(IniFile, KeepsFileOrderAndLooksUpWithoutCase) {
  // The value of "A = PEDIDOS " is read without the spaces around it, and EMPTY= still counts as a
  // key, with an empty value.
  const IniFile ini = IniFile::Parse(
      "; comment\r\n[NODE A]\r\nZ=ITENS\r\nA = PEDIDOS \r\nEMPTY=\r\n\r\n[other]\r\nk=v\r\n");
  EXPECT_EQ(ini.ReadSection("node a"), (std::vector<std::string>{"Z", "A", "EMPTY"}));
  EXPECT_EQ(ini.ReadSectionValues("NODE A"), (std::vector<std::string>{"ITENS", "PEDIDOS", ""}));
  EXPECT_EQ(ini.ReadString("Other", "K", "x"), "v");
  EXPECT_EQ(ini.ReadString("Other", "missing", "x"), "x");
  EXPECT_TRUE(ini.ValueExists("NODE A", "empty"));
  EXPECT_FALSE(ini.SectionExists("NODE"));
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"NODE A", "other"}));
}

TEST(IniFile, WritingReplacesInPlaceAndKeepsTheRest) {
  IniFile ini =
      IniFile::Parse("[CONFIGURACAO]\nINTERVAL=5\n; keep me\nLIMIT=10\n\n[EMAIL]\nHOST=x\n");
  // The key is found in spite of its case, and the line keeps the file's spelling: INTERVAL=7, not
  // interval=7.
  ini.WriteString("configuracao", "interval", "7");
  // A new key goes after the section's last key, before the blank line that separates it from
  // [EMAIL].
  ini.WriteString("CONFIGURACAO", "NEW", "1");
  ini.WriteString("FRESH", "A", "b");
  EXPECT_EQ(
      ini.ToString(),
      "[CONFIGURACAO]\nINTERVAL=7\n; keep me\nLIMIT=10\nNEW=1\n\n[EMAIL]\nHOST=x\n[FRESH]\nA=b\n");
}

TEST(IniFile, MissingFileIsEmptyAndSaveRoundTrips) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ini-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "x.ini").string();
  EXPECT_TRUE(IniFile::Load(path).Sections().empty());
  IniFile ini;
  ini.WriteString("S", "K", "Olá");
  ini.Save(path);
  EXPECT_EQ(IniFile::Load(path).ReadString("s", "k", ""), "Olá");

  // The file holds passwords: created for its owner only; a mode given by hand is kept.
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Erasing the only key leaves the section header behind.
  ini.EraseKey("s", "K");
  ini.Save(path);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::group_read, fs::perms::group_read);
  EXPECT_FALSE(IniFile::Load(path).ValueExists("S", "K"));
  EXPECT_TRUE(IniFile::Load(path).SectionExists("S"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace replicador
