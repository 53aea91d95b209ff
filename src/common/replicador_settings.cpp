/*
 * Fills a TConfiguracao from one section of an IniFile and writes part of it back. Reading goes
 * through Leitor, which fetches a key's raw text and then passes it on, decodes it or parses it,
 * with a fallback for each key. LerConfiguracao then corrects the values whose range or spelling
 * matters. GravarConfiguracao writes fewer keys than are read, so it works on an IniFile that
 * already holds the others. The overloads that take a path only add loading and saving around the
 * ones that take an IniFile.
 */
#include "common/replicador_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/settings_codec.h"
#include "common/sql_text.h"

namespace replicador {
namespace {

// Built-in defaults of the encoded keys, kept in their encoded form like the file keeps them.
constexpr const char* kHostPadrao = "bG9jYWxob3N0";  // localhost
constexpr const char* kPortPadrao = "MzA1MA==";      // 3050
constexpr const char* kUserPadrao = "U1lTREJB";      // SYSDBA
constexpr const char* kProtocolPadrao = "RkI=";      // FB
constexpr const char* kSmtpPadrao = "bG9jYWxob3N0";  // localhost
constexpr const char* kSmtpPortPadrao = "NTg3";      // 587

// The SMTP server has a key of its own; without it the mail goes through the replicator
// database's host, as the console always did.
constexpr const char* kChaveSmtp = "SMTPHOST";

// The whole text must be a number that fits an int: "+15" gives 15 and "-3" gives -3, while "15 ",
// "abc" and "99999999999" give nullopt. The plus is skipped by hand because from_chars does not
// accept one.
std::optional<int> ParseInteger(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

// Keeps a reference, not a copy, so the IniFile must outlive the reader.
class Leitor {
 public:
  explicit Leitor(const IniFile& ini) : ini_(ini) {}
  std::optional<std::string> Raw(const char* key) const {
    return ini_.Read(kSecaoConfiguracao, key);
  }
  std::string Plain(const char* key, const std::string& fallback) const {
    return Raw(key).value_or(fallback);
  }
  // The default is encoded as well, so it takes the same decoding path as a value from the file. A
  // key that is present but empty does not fall back to it.
  std::string Encoded(const char* key, const char* encoded_default) const {
    return DecodificarValor(Raw(key).value_or(encoded_default));
  }
  // Falls back in two cases: the key is absent, or its text is not an integer.
  int Integer(const char* key, int fallback) const {
    const auto text = Raw(key);
    return text ? ParseInteger(*text).value_or(fallback) : fallback;
  }
  // The fallback serves absent keys only. A key that is present with "true" or "1" gives false,
  // even where the fallback is true.
  bool Boolean(const char* key, bool fallback) const {
    const auto text = Raw(key);
    return text ? *text == "True" : fallback;
  }

 private:
  const IniFile& ini_;
};

// The spelling must stay the one Leitor::Boolean compares with, or a saved true would read back as
// false.
const char* BoolText(bool value) { return value ? "True" : "False"; }

}  // namespace

std::string DefaultAdministratorPassword() {
  const char* value = std::getenv("ISC_PASSWORD");
  // An ISC_PASSWORD that is set but empty counts as not set.
  return value && *value ? value : kFirebirdFactoryPassword;
}

TConfiguracao LerConfiguracao(const IniFile& ini) {
  const Leitor r(ini);
  TConfiguracao c;
  // Each field's own initial value is passed as the fallback, so the built-in default is stated
  // once, in the struct.
  c.Interval = r.Integer("INTERVAL", c.Interval);
  c.Fator = r.Integer("FATOR", c.Fator);
  c.Limit = r.Integer("LIMIT", c.Limit);
  c.ApplicationName = r.Plain("APPLICATIONNAME", c.ApplicationName);
  c.Host = r.Encoded("HOST", kHostPadrao);
  // Read raw because the fallback is plain text: sending it through Encoded would decode something
  // that was never encoded.
  const auto password = r.Raw("PASSWORD");
  c.Password = password ? DecodificarValor(*password) : DefaultAdministratorPassword();
  c.Path = r.Encoded("PATH", "");
  c.Port = r.Encoded("PORT", kPortPadrao);
  c.RoleName = r.Plain("ROLENAME", c.RoleName);
  c.User = r.Encoded("USER", kUserPadrao);
  c.Protocol = r.Encoded("PROTOCOL", kProtocolPadrao);
  c.Sequencer = r.Boolean("SEQUENCER", c.Sequencer);
  c.InjectBankID = r.Boolean("INJECTBANKID", c.InjectBankID);
  c.ProtegerCaptura = r.Boolean("PROTEGERCAPTURA", c.ProtegerCaptura);
  c.DBVersion = r.Plain("DBVERSION", c.DBVersion);
  c.VendorLib = r.Plain("VENDORLIB", c.VendorLib);
  c.AutoStart = r.Boolean("AUTOSTART", c.AutoStart);
  c.LogValues = r.Boolean("LOGVALUES", c.LogValues);
  // A negative count of days means nothing: it keeps the default, not every file.
  if (const int days = r.Integer("LOGDAYS", c.LogDays); days >= 0) c.LogDays = days;
  c.ResponseTimeout = r.Integer("RESPONSETIMEOUT", c.ResponseTimeout);
  // The field already holds the negative number by now, so the default comes from a fresh
  // TConfiguracao. Zero stays, since it stands for no limit.
  if (c.ResponseTimeout < 0) c.ResponseTimeout = TConfiguracao{}.ResponseTimeout;
  // No wait at all would report every database unreachable.
  c.StatusTimeout = r.Integer("STATUSTIMEOUT", c.StatusTimeout);
  if (c.StatusTimeout < 1) c.StatusTimeout = TConfiguracao{}.StatusTimeout;
  c.WireCompression = r.Boolean("WIRECOMPRESSION", c.WireCompression);
  c.OfflineRetry = r.Integer("OFFLINERETRY", c.OfflineRetry);
  // Zero is a valid setting here and is kept; -1 becomes the default of 120.
  if (c.OfflineRetry < 0) c.OfflineRetry = TConfiguracao{}.OfflineRetry;
  // Trimmed and upper-cased first, so " required " is recognised. The field gets one fixed
  // spelling, and stays at its default for any other text.
  const std::string wire_crypt = ToUpper(Trim(r.Plain("WIRECRYPT", "")));
  if (wire_crypt == "REQUIRED") c.WireCrypt = "Required";
  if (wire_crypt == "ENABLED") c.WireCrypt = "Enabled";
  c.LegacyAuth = r.Boolean("LEGACYAUTH", c.LegacyAuth);
  c.Metrics = Trim(r.Plain("METRICS", c.Metrics));
  c.MetricsFile = r.Plain("METRICSFILE", c.MetricsFile);
  // Only this one value replaces the default, so a misspelt CONFLITO leaves "PRIORIDADE" in place.
  if (ToUpper(Trim(r.Plain("CONFLITO", c.Conflito))) == "RECENTE") c.Conflito = "RECENTE";
  c.MailTo = r.Encoded("MAILTO", "");
  c.MailFrom = r.Encoded("MAILFROM", "");
  c.FromName = r.Encoded("FROMNAME", "");
  c.Subject = r.Encoded("SUBJECT", "");
  // Tests whether the key is there, not what it holds. Without it the encoded HOST value is
  // decoded a second time for the mail server, and localhost serves when HOST is absent too.
  if (r.Raw(kChaveSmtp))
    c.Smtp = r.Encoded(kChaveSmtp, kSmtpPadrao);
  else
    c.Smtp = r.Encoded("HOST", kSmtpPadrao);
  // Unlike the other integer keys this one is stored encoded, so it is decoded before it is
  // parsed. Text that is not an integer gives 587.
  c.SmtpPort = ParseInteger(r.Encoded("SMTPPORT", kSmtpPortPadrao)).value_or(587);
  c.Ct = r.Encoded("CT", "");
  c.Ctp = r.Encoded("CTP", "");
  c.Logo = r.Plain("LOGO", c.Logo);
  return c;
}

TConfiguracao LerConfiguracao(const std::string& path) {
  return LerConfiguracao(IniFile::Load(path));
}

void GravarConfiguracao(const TConfiguracao& c, IniFile& ini) {
  const auto plain = [&ini](const char* key, const std::string& value) {
    ini.WriteString(kSecaoConfiguracao, key, value);
  };
  // Goes through plain, so both kinds of key land in the same section and differ only in the
  // encoding of the value. The choice made for each key below must match the one in
  // LerConfiguracao.
  const auto encoded = [&plain](const char* key, const std::string& value) {
    plain(key, CodificarValor(value));
  };
  plain("INTERVAL", std::to_string(c.Interval));
  plain("FATOR", std::to_string(c.Fator));
  plain("LIMIT", std::to_string(c.Limit));
  plain("APPLICATIONNAME", c.ApplicationName);
  encoded("HOST", c.Host);
  // Writes whatever password the struct holds. One that came from DefaultAdministratorPassword is
  // stored too, and from then on the file's value is used instead of the environment's.
  encoded("PASSWORD", c.Password);
  encoded("PATH", c.Path);
  encoded("PORT", c.Port);
  plain("ROLENAME", c.RoleName);
  encoded("USER", c.User);
  encoded("PROTOCOL", c.Protocol);
  plain("DBVERSION", c.DBVersion);
  plain("SEQUENCER", BoolText(c.Sequencer));
  plain("INJECTBANKID", BoolText(c.InjectBankID));
  plain("VENDORLIB", c.VendorLib);
}

void GravarConfiguracao(const TConfiguracao& config, const std::string& path) {
  // The existing file is loaded first because only some keys are set below; starting from an empty
  // IniFile would leave the others out of what is saved.
  IniFile ini = IniFile::Load(path);
  GravarConfiguracao(config, ini);
  ini.Save(path);
}

// Pulls a value to the nearest bound instead of rejecting it: 0 gives 1 and 500 gives 390.
// LerConfiguracao does not apply it, so Interval may lie outside the range until a caller does.
int IntervaloValido(int minutes) { return std::clamp(minutes, 1, 390); }

}  // namespace replicador
