/*
 * Works out how to reach the demo's databases and runs SQL on them as a client. DemoServer turns
 * an address and credentials into the connection record for one database path, and DemoClient
 * keeps such a record. Each client call opens its own connection from it and drops it on return,
 * so calls share no open connection.
 */
#include "cli/demo_nodes.h"

#include <cstdlib>
#include <fstream>

#include "model/firebird/fb_create_database.h"
#include "model/model_conexao.h"
#include "model/model_query.h"

namespace replicador::cli {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A variable set to an empty text counts as unset: with REPLICADOR_TEST_USER="" and ISC_USER="ana"
// the result is "ana".
std::string FirstOf(std::initializer_list<std::string> values, const std::string& fallback) {
  for (const std::string& v : values)
    if (!v.empty()) return v;
  return fallback;
}

}  // namespace

DemoServer DemoServer::Local() {
  DemoServer s;
  s.host = FirstOf({Env("REPLICADOR_TEST_HOST")}, "localhost");
  s.port = FirstOf({Env("REPLICADOR_TEST_PORT")}, "3050");
  s.user = FirstOf({Env("REPLICADOR_TEST_USER"), Env("ISC_USER")}, "SYSDBA");
  s.password = FirstOf({Env("REPLICADOR_TEST_PASSWORD"), Env("ISC_PASSWORD")}, "");
  if (s.password.empty()) s.password = LocalServerRecordedPassword();
  return s;
}

TTipsConexao DemoServer::Tips(const std::string& path) const {
  TTipsConexao tips;
  tips.Database = path;
  tips.UserName = user;
  tips.Password = password;
  tips.Server = host;
  // An empty host selects the embedded engine, so the port is dropped with it.
  tips.Port = host.empty() ? "" : port;
  return tips;
}

DemoClient::DemoClient(TTipsConexao tips) : tips_(std::move(tips)) {
  // Replaces any process name in the caller's record before a connection can be made from it.
  tips_.ProcessName = kProcessName;
}

void DemoClient::Run(const std::string& sql) const {
  TModelConexao connection(tips_);
  connection.Connected(true);
  connection.Query(0).ExecuteSQL(sql);
}

void DemoClient::Run(const std::string& sql,
                     const std::vector<std::pair<std::string, Value>>& params) const {
  TModelConexao connection(tips_);
  connection.Connected(true);
  IModelQuery& query = connection.Query(0);
  query.SQL(sql);
  for (const auto& [name, value] : params) query.Params().ParamByName(name).SetValue(value);
  query.ExecSQL();
}

long long DemoClient::Count(const std::string& table) const {
  TModelConexao connection(tips_);
  connection.Connected(true);
  IModelQuery& query = connection.Query(0);
  // A table name cannot be a bound parameter, so it goes into the text as it is.
  query.SQL("select count(*) from " + table).Open();
  return query.Field(0).AsInteger();
}

std::vector<std::string> DemoClient::Rows(const std::string& table) const {
  TModelConexao connection(tips_);
  connection.Connected(true);
  IModelQuery& query = connection.Query(0);
  // The fixed order lets two nodes' lists be compared position by position, provided the first
  // column is unique.
  query.SQL("select * from " + table + " order by 1").Open();
  std::vector<std::string> rows;
  for (; !query.Eof(); query.Next()) {
    std::string row;
    for (int i = 0; i < query.FieldCount(); ++i) {
      if (i) row += " | ";
      row += query.Field(i).IsNull() ? "null" : query.Field(i).AsString();
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace replicador::cli
