#pragma once
#include <string>
#include <utility>
#include <vector>

#include "model/tipificacoes.h"
#include "model/value.h"

namespace replicador::cli {

// Where the demo's databases live and how to reach them: the embedded engine (no server) or
// the local Firebird server.
struct DemoServer {
  std::string host;  // empty: embedded engine
  std::string port;
  std::string user = "SYSDBA";
  std::string password;  // never printed
  // The local server's address and credentials from REPLICADOR_TEST_* / ISC_* or the
  // password file of the Debian package.
  static DemoServer Local();
  static DemoServer Embedded() { return {}; }
  TTipsConexao Tips(const std::string& path) const;
};

// An ordinary client of one database: its writes carry the process name "demo-client", so
// the capture triggers record them like those of any application.
class DemoClient {
 public:
  static constexpr const char* kProcessName = "demo-client";
  explicit DemoClient(TTipsConexao tips);
  void Run(const std::string& sql) const;
  // Runs a statement with :NAME parameters; unlike Run it writes nothing to the daily log, so
  // values such as passwords stay out of it.
  void Run(const std::string& sql, const std::vector<std::pair<std::string, Value>>& params) const;
  long long Count(const std::string& table) const;
  // Every row of the table ordered by its first column, one text per row.
  std::vector<std::string> Rows(const std::string& table) const;

 private:
  TTipsConexao tips_;
};

}  // namespace replicador::cli
