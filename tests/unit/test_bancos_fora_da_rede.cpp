#include <gtest/gtest.h>

#include <fstream>

#include "controller/bancos_fora_da_rede.h"
#include "test_server.h"

namespace replicador {
namespace {

using std::chrono::seconds;

TEST(BancosForaDaRede, WaitsGrowFromFifteenSecondsUpToTheLongest) {
  struct Case {
    int falhas, maxima;
    seconds passo;
  };
  const Case cases[] = {
      {1, 120, seconds(15)},  {2, 120, seconds(30)},   {3, 120, seconds(60)},
      {4, 120, seconds(120)}, {40, 120, seconds(120)},  // never beyond, however many
      {1, 5, seconds(5)},     {3, 100, seconds(60)},   {4, 100, seconds(100)},
      {3, 0, seconds(0)},  // 0: every cycle tries
  };
  for (const Case& c : cases)
    EXPECT_EQ(PassoDeEspera(c.falhas, c.maxima), c.passo) << c.falhas << " / " << c.maxima;
}

TEST(BancosForaDaRede, AWaitHoldsOnlyItsOwnAddressAndEndsOnTime) {
  const TForaDaRede banco{
      .Alvo = "h/3050:/a.fdb", .Desde = 500, .Ultima = 1000, .Falhas = 2, .Motivo = ""};
  EXPECT_TRUE(EmEspera(banco, "h/3050:/a.fdb", 120, 1000));
  EXPECT_TRUE(EmEspera(banco, "h/3050:/a.fdb", 120, 1029));
  EXPECT_FALSE(EmEspera(banco, "h/3050:/a.fdb", 120, 1030));
  // A new address in BANCOS is tried at once.
  EXPECT_FALSE(EmEspera(banco, "h/3051:/a.fdb", 120, 1001));
  // A shorter longest wait set since shortens the wait under way.
  EXPECT_FALSE(EmEspera(banco, "h/3050:/a.fdb", 10, 1010));
  EXPECT_FALSE(EmEspera(banco, "h/3050:/a.fdb", 0, 1001));
  // A clock set back before the last try does not hold the database until it catches up.
  EXPECT_FALSE(EmEspera(banco, "h/3050:/a.fdb", 120, 900));
}

TEST(BancosForaDaRede, TriesAreRecordedAcrossReadsAndClearedByAnAttach) {
  test::TempFolder folder;
  const std::string path = folder.File(kArquivoForaDaRede);
  const std::set<int> cadastrados = {1, 2, 3};
  EXPECT_TRUE(LerForaDaRede(path).empty());  // no file: nothing waits

  TBancosForaDaRede falharam = RegistrarTentativas(
      path, {{1, "a", std::nullopt}, {2, "b", "recusada\nna porta"}, {3, "c", "sem resposta"}},
      cadastrados, 1000);
  EXPECT_EQ(falharam.size(), 2u);
  falharam = RegistrarTentativas(path, {{2, "b", "sem resposta"}}, cadastrados, 1015);
  ASSERT_EQ(falharam.size(), 1u);
  TBancosForaDaRede lidos = LerForaDaRede(path);
  ASSERT_EQ(lidos.size(), 2u);
  EXPECT_EQ(lidos[2].Desde, 1000);  // since the first failure of the run
  EXPECT_EQ(lidos[2].Ultima, 1015);
  EXPECT_EQ(lidos[2].Falhas, 2);
  EXPECT_EQ(lidos[2].Motivo, "sem resposta");
  EXPECT_EQ(ProximaTentativa(lidos[2], 120), 1045);
  EXPECT_EQ(lidos[3].Falhas, 1);  // not tried this time: kept as it was

  // Failing at another address starts a new run; attaching clears; a database no longer
  // registered is dropped.
  RegistrarTentativas(path, {{2, "b2", "recusada"}, {3, "c", std::nullopt}}, {2, 3}, 1100);
  lidos = LerForaDaRede(path);
  ASSERT_EQ(lidos.size(), 1u);
  EXPECT_EQ(lidos[2].Alvo, "b2");
  EXPECT_EQ(lidos[2].Desde, 1100);
  EXPECT_EQ(lidos[2].Falhas, 1);
}

TEST(BancosForaDaRede, ADamagedFileOrEntryHoldsNothingBack) {
  test::TempFolder folder;
  const std::string path = folder.File(kArquivoForaDaRede);
  const std::string texts[] = {
      std::string("\0\1\2garbage\xff", 11),
      "[7]\nALVO=x\nDESDE=abc\nULTIMA=1\nFALHAS=1\n",
      "[7]\nALVO=x\nDESDE=1\nULTIMA=1\n",
      "[7]\nALVO=x\nDESDE=1\nULTIMA=1\nFALHAS=-3\n",
      "[sete]\nALVO=x\nDESDE=1\nULTIMA=1\nFALHAS=1\n",
  };
  for (const std::string& text : texts) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    EXPECT_TRUE(LerForaDaRede(path).empty()) << text;
  }
  // A damaged entry beside a sound one costs only itself; the next record replaces the file.
  std::ofstream(path, std::ios::trunc)
      << "[7]\nALVO=x\nDESDE=1\nULTIMA=1\nFALHAS=zz\n[8]\nALVO=y\nDESDE=5\nULTIMA=6\nFALHAS=1\n";
  EXPECT_EQ(LerForaDaRede(path).size(), 1u);
  RegistrarTentativas(path, {{9, "z", "recusada"}}, {7, 8, 9}, 10);
  EXPECT_EQ(LerForaDaRede(path).size(), 2u);
}

// A slow attach is remembered with its last time and waited for three times that long; a quick
// one, a database no longer registered or a damaged entry is not.
TEST(BancosForaDaRede, SlowAttachesAreRememberedUntilOneIsQuick) {
  using std::chrono::milliseconds;
  test::TempFolder folder;
  const std::string path = folder.File(kArquivoConexoesLentas);
  RegistrarTemposDeConexao(path, {{1, milliseconds(80)}, {2, milliseconds(2500)}}, {1, 2, 3});
  TConexoesLentas lentas = LerConexoesLentas(path);
  EXPECT_EQ(lentas, (TConexoesLentas{{2, milliseconds(2500)}}));
  EXPECT_EQ(PacienciaPropria(lentas, 2), milliseconds(7500));
  EXPECT_EQ(PacienciaPropria(lentas, 1), milliseconds(0));

  // Another process's entry is kept; each tried database's time replaces its own.
  std::ofstream(path, std::ios::app) << "[3]\nMS=1200\n[4]\nMS=lento\n";
  RegistrarTemposDeConexao(path, {{2, milliseconds(1500)}}, {1, 2, 3});
  EXPECT_EQ(LerConexoesLentas(path),
            (TConexoesLentas{{2, milliseconds(1500)}, {3, milliseconds(1200)}}));
  // Once remembered, a store is forgotten only well below a second: one hovering around it
  // keeps its patience.
  RegistrarTemposDeConexao(path, {{1, milliseconds(700)}, {2, milliseconds(700)}}, {1, 2});
  EXPECT_EQ(LerConexoesLentas(path), (TConexoesLentas{{2, milliseconds(700)}}));
  RegistrarTemposDeConexao(path, {{2, milliseconds(300)}}, {1, 2});
  EXPECT_TRUE(LerConexoesLentas(path).empty());
}

}  // namespace
}  // namespace replicador
