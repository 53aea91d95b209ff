#include "reliability_cluster.h"

#include <thread>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_metadata.h"

namespace replicador::test {

ReliabilityCluster::ReliabilityCluster(int nodes, uint32_t seed) {
  const TestServer& server = TestServer::Get();
  std::vector<TTipsConexao> writers;
  for (int i = 1; i <= nodes; ++i) {
    const TTipsConexao& tips = fx_.AddNode({"No " + std::to_string(i), i, i});
    for (const std::string& ddl : Workload::TableDdl()) RunSql(tips, ddl);
    writers.push_back(tips);
    node_proxies_.push_back(std::make_unique<TcpProxy>(server.host, std::stoi(server.port)));
    RunSql(fx_.replicator(), "UPDATE BANCOS SET HOST = '127.0.0.1', PORT = " +
                                 std::to_string(node_proxies_.back()->port()) +
                                 " WHERE ID = " + std::to_string(i));
  }
  replicator_proxy_ = std::make_unique<TcpProxy>(server.host, std::stoi(server.port));

  // The capture triggers and the order and column files come from the structure operation
  // itself, so that the tests exercise what an installation gets.
  IControllerMetadataPtr metadata = TControllerFactory::New()->Metadata(
      "", fx_.replicator().Database, "FB", "", fx_.replicator().UserName, fx_.replicator().Password,
      "", fx_.replicator().Server, fx_.replicator().Port, "");
  std::vector<std::string> lines;
  metadata->Log([&](const std::string& line) { lines.push_back(line); });
  std::thread([&] {
    metadata->createReplicationStructure(ReplicationFixture::kApplicationName, "");
  }).join();
  for (const std::string& line : lines)
    if (line.rfind("ERROR", 0) == 0) throw Error("structure: " + line);
  workload_ = std::make_unique<Workload>(writers, Workload::Options{.seed = seed});
}

ReliabilityCluster::~ReliabilityCluster() = default;

std::vector<std::string> ReliabilityCluster::Cycle(int limit) {
  std::vector<std::string> lines;
  std::thread worker([&] {
    const TTipsConexao& r = fx_.replicator();
    IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(
        "127.0.0.1", r.Database, "FB", "", r.UserName, r.Password, "", "127.0.0.1",
        std::to_string(replicator_proxy_->port()), "");
    controller->Log([&](const std::string& line) { lines.push_back(line); });
    try {
      controller->Replicate(limit, "", false);
    } catch (const EAbort&) {
    }
  });
  worker.join();
  return lines;
}

int64_t ReliabilityCluster::Pending() const {
  int64_t pending = std::stoll(QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM REPLICACAO"));
  for (size_t i = 0; i < fx_.node_count(); ++i)
    pending += std::stoll(QueryScalar(fx_.node(i), "SELECT COUNT(*) FROM REPLICACAO"));
  return pending;
}

TConvergenceReport ReliabilityCluster::Check() const {
  return TConvergenceChecker(fx_.replicator()).FetchBlock(7).Check();
}

TConvergenceReport ReliabilityCluster::Converge(int max_cycles) {
  for (int i = 0; i < max_cycles && Pending() > 0; ++i) Cycle();
  return Check();
}

std::string Describe(const TConvergenceReport& report) { return Join(report.Lines(), "\n"); }

}  // namespace replicador::test
