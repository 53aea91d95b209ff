/*
 * Checks how the CONFIGURACAO section becomes a TConfiguracao and how it is written back.
 * LerConfiguracao starts from built-in defaults, decodes the keys stored in encoded form and
 * replaces values it cannot use. GravarConfiguracao edits an IniFile in memory and leaves alone
 * the keys it does not manage. The password default also depends on ISC_PASSWORD, which belongs to
 * the whole process, so the tests that rely on it set or clear it themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/error.h"
#include "common/ini_file.h"
#include "common/replicador_settings.h"
#include "common/settings_codec.h"

namespace replicador {
namespace {

// The text may open further sections after its own keys, as the writing test does with [OTHER].
IniFile Section(const std::string& lines) { return IniFile::Parse("[CONFIGURACAO]\n" + lines); }

TEST(Settings, MissingKeysTakeTheBuiltInDefaults) {
  ::unsetenv("ISC_PASSWORD");
  // An empty IniFile has no section at all, which must give the same defaults as a section without
  // keys.
  const TConfiguracao c = LerConfiguracao(IniFile());
  EXPECT_EQ(c.Interval, 1);
  EXPECT_EQ(c.Fator, 100);
  EXPECT_EQ(c.Limit, 50);
  EXPECT_EQ(c.ApplicationName, "Replicador.exe");
  EXPECT_EQ(c.Host, "localhost");
  EXPECT_EQ(c.Password, kFirebirdFactoryPassword);
  EXPECT_EQ(c.Path, "");
  EXPECT_EQ(c.Port, "3050");
  EXPECT_EQ(c.User, "SYSDBA");
  EXPECT_EQ(c.Protocol, "FB");
  EXPECT_EQ(c.DBVersion, "2.5");
  EXPECT_FALSE(c.Sequencer);
  EXPECT_FALSE(c.InjectBankID);
  EXPECT_TRUE(c.AutoStart);
  EXPECT_EQ(c.SmtpPort, 587);
  EXPECT_EQ(c.Smtp, "localhost");
}

TEST(Settings, DefaultPasswordCanComeFromTheEnvironment) {
  ::setenv("ISC_PASSWORD", "from-env", 1);
  // The environment only replaces the built-in default: a PASSWORD key in the file still wins over
  // it.
  EXPECT_EQ(LerConfiguracao(IniFile()).Password, "from-env");
  EXPECT_EQ(LerConfiguracao(Section("PASSWORD=" + CodificarValor("in-file"))).Password, "in-file");
  ::unsetenv("ISC_PASSWORD");
}

TEST(Settings, EncodedKeysAreDecodedAndPlainKeysAreNot) {
  // HOST, PATH, USER, PORT, PROTOCOL, MAILTO and CTP are stored encoded; ROLENAME,
  // APPLICATIONNAME, VENDORLIB and DBVERSION are stored as plain text. Moving a key from one group
  // to the other would make existing files read wrongly.
  const TConfiguracao c = LerConfiguracao(Section(
      "HOST=" + CodificarValor("db.example") + "\nPATH=" + CodificarValor("/data/rep.fdb") +
      "\nUSER=" + CodificarValor("REPL") + "\nPORT=" + CodificarValor("3051") +
      "\nPROTOCOL=" + CodificarValor("FB") + "\nMAILTO=" + CodificarValor("ops@example") +
      "\nCTP=" + CodificarValor("smtp-secret") + "\nROLENAME=RDB$ADMIN\nAPPLICATIONNAME=rep.exe" +
      "\nVENDORLIB=/opt/fb/libfbclient.so\nDBVERSION=3.0\n"));
  EXPECT_EQ(c.Host, "db.example");
  EXPECT_EQ(c.Path, "/data/rep.fdb");
  EXPECT_EQ(c.User, "REPL");
  EXPECT_EQ(c.Port, "3051");
  EXPECT_EQ(c.MailTo, "ops@example");
  EXPECT_EQ(c.Ctp, "smtp-secret");
  EXPECT_EQ(c.RoleName, "RDB$ADMIN");
  EXPECT_EQ(c.ApplicationName, "rep.exe");
  EXPECT_EQ(c.VendorLib, "/opt/fb/libfbclient.so");
  EXPECT_EQ(c.DBVersion, "3.0");
  // Without a key of its own the SMTP server is the database host.
  EXPECT_EQ(c.Smtp, "db.example");
}

TEST(Settings, IntegerAndBooleanRules) {
  struct Case {
    std::string text;
    int interval;  // INTERVAL, default 1
    bool sequencer;
  };
  // The whole text must be a number that fits an int, so "12x" and 99999999999 both give the
  // default 1. A sign is accepted, and -3 is kept as it is: reading does not apply the range that
  // IntervaloValido does.
  const Case cases[] = {
      {"7", 7, false},   {"-3", -3, false}, {"+4", 4, false},          {"abc", 1, false},
      {"12x", 1, false}, {"", 1, false},    {"99999999999", 1, false},
  };
  for (const Case& k : cases) {
    const TConfiguracao c = LerConfiguracao(Section("INTERVAL=" + k.text + "\n"));
    EXPECT_EQ(c.Interval, k.interval) << k.text;
  }
  // Only the exact spelling "True" is true. For AUTOSTART this differs from a missing key: an
  // empty value gives false, while no key gives true.
  const std::pair<std::string, bool> booleans[] = {{"True", true},  {"true", false},
                                                   {"TRUE", false}, {"False", false},
                                                   {"1", false},    {"", false}};
  for (const auto& [text, expected] : booleans) {
    const TConfiguracao c =
        LerConfiguracao(Section("SEQUENCER=" + text + "\nAUTOSTART=" + text + "\n"));
    EXPECT_EQ(c.Sequencer, expected) << text;
    EXPECT_EQ(c.AutoStart, expected) << text;
  }
  // SMTPPORT is an encoded integer: a decoded value that is no number gives 587.
  EXPECT_EQ(LerConfiguracao(Section("SMTPPORT=" + CodificarValor("2525"))).SmtpPort, 2525);
  EXPECT_EQ(LerConfiguracao(Section("SMTPPORT=" + CodificarValor("smtp"))).SmtpPort, 587);
}

TEST(Settings, DailyLogKeys) {
  const TConfiguracao defaults = LerConfiguracao(IniFile());
  EXPECT_TRUE(defaults.LogValues);
  EXPECT_EQ(defaults.LogDays, 30);
  // Zero days is kept as a value of its own, and RemoveOldDailyLogs deletes nothing for it. A
  // negative count falls back to 30.
  const TConfiguracao set = LerConfiguracao(Section("LOGVALUES=False\nLOGDAYS=0\n"));
  EXPECT_FALSE(set.LogValues);
  EXPECT_EQ(set.LogDays, 0);
  EXPECT_EQ(LerConfiguracao(Section("LOGDAYS=7\n")).LogDays, 7);
  EXPECT_EQ(LerConfiguracao(Section("LOGDAYS=-5\n")).LogDays, 30);
}

TEST(Settings, StatusTimeoutFallsBackToItsDefaultBelowOneSecond) {
  EXPECT_EQ(LerConfiguracao(IniFile()).StatusTimeout, 5);
  // The first element spells out std::pair so that the type of the list can be deduced; the others
  // may then be bare braces. Both 0 and text that is no number end at the default of 5.
  for (const auto& [text, seconds] :
       {std::pair{"12", 12}, {"1", 1}, {"0", 5}, {"-3", 5}, {"soon", 5}})
    EXPECT_EQ(LerConfiguracao(Section(std::string("STATUSTIMEOUT=") + text + "\n")).StatusTimeout,
              seconds)
        << text;
}

// 0 is a value of its own (every cycle tries every database), not "unset".
TEST(Settings, OfflineRetryKeepsZeroAndFallsBackBelowIt) {
  EXPECT_EQ(LerConfiguracao(IniFile()).OfflineRetry, 120);
  // Zero passes here, unlike for STATUSTIMEOUT, so the two keys cannot share one lower limit.
  for (const auto& [text, seconds] : {std::pair{"600", 600}, {"0", 0}, {"-1", 120}, {"never", 120}})
    EXPECT_EQ(LerConfiguracao(Section(std::string("OFFLINERETRY=") + text + "\n")).OfflineRetry,
              seconds)
        << text;
}

TEST(Settings, WireCompressionIsOffUnlessSetTrue) {
  EXPECT_FALSE(LerConfiguracao(IniFile()).WireCompression);
  EXPECT_TRUE(LerConfiguracao(Section("WIRECOMPRESSION=True\n")).WireCompression);
  // "1" is not taken for true, as with the other boolean keys.
  EXPECT_FALSE(LerConfiguracao(Section("WIRECOMPRESSION=1\n")).WireCompression);
}

TEST(Settings, ConflictRuleIsPriorityUnlessRecentIsNamed) {
  EXPECT_EQ(LerConfiguracao(Section("")).Conflito, "PRIORIDADE");
  EXPECT_EQ(LerConfiguracao(Section("CONFLITO=RECENTE\n")).Conflito, "RECENTE");
  // Spaces and case are ignored, and the setting always holds the upper-case name. An unknown rule
  // such as ULTIMO gives PRIORIDADE instead of an error.
  EXPECT_EQ(LerConfiguracao(Section("CONFLITO= recente \n")).Conflito, "RECENTE");
  EXPECT_EQ(LerConfiguracao(Section("CONFLITO=ULTIMO\n")).Conflito, "PRIORIDADE");
}

TEST(Settings, IntervalIsHeldToTheSchedulesRange) {
  // Values are held to 1 through 390: 500 comes down to 390, 0 goes up to 1, and 15 passes
  // unchanged.
  EXPECT_EQ(IntervaloValido(500), 390);
  EXPECT_EQ(IntervaloValido(0), 1);
  EXPECT_EQ(IntervaloValido(15), 15);
}

TEST(Settings, WritingKeepsOtherKeysAndEncodesTheConnection) {
  // LIMIT is already there, so it must be replaced, while MAILTO, AUTOSTART and CTP are keys that
  // writing must not touch.
  IniFile ini = Section("MAILTO=" + CodificarValor("ops@example") +
                        "\nAUTOSTART=False\nCTP=keep\nLIMIT=1\n[OTHER]\nX=1\n");
  TConfiguracao c;
  c.Interval = 15;
  c.Limit = 80;
  c.Host = "db.example";
  c.Password = "pw";
  c.Path = "/data/rep.fdb";
  c.Port = "3050";
  c.User = "SYSDBA";
  c.Protocol = "FB";
  c.Sequencer = true;
  GravarConfiguracao(c, ini);

  // The stored text is compared with a fresh encoding of the same value, so this relies on
  // CodificarValor giving the same result for the same input.
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "HOST", ""), CodificarValor("db.example"));
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "PASSWORD", ""), CodificarValor("pw"));
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "PROTOCOL", ""), CodificarValor("FB"));
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "SEQUENCER", ""), "True");
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "CTP", ""), "keep");
  // The stored choice survives although nothing here sets AutoStart in the structure being
  // written.
  EXPECT_EQ(ini.ReadString("CONFIGURACAO", "AUTOSTART", ""), "False");
  EXPECT_EQ(ini.ReadString("OTHER", "X", ""), "1");
  // An existing key is replaced where it stands; new keys follow in the fixed order.
  const std::vector<std::string> expected = {
      "MAILTO",    "AUTOSTART", "CTP",          "LIMIT",    "INTERVAL", "FATOR", "APPLICATIONNAME",
      "HOST",      "PASSWORD",  "PATH",         "PORT",     "ROLENAME", "USER",  "PROTOCOL",
      "DBVERSION", "SEQUENCER", "INJECTBANKID", "VENDORLIB"};
  // LIMIT keeps its fourth place, after the three untouched keys, and INTERVAL is the first of the
  // keys added behind it.
  EXPECT_EQ(ini.ReadSection("CONFIGURACAO"), expected);

  // What was written reads back the same.
  const TConfiguracao back = LerConfiguracao(ini);
  EXPECT_EQ(back.Interval, 15);
  EXPECT_EQ(back.Limit, 80);
  EXPECT_EQ(back.Host, "db.example");
  EXPECT_EQ(back.Password, "pw");
  EXPECT_EQ(back.Path, "/data/rep.fdb");
  EXPECT_TRUE(back.Sequencer);
  EXPECT_EQ(back.MailTo, "ops@example");
}

TEST(Settings, MissingFileGivesDefaultsAndUnreadableFileIsAnError) {
  const std::string folder = std::filesystem::temp_directory_path() / "replicador-settings-XXXXXX";
  std::string dir = folder;
  // mkdtemp fills in the X's in place, so it needs a writable copy of the template.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/Replicador.Ini";
  // The folder exists but the file does not, which counts as a first start with defaults and not
  // as an error.
  EXPECT_EQ(LerConfiguracao(path).Limit, 50);
  // A folder where the file should be cannot be read as one.
  std::filesystem::create_directory(path);
  // Falling back to defaults here would hide that settings exist but could not be read, so this
  // case must throw.
  EXPECT_THROW(LerConfiguracao(path), Error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace replicador
