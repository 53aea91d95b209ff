/*
 * Feeds finished cycles into TMetricas, takes a snapshot with Retrato and checks the text
 * PrometheusText makes of it. Separate tests cover how a listening address is read and what
 * ServirMetricas does when it cannot listen. A failure to listen comes back as a null pointer and
 * a log line, not as an exception.
 */
#include <gtest/gtest.h>

#include "common/error.h"
#include "metrics/metricas.h"
#include "metrics/metrics_server.h"
#include "net_peers.h"

namespace replicador {
namespace {

// The newline ends the match, so a sample expected to be 1 does not pass on a line that reads 10.
bool Has(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// What a cycle reports becomes counters that add up across cycles and gauges that the next
// cycle replaces; label values that need it are escaped.
TEST(Metrics, CyclesAddUpAndLabelsAreEscaped) {
  TMetricas metricas;
  TActionOutcome outcome;
  outcome.Figures.Collected["Loja \"1\""] = 3;
  outcome.Figures.Applied[{"Loja \"1\"", "Matriz", "VENDAS"}] = 3;
  outcome.Figures.Reachable = {{"Loja \"1\"", true}, {"Loja\\2", false}};
  outcome.Figures.PendingCapture["Loja \"1\""] = 7;
  outcome.Figures.PendingCache["Matriz"] = 4;
  outcome.Figures.CacheAtStart = 9;
  outcome.Failures.push_back({TFailureKind::RefusedRow, DbErrorKind::Constraint, "ERROR: x"});
  TLastCycle cycle;
  cycle.Start = 1000;
  cycle.End = 1002;
  cycle.Failed = true;
  // The first cycle fails with one refused row. The second reuses the same outcome without
  // failures, so collected rows go 3 + 3 = 6 while the pending capture gauge stays 7.
  metricas.CicloTerminou(cycle, outcome, 2.5);
  cycle.Start = 2000;
  cycle.Failed = false;
  outcome.Failures.clear();
  outcome.Figures.PendingCache.clear();
  metricas.CicloTerminou(cycle, outcome, 0.25);
  metricas.CicloParadoNaTrava();

  const std::string text = PrometheusText(metricas.Retrato());
  EXPECT_TRUE(Has(text, "replicador_cycles_total{outcome=\"ok\"} 1")) << text;
  EXPECT_TRUE(Has(text, "replicador_cycles_total{outcome=\"failed\"} 1"));
  EXPECT_TRUE(Has(text, "replicador_cycles_total{outcome=\"aborted\"} 0"));
  EXPECT_TRUE(Has(text, "replicador_cycles_total{outcome=\"stopped_at_lock\"} 1"));
  EXPECT_TRUE(Has(text, "replicador_last_cycle_start_timestamp_seconds 2000"));
  // The duration is the figure passed to CicloTerminou, not End minus Start: End is still 1002
  // when Start is 2000.
  EXPECT_TRUE(Has(text, "replicador_last_cycle_duration_seconds 0.25"));
  EXPECT_TRUE(Has(text, "replicador_last_cycle_outcome{outcome=\"ok\"} 1"));
  EXPECT_TRUE(Has(text, "replicador_rows_collected_total{sender=\"Loja \\\"1\\\"\"} 6"));
  EXPECT_TRUE(Has(text,
                  "replicador_rows_applied_total{sender=\"Loja \\\"1\\\"\",receiver=\"Matriz\","
                  "table=\"VENDAS\"} 6"));
  EXPECT_TRUE(Has(text, "replicador_pending_capture_rows{database=\"Loja \\\"1\\\"\"} 7"));
  // The second cycle did not count the cache per receiver: no stale figure is left.
  EXPECT_EQ(text.find("replicador_pending_cache_rows{"), std::string::npos);
  EXPECT_TRUE(Has(text, "replicador_database_reachable{database=\"Loja\\\\2\"} 0"));
  EXPECT_TRUE(Has(text,
                  "replicador_database_offline_since_timestamp_seconds{database="
                  "\"Loja\\\\2\"} 1000"));
  // The total keeps the first cycle's refusal, while the gauge below falls to 0 because the last
  // cycle had none.
  EXPECT_TRUE(Has(text, "replicador_rows_refused_total 1"));
  EXPECT_TRUE(Has(text, "replicador_refused_rows 0"));
  EXPECT_TRUE(Has(text, "replicador_run_lock_held 0"));
}

TEST(Metrics, AddressesAreHostAndPort) {
  const TEnderecoMetricas v4 = LerEnderecoMetricas("127.0.0.1:9464");
  EXPECT_EQ(v4.Host, "127.0.0.1");
  EXPECT_EQ(v4.Port, 9464);
  EXPECT_EQ(LerEnderecoMetricas("[::1]:9100").Host, "::1");
  // Each entry breaks one rule: no port, no host, an empty port, a port that is no number, and
  // ports outside 1 to 65535.
  for (const char* bad : {"9464", ":9464", "localhost:", "localhost:http", "host:0", "host:70000"})
    EXPECT_THROW(LerEnderecoMetricas(bad), Error) << bad;
}

// Bad input costs one line and no server; the program goes on.
TEST(Metrics, ServerThatCannotListenSaysSoInOneLine) {
  std::vector<std::string> lines;
  const auto log = [&](const std::string& line) { lines.push_back(line); };
  // An empty address means no server is wanted, so nothing is logged either.
  EXPECT_EQ(ServirMetricas("", log), nullptr);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ServirMetricas("not an address", log), nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("METRICS=not an address"), std::string::npos) << lines[0];

  const std::string address = "127.0.0.1:" + std::to_string(test::ClosedPort());
  // The first server must stay alive to the end of the test: it holds the port that the second
  // call then finds in use.
  const std::unique_ptr<TMetricsServer> first = ServirMetricas(address, log);
  ASSERT_NE(first, nullptr) << lines.back();
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(ServirMetricas(address, log), nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("endereço em uso"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace replicador
