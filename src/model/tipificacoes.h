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
  // Beyond the register: how the attachment talks to the server.
  std::string CharacterSet = "UTF8";  // lc_ctype
  int ConnectTimeout = 10;            // seconds
  // Seconds a call may wait for the server's answer (0: no limit; -1: the process-wide
  // attach default, see attach_defaults.h).
  int ResponseTimeout = -1;
  std::string ProcessName;  // empty: the running program's path
};

}  // namespace replicador
