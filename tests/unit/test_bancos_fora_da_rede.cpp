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

}  // namespace
}  // namespace replicador
