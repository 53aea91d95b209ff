// The metrics as a real Prometheus sees them: promtool checks what run serves, writes and the
// metrics command prints, and a Prometheus server scrapes a run and answers a query.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_process.h"
#include "net_peers.h"
#include "replication_fixture.h"
#include "test_server.h"

namespace replicador {
namespace {

using namespace std::chrono_literals;
using test::CliProcess;
using test::ReplicationFixture;
namespace fs = std::filesystem;

const std::string kSource = REPLICADOR_TEST_SOURCE_DIR;

// promtool's verdict on a metrics text or a rules file: its exit status and what it said.
std::pair<int, std::string> Promtool(const std::string& folder, const std::string& args) {
  const std::string out = folder + "/promtool.out";
  const int status = std::system(("promtool " + args + " >" + out + " 2>&1").c_str());
  return {WEXITSTATUS(status), test::ReadFile(out)};
}

// A Prometheus server on the loopback with its own folder, stopped on destruction.
class Prometheus {
 public:
  Prometheus(const std::string& folder, int target_port) : port_(test::ClosedPort()) {
    std::ofstream(folder + "/prometheus.yml")
        << "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: replicador\n"
        << "    static_configs:\n      - targets: [\"127.0.0.1:" << target_port << "\"]\n";
    const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    const std::string config = "--config.file=" + folder + "/prometheus.yml";
    const std::string storage = "--storage.tsdb.path=" + folder + "/tsdb";
    const std::string log = folder + "/prometheus.log";
    pid_ = fork();
    if (pid_ == 0) {
      freopen(log.c_str(), "w", stdout);
      freopen(log.c_str(), "a", stderr);
      execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Prometheus() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  // The first sample of an instant query; none until one comes within `within` (Prometheus
  // starts in about a second and scrapes every second).
  std::optional<std::string> Query(const std::string& query, std::chrono::seconds within) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(1);
    client.set_read_timeout(2);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto answer = client.Get("/api/v1/query", {{"query", query}}, httplib::Headers{});
      if (answer && answer->status == 200) {
        const nlohmann::json body = nlohmann::json::parse(answer->body);
        if (!body["data"]["result"].empty())
          return body["data"]["result"][0]["value"][1].get<std::string>();
      }
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

// A and B replicate table T; C is registered at a port nothing listens on, so what A sends C
// waits in the cache.
void StoresWithOneDown(ReplicationFixture& fx, const std::string& metrics,
                       const std::string& metrics_file) {
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  fx.RegisterRow({"C", 3, 3}, fx.folder() + "/nowhere.fdb", std::to_string(test::ClosedPort()));
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1)");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (2)");
  test::WriteCliSettings(
      fx.folder(), fx.replicator(),
      {{"STATUSTIMEOUT", "2"}, {"METRICS", metrics}, {"METRICSFILE", metrics_file}});
}

TEST(Metrics, PrometheusScrapesARunAndPromtoolAcceptsEveryOutput) {
  ReplicationFixture fx;
  const int port = test::ClosedPort();
  const std::string file = fx.folder() + "/replicador.prom";
  StoresWithOneDown(fx, "127.0.0.1:" + std::to_string(port), file);

  CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
  Prometheus prometheus(fx.folder(), port);
  const std::optional<std::string> waiting =
      prometheus.Query("replicador_pending_cache_rows{database=\"C\"}", 30s);
  ASSERT_TRUE(waiting.has_value())
      << run.StdOut() << run.StdErr() << test::ReadFile(fx.folder() + "/prometheus.log");
  EXPECT_EQ(*waiting, "2");
  EXPECT_EQ(prometheus.Query("replicador_database_reachable{database=\"C\"}", 5s), "0");
  EXPECT_EQ(prometheus.Query("replicador_rows_collected_total{sender=\"A\"}", 5s), "2");
  EXPECT_EQ(prometheus.Query("replicador_rows_applied_total{sender=\"A\",receiver=\"B\"}", 5s),
            "2");
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);

  // The file run wrote after its cycle, and a one-shot look, pass promtool's checks.
  auto [status, said] = Promtool(fx.folder(), "check metrics <" + file);
  EXPECT_EQ(status, 0) << said << test::ReadFile(file);
  CliProcess once(fx.folder(), {"--home", fx.folder(), "metrics"});
  EXPECT_EQ(once.Wait(), 0) << once.StdErr();
  const std::string printed = once.StdOut();
  EXPECT_NE(printed.find("replicador_pending_cache_rows{database=\"C\"} 2\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("replicador_database_link_encrypted{database=\"A\"} 1\n"),
            std::string::npos)
      << printed;
  std::ofstream(fx.folder() + "/once.prom") << printed;
  std::tie(status, said) = Promtool(fx.folder(), "check metrics <" + fx.folder() + "/once.prom");
  EXPECT_EQ(status, 0) << said << printed;
}

// The README's scrape configuration and alert rules are what Prometheus accepts.
TEST(Metrics, ShippedScrapeConfigurationAndAlertRulesAreValid) {
  const std::string folder = kSource + "/docs/prometheus";
  const test::TempFolder scratch;
  auto [status, said] = Promtool(scratch.path(), "check config " + folder + "/prometheus.yml");
  EXPECT_EQ(status, 0) << said;
  std::tie(status, said) =
      Promtool(scratch.path(), "check rules " + folder + "/replicador-alerts.yml");
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("3 rules found"), std::string::npos) << said;
}

// A run whose metrics address is taken says so in one line and replicates all the same.
TEST(Metrics, RunWithItsAddressTakenSaysSoAndReplicates) {
  ReplicationFixture fx;
  httplib::Server taken;
  const int port = taken.bind_to_any_port("127.0.0.1");
  StoresWithOneDown(fx, "127.0.0.1:" + std::to_string(port), "");
  CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.StdOut().find(std::string(66, '-')) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  const std::string out = run.StdOut();
  EXPECT_NE(out.find("as métricas não podem ser servidas em 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("FINALIZADO CICLO DE REPLICAÇÃO"), std::string::npos) << out;
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "2");
}

}  // namespace
}  // namespace replicador
