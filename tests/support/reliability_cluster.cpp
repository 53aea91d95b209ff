/*
 * Builds a group of replicating databases whose engine traffic passes through proxies, then runs
 * cycles and measures whether the data converged. Each node's registered address is redirected to
 * its proxy, while the records kept here still point straight at the servers, so the counts work
 * even while a proxy is disturbed. The structure operation runs after the tables exist and before
 * the workload is created. A helper also drives a second Firebird server through a shell script.
 */
#include "reliability_cluster.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/controller_metadata.h"

namespace replicador::test {

ReliabilityCluster::ReliabilityCluster(int nodes, uint32_t seed, int second_server_port) {
  const TestServer& server = TestServer::Get();
  for (int i = 1; i <= nodes; ++i) {
    const ReplicationFixture::Node node("No " + std::to_string(i), i, i);
    int port = std::stoi(server.port);
    // With three nodes and a second port, only node 3 takes this branch; its database is created
    // and registered by hand, without the node plan that AddNode runs.
    if (i == nodes && second_server_port != 0) {
      // The capture table and triggers come from the structure operation below.
      port = second_server_port;
      TTipsConexao tips =
          ServerTips(fx_.folder() + "/node" + std::to_string(i) + ".fdb", i, node.description);
      // Set before CreateDatabase, so that the database is created through the second server.
      tips.Port = std::to_string(port);
      CreateDatabase(tips);
      fx_.RegisterRow(node, tips.Database, tips.Port);
      nodes_.push_back(tips);
    } else {
      nodes_.push_back(fx_.AddNode(node));
    }
    // The tables must exist before the structure operation puts capture triggers on them.
    for (const std::string& ddl : Workload::TableDdl()) RunSql(nodes_.back(), ddl);
    node_proxies_.push_back(std::make_unique<TcpProxy>(server.host, port));
    // The row was registered with the server's own address; from here on the engine, which reads
    // BANCOS, meets the proxy instead.
    RunSql(fx_.replicator(), "UPDATE BANCOS SET HOST = '127.0.0.1', PORT = " +
                                 std::to_string(node_proxies_.back()->port()) +
                                 " WHERE ID = " + std::to_string(i));
  }
  replicator_proxy_ = std::make_unique<TcpProxy>(server.host, std::stoi(server.port));

  // The capture triggers and the order and column files come from the structure operation
  // itself, so that the tests exercise what an installation gets.
  IControllerMetadataPtr metadata = TControllerFactory::New()->Metadata(fx_.replicator());
  std::vector<std::string> lines;
  metadata->Log([&](const std::string& line) { lines.push_back(line); });
  std::thread([&] {
    metadata->createReplicationStructure(ReplicationFixture::kApplicationName, "");
  }).join();
  // The worker has been joined, so lines is complete. rfind at position 0 matches only a line that
  // begins with ERROR.
  for (const std::string& line : lines)
    if (line.rfind("ERROR", 0) == 0) throw Error("structure: " + line);
  workload_ = std::make_unique<Workload>(nodes_, Workload::Options{.seed = seed});
}

ReliabilityCluster::~ReliabilityCluster() = default;

std::vector<std::string> ReliabilityCluster::Cycle(int limit, int timeout) {
  std::vector<std::string> lines;
  std::thread worker([&] {
    // The replicator database through its proxy.
    TTipsConexao r = fx_.replicator();
    r.Server = "127.0.0.1";
    r.Port = std::to_string(replicator_proxy_->port());
    // A timeout of 0 leaves both limits as the fixture's record has them.
    if (timeout > 0) r.ConnectTimeout = r.ResponseTimeout = timeout;
    IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(r);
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
  // Changes are added up across databases: 2 in the replicator's table and 1 on each of three
  // nodes give 5.
  int64_t pending = std::stoll(QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM REPLICACAO"));
  for (const TTipsConexao& node : nodes_)
    pending += std::stoll(QueryScalar(node, "SELECT COUNT(*) FROM REPLICACAO"));
  return pending;
}

TConvergenceReport ReliabilityCluster::Check() const {
  return TConvergenceChecker(fx_.replicator()).FetchBlock(7).Check();
}

TConvergenceReport ReliabilityCluster::Converge(int max_cycles) {
  // Pending is asked before each cycle, so a drained cluster runs none. When max_cycles is used up
  // the check still runs, and its report may then cover changes still under way.
  for (int i = 0; i < max_cycles && Pending() > 0; ++i) Cycle();
  return Check();
}

SecondServer::SecondServer(int port, std::string folder, bool legacy)
    : port_(port), folder_(std::move(folder)), legacy_(legacy) {
  Start();
}

SecondServer::~SecondServer() {
  try {
    Stop();
  } catch (...) {
  }
}

void SecondServer::Start() { Run("start"); }
void SecondServer::Stop() { Run("stop"); }

void SecondServer::Run(const char* action) {
  const std::filesystem::path script =
      std::filesystem::path(REPLICADOR_SOURCE_DIR) / "scripts" / "firebird-second-instance.sh";
  // The single quotes keep paths with spaces whole. The script's output is discarded, so the error
  // below can name only the action that failed.
  const std::string command = "bash '" + script.string() + "' " + action + " " +
                              std::to_string(port_) + " '" + folder_ + "'" +
                              (legacy_ ? " legacy" : "") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw Error("second Firebird server: " + std::string(action) + " failed");
}

std::string Describe(const TConvergenceReport& report) { return Join(report.Lines(), "\n"); }

TConfiguracao SettingsFor(const TTipsConexao& replicator) {
  TConfiguracao config;
  config.Host = replicator.Server;
  config.Port = replicator.Port;
  config.Path = replicator.Database;
  config.User = replicator.UserName;
  config.Password = replicator.Password;
  config.Protocol = "FB";
  return config;
}

}  // namespace replicador::test
