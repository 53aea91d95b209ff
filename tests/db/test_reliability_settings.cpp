#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "common/error.h"
#include "common/replicador_settings.h"
#include "common/sql_text.h"
#include "component/component_settings.h"
#include "component/fdorvane_replicator.h"
#include "reliability_cluster.h"

namespace replicador {
namespace {

using test::ReliabilityCluster;

// Replicador.Ini with garbage where numbers and switches belong, stray lines and bytes: the
// settings fall back to their defaults, the component still runs its cycles and nothing is
// lost.
TEST(ReliabilitySettings, GarbageValuesInReplicadorIniFallBackAndLoseNothing) {
  ReliabilityCluster cluster(2);
  TConfiguracao good = test::SettingsFor(cluster.fx().replicator());
  // Values the garbage replaces, so that the defaults show.
  good.Limit = 7;
  good.Sequencer = true;
  const std::string path = cluster.fx().folder() + "/" + kArquivoConfiguracao;
  GravarConfiguracao(good, path);
  std::string text = test::ReadFile(path);
  for (const char* key : {"LIMIT", "INTERVAL", "FATOR"})
    text = std::regex_replace(text, std::regex(std::string(key) + "=[^\r\n]*"),
                              std::string(key) + "=-lots\x01\xff");
  text = std::regex_replace(text, std::regex("SEQUENCER=[^\r\n]*"), "SEQUENCER=perhaps");
  text = std::regex_replace(text, std::regex("INJECTBANKID=[^\r\n]*"), "INJECTBANKID=1x");
  text += "\nno equals sign here\n=\n[CONFIGURACAO\n\xEF\xBB\xBF[]\nLIMIT\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

  const TConfiguracao config = LerConfiguracao(path);
  EXPECT_EQ(config.Limit, TConfiguracao{}.Limit);
  EXPECT_FALSE(config.Sequencer);
  EXPECT_FALSE(config.InjectBankID);

  cluster.workload().Run(60);
  TFDOrvaneReplicator component;
  ConfigurarComponente(config, component);
  std::vector<std::string> lines;
  component.Log([&](const std::string& line) { lines.push_back(line); });
  for (int i = 0; i < 4 && cluster.Pending() > 0; ++i) {
    try {
      component.Replicate().get();
    } catch (const EAbort&) {
    }
  }
  const TConvergenceReport report = cluster.Check();
  EXPECT_TRUE(report.Converged()) << test::Describe(report) << "\n" << Join(lines, "\n");
  EXPECT_EQ(cluster.Pending(), 0);
}

}  // namespace
}  // namespace replicador
