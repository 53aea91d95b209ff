/*
 * Checks how connection settings turn into the Firebird attachment configuration, and how those
 * settings are read from the INI text. AttachConfig picks the encryption level from the server
 * name unless WireCrypt is given, then adds the login plugins. LerConfiguracao narrows WIRECRYPT
 * to the values that AttachConfig is tested with.
 */
#include <gtest/gtest.h>

#include "common/ini_file.h"
#include "common/replicador_settings.h"
#include "model/firebird/fb_attach_config.h"

namespace replicador {
namespace {

TTipsConexao Remote(const std::string& server, const std::string& wire_crypt = "",
                    bool legacy = false) {
  TTipsConexao tips;
  tips.Server = server;
  tips.WireCrypt = wire_crypt;
  tips.LegacyAuth = legacy;
  return tips;
}

// Encryption is required beyond the loopback unless the settings relax it; SRP alone logs in
// unless they allow the legacy plugin.
TEST(PrivateLinks, AttachConfigRequiresEncryptionBeyondTheLoopback) {
  struct Case {
    TTipsConexao tips;
    std::string config;
  };
  const Case cases[] = {
      {Remote("10.0.0.5"), "WireCrypt=Required\nAuthClient=Srp256,Srp"},
      {Remote("loja1.example.com"), "WireCrypt=Required\nAuthClient=Srp256,Srp"},
      {Remote("127.0.0.1"), "WireCrypt=Enabled\nAuthClient=Srp256,Srp"},
      {Remote("127.1.2.3"), "WireCrypt=Enabled\nAuthClient=Srp256,Srp"},
      {Remote("LocalHost"), "WireCrypt=Enabled\nAuthClient=Srp256,Srp"},
      {Remote("::1"), "WireCrypt=Enabled\nAuthClient=Srp256,Srp"},
      {Remote("128.0.0.1"), "WireCrypt=Required\nAuthClient=Srp256,Srp"},
      {Remote("localhost.example.com"), "WireCrypt=Required\nAuthClient=Srp256,Srp"},
      {Remote("127.0.0.1", "Required"), "WireCrypt=Required\nAuthClient=Srp256,Srp"},
      {Remote("10.0.0.5", "Enabled", true), "WireCrypt=Enabled\nAuthClient=Srp256,Srp,Legacy_Auth"},
      {Remote(""), "Providers=Engine12"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AttachConfig(c.tips), c.config) << "server '" << c.tips.Server << "'";

  // Compression adds a line of its own after the others, and only when it is set.
  TTipsConexao compressed = Remote("10.0.0.5");
  compressed.WireCompression = true;
  EXPECT_EQ(AttachConfig(compressed),
            "WireCrypt=Required\nAuthClient=Srp256,Srp\nWireCompression=true");
}

TEST(PrivateLinks, SettingsTakeWireCryptInAnyCaseAndIgnoreOtherValues) {
  const auto read = [](const std::string& lines) {
    return LerConfiguracao(IniFile::Parse("[CONFIGURACAO]\n" + lines));
  };
  EXPECT_EQ(read("").WireCrypt, "");
  EXPECT_EQ(read("WIRECRYPT=enabled").WireCrypt, "Enabled");
  EXPECT_EQ(read("WIRECRYPT= Required ").WireCrypt, "Required");
  EXPECT_EQ(read("WIRECRYPT=Disabled").WireCrypt, "");  // never off altogether
  EXPECT_FALSE(read("").LegacyAuth);
  EXPECT_TRUE(read("LEGACYAUTH=True").LegacyAuth);
  // A missing METRICS key gives the default address, while a key left empty stays empty.
  EXPECT_EQ(read("").Metrics, "127.0.0.1:9464");
  EXPECT_EQ(read("METRICS=").Metrics, "");
}

}  // namespace
}  // namespace replicador
