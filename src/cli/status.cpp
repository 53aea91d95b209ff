#include "cli/status.h"

#include <cstdio>
#include <map>
#include <memory>

#include "cli/cli_commands.h"
#include "common/program_folder.h"
#include "component/component_settings.h"
#include "controller/controller_factory.h"

namespace replicador::cli {
namespace {

int64_t Count(IModelConexao& db, const std::string& sql) {
  return db.Query(1).OpenSQL(sql).FieldByName("TOTAL").AsInteger();
}

// Cache rows per receiver id (0: not yet given receivers).
std::map<int, int64_t> CachePerReceiver(IModelConexao& replicator) {
  std::map<int, int64_t> rows;
  IModelQuery& query = replicator.Query(2).OpenSQL(
      "SELECT IDRECEIVER, COUNT(*) AS TOTAL FROM REPLICACAO GROUP BY IDRECEIVER");
  for (; !query.Eof(); query.Next()) {
    const Value& id = query.FieldByName("IDRECEIVER");
    rows[id.IsNull() ? 0 : static_cast<int>(id.AsInteger())] +=
        query.FieldByName("TOTAL").AsInteger();
  }
  return rows;
}

// One register row: its values come from BANCOS itself, since an entry that could not attach
// does not keep them.
DatabaseStatus Database(const TConfiguracao& c, IControllerConexao& conexoes, IModelQuery& bancos) {
  const auto text = [&bancos](const char* column) { return bancos.FieldByName(column).AsString(); };
  const auto flag = [&bancos](const char* column) {
    const Value& value = bancos.FieldByName(column);
    return !value.IsNull() && value.AsInteger() == 1;
  };
  DatabaseStatus status;
  status.Id = static_cast<int>(bancos.FieldByName("ID").AsInteger());
  status.Description = text("DESCRICAO");
  status.Sends = flag("ENVIAR");
  status.Receives = flag("RECEBER");
  try {
    conexoes.AdicionaConexao(text("PATH"), "FB", c.DBVersion, text("USUARIO"), text("SENHA"),
                             text("ROLE"), text("HOST"), text("PORT"), c.VendorLib, status.Id,
                             status.Description, "", "", "", status.Sends, status.Receives);
  } catch (const std::exception& e) {
    status.Problem = e.what();
    return status;
  }
  IModelConexao& db = *conexoes.ListaConexoes().back();
  // On an entry that could not attach the statement attaches again, so an unreachable
  // database reports why.
  try {
    status.PendingCapture = Count(db, "SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
    status.Reachable = true;
  } catch (const std::exception& e) {
    status.Reachable = db.ConnectionStatus();
    status.Problem = e.what();
  }
  return status;
}

}  // namespace

std::vector<std::string> StatusReport::Problems() const {
  std::vector<std::string> problems;
  if (!ReplicatorReachable)
    problems.push_back("replicator database unreachable: " + ReplicatorProblem);
  else if (!ReplicatorProblem.empty())
    problems.push_back("replicator database: " + ReplicatorProblem);
  for (const DatabaseStatus& db : Databases) {
    if (!db.Reachable)
      problems.push_back("database " + db.Description + " unreachable: " + db.Problem);
    else if (!db.Problem.empty())
      problems.push_back("database " + db.Description + ": " + db.Problem);
  }
  if (LastCycle && LastCycle->Failed)
    problems.push_back("last cycle failed: " + LastCycle->Failure);
  return problems;
}

StatusReport CollectStatus(const TConfiguracao& c) {
  StatusReport report;
  report.LastCycle = LoadLastCycle(ProgramFile(kArquivoUltimoCiclo));
  report.RunLock = TControllerThreadSafe::Holder();

  // The replicator database first, then the register in the cycle's order (the chart's).
  IControllerConexaoPtr conexoes = TControllerFactory::New()->Conexao();
  std::map<int, int64_t> cache;
  try {
    AdicionaReplicador(*conexoes, Replicador(c));
    IModelConexao& replicator = *conexoes->ListaConexoes().front();
    IModelQuery& bancos = replicator.Query(1).OpenSQL(
        "SELECT ID, DESCRICAO, HOST, PORT, PATH, USUARIO, SENHA, ROLE, ENVIAR, RECEBER "
        "FROM BANCOS ORDER BY PRIORIDADE");
    report.ReplicatorReachable = true;
    try {
      cache = CachePerReceiver(replicator);
    } catch (const std::exception& e) {
      report.ReplicatorProblem = e.what();
    }
    for (; !bancos.Eof(); bancos.Next()) report.Databases.push_back(Database(c, *conexoes, bancos));
  } catch (const std::exception& e) {
    const auto& entries = conexoes->ListaConexoes();
    report.ReplicatorReachable = !entries.empty() && entries.front()->ConnectionStatus();
    report.ReplicatorProblem = e.what();
  }
  for (const auto& [id, rows] : cache) {
    report.PendingCache += rows;
    if (id == 0) report.UnassignedCache += rows;
  }
  for (DatabaseStatus& db : report.Databases) {
    const auto waiting = cache.find(db.Id);
    if (waiting != cache.end()) db.PendingCache = waiting->second;
  }
  return report;
}

int RunStatus(const TConfiguracao& config, bool json) {
  const StatusReport report = CollectStatus(config);
  const std::string text = json ? StatusJson(report) : StatusText(report);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return report.Healthy() ? kExitOk : kExitActionFailed;
}

}  // namespace replicador::cli
