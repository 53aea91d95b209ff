/*
 * Gives tests their way to Firebird: settings read once from the environment fill a TTipsConexao,
 * which then goes to database creation or to a one-off statement or query. Embedded parameters are
 * the server's with host and port emptied. The forced-writes switch is one process-wide flag read
 * at each creation, so it has to be set before the databases it is meant for are made.
 */
#include "test_server.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "model/firebird/fb_create_database.h"
#include "model/model_conexao.h"

namespace replicador::test {
namespace {

std::atomic<bool> forced_writes{false};

// A variable that is set but empty counts as unset and gives the fallback.
std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

const TestServer& TestServer::Get() {
  // Initialized on the first call only, so a variable changed later in the process has no effect.
  static const TestServer server = [] {
    TestServer s;
    s.host = Env("REPLICADOR_TEST_HOST", s.host);
    s.port = Env("REPLICADOR_TEST_PORT", s.port);
    s.user = Env("REPLICADOR_TEST_USER", s.user);
    s.password = Env("REPLICADOR_TEST_PASSWORD", "");
    if (s.password.empty()) s.password = LocalServerRecordedPassword();
    return s;
  }();
  return server;
}

TempFolder::TempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/replicador-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, which is why pattern is a mutable string
  // and path_ is taken from it afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // The server runs as its own user and creates the database files here.
  chmod(path_.c_str(), 0777);
}

TempFolder::~TempFolder() {
  // Kept on request, to look into a failed test or a benchmark's databases afterwards.
  if (std::getenv("REPLICADOR_KEEP_TEST_FOLDERS")) return;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TTipsConexao ServerTips(const std::string& path, int id, const std::string& description) {
  const TestServer& server = TestServer::Get();
  TTipsConexao tips;
  tips.Database = path;
  tips.UserName = server.user;
  tips.Password = server.password;
  tips.Server = server.host;
  tips.Port = server.port;
  tips.ID = id;
  tips.Descrition = description;
  return tips;
}

TTipsConexao EmbeddedTips(const std::string& path, int id, const std::string& description) {
  TTipsConexao tips = ServerTips(path, id, description);
  tips.Server.clear();
  tips.Port.clear();
  return tips;
}

void CreateDatabase(const TTipsConexao& tips) { CreateDatabaseFile(tips, forced_writes); }

void CreateDatabasesWithForcedWrites(bool on) { forced_writes = on; }

bool CreatesDatabasesWithForcedWrites() { return forced_writes; }

void RunSql(const TTipsConexao& tips, const std::string& sql) {
  // Works on a copy so that the caller's process name stays as it was.
  TTipsConexao own = tips;
  own.ProcessName = "replicador-test-client";
  TModelConexao connection(own);
  connection.Connected(true);
  connection.Query(0).ExecuteSQL(sql);
}

std::string QueryScalar(const TTipsConexao& tips, const std::string& sql) {
  TTipsConexao own = tips;
  own.ProcessName = "replicador-test-client";
  TModelConexao connection(own);
  connection.Connected(true);
  IModelQuery& query = connection.Query(0);
  query.SQL(sql).Open();
  return query.Eof() ? std::string() : query.Field(0).AsString();
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened yields an empty string, not an exception.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace replicador::test
