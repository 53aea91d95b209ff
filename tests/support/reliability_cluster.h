#pragma once
#include <memory>
#include <string>
#include <vector>

#include "common/replicador_settings.h"
#include "controller/convergence_checker.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"
#include "workload.h"

namespace replicador::test {

// Nodes that all send and receive the workload's tables, with the replication structure
// installed by the structure controller, the workload driver and, in front of every node and
// of the replicator database, a TcpProxy through which the engine reaches it (BANCOS holds
// the proxies' ports). Tests inject faults through the proxies and prove, with the
// convergence checker, that nothing was lost after recovery.
class ReliabilityCluster {
 public:
  // second_server_port: the last node lives on that server (see SecondServer) instead of the
  // main test server.
  explicit ReliabilityCluster(int nodes = 3, uint32_t seed = 1, int second_server_port = 0);
  ~ReliabilityCluster();

  const TTipsConexao& node(size_t i) const { return nodes_.at(i); }

  ReplicationFixture& fx() { return fx_; }
  TcpProxy& node_proxy(size_t i) { return *node_proxies_.at(i); }
  TcpProxy& replicator_proxy() { return *replicator_proxy_; }
  Workload& workload() { return *workload_; }

  // One cycle as the component runs it, reaching the replicator database through its proxy;
  // `timeout` > 0: its connect and response time-outs, in seconds.
  std::vector<std::string> Cycle(int limit = 1000, int timeout = 0);
  // Cycles until no change is pending anywhere (at most max_cycles), then the checker's report.
  TConvergenceReport Converge(int max_cycles = 8);
  // Changes still waiting in the cache and in the nodes' capture tables.
  int64_t Pending() const;
  TConvergenceReport Check() const;

 private:
  ReplicationFixture fx_;
  std::vector<TTipsConexao> nodes_;
  std::vector<std::unique_ptr<TcpProxy>> node_proxies_;
  std::unique_ptr<TcpProxy> replicator_proxy_;
  std::unique_ptr<Workload> workload_;
};

// A second Firebird server (scripts/firebird-second-instance.sh) on its own port and folder,
// stopped and started on demand; stopped on destruction. legacy: no wire encryption, only the
// legacy authentication, listening on every address (the script's legacy mode).
class SecondServer {
 public:
  SecondServer(int port, std::string folder, bool legacy = false);
  ~SecondServer();
  void Start();
  void Stop();
  int port() const { return port_; }

 private:
  void Run(const char* action);
  int port_;
  std::string folder_;
  bool legacy_;
};

// The report's lines joined, for test failure messages.
std::string Describe(const TConvergenceReport& report);

// Settings whose replicator database is `replicator` (everything else at its default).
TConfiguracao SettingsFor(const TTipsConexao& replicator);

}  // namespace replicador::test
