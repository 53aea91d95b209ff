#pragma once
#include <string>

#include "model/tipificacoes.h"

namespace replicador::test {

// The local Firebird server the tests run against (scripts/firebird-start.sh starts it).
// Host, port and user come from REPLICADOR_TEST_HOST/PORT/USER; the password from
// REPLICADOR_TEST_PASSWORD or the server package's password file.
struct TestServer {
  std::string host = "127.0.0.1";
  std::string port = "3050";
  std::string user = "SYSDBA";
  std::string password;
  static const TestServer& Get();
};

// A fresh folder that the server (running as another user) can write to; removed on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Connection parameters of a database file on the test server.
TTipsConexao ServerTips(const std::string& path, int id = 0, const std::string& description = "");
// Connection parameters of a database file opened through the embedded engine.
TTipsConexao EmbeddedTips(const std::string& path, int id = 0, const std::string& description = "");
// Creates an empty UTF8 database (dropping a file of the same name first). Without forced writes
// unless CreateDatabasesWithForcedWrites(true) was called: the tests' throw-away databases need
// not wait for the disk, the benchmarks' must, as every operator's database does.
void CreateDatabase(const TTipsConexao& tips);
// Whether the databases CreateDatabase makes from now on have forced writes (off at start).
void CreateDatabasesWithForcedWrites(bool on);
bool CreatesDatabasesWithForcedWrites();
// Runs statements on their own attachment, each committed (";"-separated texts are not split).
void RunSql(const TTipsConexao& tips, const std::string& sql);
// The first column of the first row of a query, as text ("" for no row).
std::string QueryScalar(const TTipsConexao& tips, const std::string& sql);
// Reads a whole text file.
std::string ReadFile(const std::string& path);

}  // namespace replicador::test
