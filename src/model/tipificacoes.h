#pragma once
#include <functional>
#include <string>

namespace replicador {

// A progress line (Log) or an error text to be mailed (EmailErro).
using TEvLog = std::function<void(const std::string& Value)>;
// Clear true empties the pending-records chart; otherwise one bar Title with height Value.
using TChartValue = std::function<void(const std::string& Title, double Value, bool Clear)>;

// Who wins when a key was changed on two databases before either change reached the other:
// the database with the higher priority (CONFLITO=PRIORIDADE, the default), or the later
// capture by each database's server clock, ties by priority (CONFLITO=RECENTE).
enum class TRegraConflito { Prioridade, Recente };

// The rule's name in the settings and in the conflict records.
inline const char* NomeDaRegra(TRegraConflito Regra) {
  return Regra == TRegraConflito::Recente ? "RECENTE" : "PRIORIDADE";
}

// The connection parameters of one database.
struct TTipsConexao {
  std::string Database;
  std::string DriverID;   // not used: the driver is always Firebird
  std::string DBVersion;  // not used
  std::string UserName;
  std::string Password;
  int ID = 0;
  std::string Descrition;
  std::string TableReceive;
  std::string TableSend;
  std::string TableExcept;  // not kept by the connection
  std::string RoleName;
  std::string Server;  // empty: open the file through the embedded engine
  std::string Port;
  bool Send = false;
  bool Receive = false;
  std::string VendorLib;  // client library to load; empty: the linked libfbclient
  // Beyond the register: how the attachment talks to the server. They travel with the record
  // from the front end down: every database of an operation talks as its replicator
  // database's record says (CopyAttachSettings), never as a process-wide setting.
  std::string CharacterSet = "UTF8";  // lc_ctype
  int ConnectTimeout = 10;            // seconds
  // Seconds a call may wait for the server's answer before the attachment is dropped (0: no
  // limit). Long enough for a big block on a slow link.
  int ResponseTimeout = 600;
  // Remote attachments ask the server to compress the traffic (zlib, where the server allows
  // it). Off: on the links measured it cost more time in compressing than it saved in transfer.
  bool WireCompression = false;
  // The link to a remote server must be encrypted ("Required") or is encrypted when the server
  // offers it ("Enabled"); empty: required for every server beyond the loopback.
  std::string WireCrypt;
  // Legacy_Auth may log in besides the SRP plugins (a server that offers nothing stronger).
  bool LegacyAuth = false;
  // The capture triggers skip writes whose process name contains the configured application
  // name, so the component sets it to the program folder plus that name.
  std::string ProcessName;  // empty: the running program's path
};

// Gives To the attach settings of From (character set, time-outs, compression, encryption,
// authentication, process name).
inline void CopyAttachSettings(const TTipsConexao& From, TTipsConexao& To) {
  To.CharacterSet = From.CharacterSet;
  To.ConnectTimeout = From.ConnectTimeout;
  To.ResponseTimeout = From.ResponseTimeout;
  To.WireCompression = From.WireCompression;
  To.WireCrypt = From.WireCrypt;
  To.LegacyAuth = From.LegacyAuth;
  To.ProcessName = From.ProcessName;
}

}  // namespace replicador
