#pragma once
#include <string>

#include "common/ini_file.h"

namespace replicador {

// The section of Replicador.Ini that both front ends (the console and replicador-cli) read.
inline constexpr const char* kSecaoConfiguracao = "CONFIGURACAO";
inline constexpr const char* kArquivoConfiguracao = "Replicador.Ini";

// Firebird's factory-default administrator password: the value the component starts with.
inline constexpr const char* kFirebirdFactoryPassword = "masterkey";
// The administrator password used when the settings file has none: Firebird's own ISC_PASSWORD
// from the environment when set, otherwise the factory default. Never log or show it.
std::string DefaultAdministratorPassword();

// Everything section CONFIGURACAO holds, decoded. Member defaults are the built-in defaults.
struct TConfiguracao {
  int Interval = 1;  // minutes between cycles
  int Fator = 100;
  int Limit = 50;
  std::string ApplicationName = "Replicador.exe";
  std::string Host;  // replicator database server
  std::string Password;
  std::string Path;  // replicator database file
  std::string Port;
  std::string RoleName;
  std::string User;
  std::string Protocol;  // the component's TypeDB
  bool Sequencer = false;
  bool InjectBankID = false;
  // Creating the capture structure takes back users' and PUBLIC's rights on the capture tables.
  bool ProtegerCaptura = false;
  std::string DBVersion = "2.5";
  std::string VendorLib;
  bool AutoStart = true;
  // Daily log: row values traced (LOGVALUES) and days of files kept (LOGDAYS, 0 keeps all).
  bool LogValues = true;
  int LogDays = 30;
  // Seconds a call may wait for a database's answer before its connection is dropped
  // (RESPONSETIMEOUT; 0: no limit). Not written back: only set by hand.
  int ResponseTimeout = 600;
  // Seconds a replicador-cli status run gives the databases to attach and answer, all of them
  // at once (STATUSTIMEOUT; below 1: the default). Not written back.
  int StatusTimeout = 5;
  // Attachments to a server over the network ask it to compress the traffic (WIRECOMPRESSION;
  // the server must allow it). Not written back: only set by hand.
  bool WireCompression = false;
  // The longest wait, in seconds, before a cycle tries again a database whose attaches keep
  // failing (OFFLINERETRY; 0: every cycle tries it; below 0: the default). The waits grow from
  // 15 s, doubling, up to it. Not written back: only set by hand.
  int OfflineRetry = 120;
  // Links to servers beyond the loopback must be encrypted unless WIRECRYPT is "Enabled"
  // ("Required" asks it of the loopback too; anything else: the default). Not written back.
  std::string WireCrypt;
  // Legacy_Auth may log in besides the SRP plugins (LEGACYAUTH). Not written back.
  bool LegacyAuth = false;
  // Where run and the console serve the metrics (METRICS, host:port; empty: nowhere) and the
  // file run rewrites after each cycle (METRICSFILE; empty: none). Not written back.
  std::string Metrics = "127.0.0.1:9464";
  std::string MetricsFile;
  // Who wins a conflict (CONFLITO): "PRIORIDADE" (default) or "RECENTE"; any other value
  // reads as the default. Not written back: only set by hand.
  std::string Conflito = "PRIORIDADE";
  // Error mail.
  std::string MailTo;
  std::string MailFrom;
  std::string FromName;
  std::string Subject;
  std::string Smtp;
  int SmtpPort = 587;
  std::string Ct;   // SMTP account login and sender address
  std::string Ctp;  // SMTP account password
  std::string Logo;
};

// Reads section CONFIGURACAO: encoded keys are decoded, an integer key that is not an integer
// and a missing key take their defaults, a True/False key is true only for exactly "True".
TConfiguracao LerConfiguracao(const IniFile& ini);
// Reads the file; a missing file gives every default. Throws Error when the file exists but
// cannot be read (the console falls back to the defaults, replicador-cli stops).
TConfiguracao LerConfiguracao(const std::string& path);

// Writes the keys the console keeps (never the e-mail keys, AUTOSTART or LOGO), in their
// fixed order, leaving every other key and section as it was.
void GravarConfiguracao(const TConfiguracao& config, IniFile& ini);
void GravarConfiguracao(const TConfiguracao& config, const std::string& path);

// The cycle interval the schedule accepts: 1 to 390 minutes.
int IntervaloValido(int minutes);

}  // namespace replicador
