#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "model/model_log.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;
using Clock = std::chrono::steady_clock;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

// The soak run (scripts/soak.sh; not part of CI): a steady workload on three nodes, one cycle
// after another, and a fault every minute in turn: a node refused for a cycle, connections cut
// right before the delete on a sender, before a row transfer, before a receiver's deletes, and
// the replicator database cut during distribution. At the end the cluster must converge.
TEST(ReliabilitySoak, DISABLED_SteadyWorkloadWithAFaultEveryMinute) {
  const auto minutes = std::chrono::minutes(EnvInt("REPLICADOR_SOAK_MINUTES", 20));
  const auto fault_every = std::chrono::seconds(EnvInt("REPLICADOR_SOAK_FAULT_SECONDS", 60));
  ReliabilityCluster cluster(3, static_cast<uint32_t>(EnvInt("REPLICADOR_SOAK_SEED", 7)));

  struct Fault {
    const char* name;
    const char* before;  // statement prefix; empty: refuse node 2 for the whole cycle
    std::function<void()> act;
  };
  auto cut_nodes = [&] {
    for (size_t i = 0; i < 3; ++i) cluster.node_proxy(i).CutAll();
  };
  const std::vector<Fault> faults = {
      {"node refused", "", nullptr},
      {"cut before sender delete", "DELETE FROM REPLICACAO WHERE GUUID", cut_nodes},
      {"cut before row transfer", "UPDATE OR INSERT INTO", cut_nodes},
      {"cut before receiver delete", "DELETE FROM WL_", cut_nodes},
      {"replicator cut during distribution",
       "===== Inserido com Sucesso =====", [&] { cluster.replicator_proxy().CutAll(); }},
  };

  const Clock::time_point end = Clock::now() + minutes;
  Clock::time_point next_fault = Clock::now() + fault_every;
  int cycles = 0, faults_injected = 0, faults_fired = 0;
  while (Clock::now() < end) {
    cluster.workload().Run(25);
    if (Clock::now() >= next_fault) {
      const Fault& fault = faults[static_cast<size_t>(faults_injected) % faults.size()];
      ++faults_injected;
      next_fault += fault_every;
      if (!*fault.before) {
        cluster.node_proxy(1).Refuse(true);
        cluster.Cycle();
        cluster.node_proxy(1).Refuse(false);
        ++faults_fired;
      } else {
        bool fired = false;
        SetLogObserver([&](const std::string& text) {
          if (!fired && StartsWith(text, fault.before)) {
            fired = true;
            fault.act();
          }
        });
        cluster.Cycle();
        SetLogObserver({});
        faults_fired += fired ? 1 : 0;
      }
      std::printf("fault %d: %s%s\n", faults_injected, fault.name,
                  faults_fired == faults_injected ? "" : " (statement not reached)");
    } else {
      cluster.Cycle();
    }
    ++cycles;
  }
  const TConvergenceReport report = cluster.Converge(40);
  int64_t lost = 0;
  for (const TConvergenceEntry& e : report.Entries) lost += e.Missing + e.Different + e.Extra;
  std::printf(
      "SOAK: %lld minutes, %d cycles, %lld changes written, %d faults injected (%d hit their "
      "statement), %lld rows compared, %lld rows lost or different, converged: %s\n",
      static_cast<long long>(minutes.count()), cycles,
      static_cast<long long>(cluster.workload().changes()), faults_injected, faults_fired,
      static_cast<long long>(report.RowsRead), static_cast<long long>(lost),
      report.Converged() ? "yes" : "no");
  EXPECT_TRUE(report.Converged()) << test::Describe(report);
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
