#include "cli/status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

#include "cli/cli_commands.h"
#include "common/error.h"
#include "common/program_folder.h"
#include "common/side_by_side.h"
#include "component/component_settings.h"
#include "controller/bancos_fora_da_rede.h"
#include "controller/cache_por_receptor.h"
#include "controller/controller_conexao.h"
#include "controller/controller_factory.h"
#include "model/model_conexao.h"

namespace replicador::cli {
namespace {

int64_t Count(IModelConexao& db, const std::string& sql) {
  return db.Query(1).OpenSQL(sql).FieldByName("TOTAL").AsInteger();
}

// A server too old to say how its link runs leaves the question open, not the database down.
std::optional<TEstadoDoLink> LinkOf(IModelConexao& db) {
  try {
    return LerEstadoDoLink(db);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// One register row: its values come from BANCOS itself, since an entry that could not attach
// does not keep them.
DatabaseStatus Registered(const TTipsConexao& tips) {
  DatabaseStatus status;
  status.Id = tips.ID;
  status.Description = tips.Descrition;
  status.Sends = tips.Send;
  status.Receives = tips.Receive;
  return status;
}

// The cycles' record of the database's failed attaches, when it is about its present address.
std::optional<DatabaseStatus::OfflineRecord> OfflineOf(const TBancosForaDaRede& offline,
                                                       const TTipsConexao& tips,
                                                       int offline_retry) {
  const auto found = offline.find(tips.ID);
  if (found == offline.end() || found->second.Alvo != AlvoDaConexao(tips)) return std::nullopt;
  const TForaDaRede& record = found->second;
  return DatabaseStatus::OfflineRecord{
      .Since = record.Desde,
      .FailedAttaches = record.Falhas,
      .Reason = record.Motivo,
      .NextTry = offline_retry > 0 ? ProximaTentativa(record, offline_retry) : 0};
}

// Attaches and counts the capture table, each bounded by the record's time-outs. An entry that
// could not attach says why from its one attempt: a statement would attach again and wait a
// second time-out.
void Probe(const TTipsConexao& tips, DatabaseStatus& status) {
  try {
    const auto start = std::chrono::steady_clock::now();
    const IModelConexaoPtr db = TModelConexao::New(tips);
    if (!db->ConnectionStatus()) {
      status.Problem = db->Conexao().OpenFailure();
      // The client's own words for a server that never answered do not say so.
      if (std::chrono::steady_clock::now() - start >= std::chrono::seconds(tips.ConnectTimeout))
        status.Problem = "no answer within " + std::to_string(tips.ConnectTimeout) + " s (" +
                         status.Problem + ")";
      return;
    }
    try {
      status.PendingCapture = Count(*db, "SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
      status.Reachable = true;
      status.Link = LinkOf(*db);
    } catch (const std::exception& e) {
      status.Reachable = db->ConnectionStatus();
      status.Problem = e.what();
    }
  } catch (const std::exception& e) {
    status.Problem = e.what();
  }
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(c.StatusTimeout);
  StatusReport report;
  report.LastCycle = LoadLastCycle(ProgramFile(kArquivoUltimoCiclo));
  report.RunLock = TControllerThreadSafe::Holder();

  // The replicator database first, then the register in the cycle's order (the chart's).
  IControllerConexaoPtr conexoes = TControllerFactory::New()->Conexao();
  std::map<int, int64_t> cache;
  std::vector<TTipsConexao> tips;
  try {
    TTipsConexao replicator_tips = Replicador(c);
    replicator_tips.ConnectTimeout = c.StatusTimeout;
    replicator_tips.ResponseTimeout = c.StatusTimeout;
    AdicionaReplicador(*conexoes, replicator_tips);
    IModelConexao& replicator = *conexoes->ListaConexoes().front();
    if (!replicator.ConnectionStatus()) throw Error(replicator.Conexao().OpenFailure());
    IModelQuery& bancos = replicator.Query(1).OpenSQL("SELECT * FROM BANCOS ORDER BY PRIORIDADE");
    report.ReplicatorReachable = true;
    const TBancosForaDaRede offline = LerForaDaRede(ProgramFile(kArquivoForaDaRede));
    report.ReplicatorLink = LinkOf(replicator);
    for (; !bancos.Eof(); bancos.Next()) {
      tips.push_back(TipsDoRegistro(bancos, replicator_tips));
      report.Databases.push_back(Registered(tips.back()));
      report.Databases.back().Offline = OfflineOf(offline, tips.back(), c.OfflineRetry);
    }
    try {
      cache = CachePorReceptor(replicator);
    } catch (const std::exception& e) {
      report.ReplicatorProblem = e.what();
    }
    try {
      report.Conflicts = replicator.Query(2)
                             .OpenSQL("SELECT COUNT(*) AS TOTAL FROM REPLICACAO_CONFLITO")
                             .FieldByName("TOTAL")
                             .AsInteger();
    } catch (const std::exception&) {
      // A replicator database not yet upgraded has no record of conflicts.
    }
  } catch (const std::exception& e) {
    const auto& entries = conexoes->ListaConexoes();
    report.ReplicatorReachable = !entries.empty() && entries.front()->ConnectionStatus();
    report.ReplicatorProblem = e.what();
  }
  // Every database at once, each given what is left of the report's time-out (a whole second
  // at least: the client counts in seconds), so the report ends in about that time however
  // many are down.
  const auto left =
      std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
  for (TTipsConexao& t : tips) {
    t.ConnectTimeout = std::max(1, static_cast<int>(left.count()));
    t.ResponseTimeout = t.ConnectTimeout;
  }
  SideBySide(tips.size(), tips.size(), [&](size_t i) { Probe(tips[i], report.Databases[i]); });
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
