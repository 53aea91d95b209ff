// A store whose attach has not ended once the others' have: left out of the cycle while the
// others are served, its attach waited for at the cycle's end and recorded as any other; a store
// that is only slow to attach gets a patience of its own from the next cycle on.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/bancos_fora_da_rede.h"
#include "model/firebird/fb_connection.h"
#include "model/model_conexao.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// The position of the first line that starts with `prefix`; lines.size() when none does.
size_t First(const Lines& lines, const std::string& prefix) {
  return static_cast<size_t>(
      std::find_if(lines.begin(), lines.end(),
                   [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }) -
      lines.begin());
}

std::string Ids(const TTipsConexao& node) {
  return test::QueryScalar(node, "SELECT LIST(ID) FROM (SELECT ID FROM T ORDER BY ID)");
}

// Three stores, the second (B, ID 2) registered through a link of its own; each has written one
// row.
struct ThreeStores {
  ReplicationFixture fx;
  test::TcpProxy link{test::TestServer::Get().host, std::stoi(test::TestServer::Get().port)};

  ThreeStores() {
    fx.AddNode({"A", 1, 1});
    fx.AddNode({"B", 2, 2});
    fx.AddNode({"C", 3, 3});
    fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
    test::RunSql(fx.replicator(),
                 "UPDATE BANCOS SET PORT = '" + std::to_string(link.port()) + "' WHERE ID = 2");
    for (size_t i = 0; i < 3; ++i)
      test::RunSql(fx.node(i), "INSERT INTO T VALUES (" + std::to_string(100 * i + 1) + ")");
  }
};

// The others have each other's rows; B's changes wait where they are: its own on it, the others'
// for it in the cache.
void ExpectOthersServedWithoutB(const ThreeStores& stores) {
  const ReplicationFixture& fx = stores.fx;
  EXPECT_EQ(Ids(fx.node(0)), "1,201");
  EXPECT_EQ(Ids(fx.node(2)), "1,201");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM REPLICACAO"), "1");
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO WHERE IDRECEIVER = 2"),
      "2");
}

TEST(LateAttach, ASilentStoreHoldsNoPairOfTheOthersAndEndsTheCycleInItsBackOff) {
  ThreeStores stores;
  ReplicationFixture& fx = stores.fx;
  fx.ConnectTimeout(4);
  fx.OfflineRetry(60);
  stores.link.Stall(true);  // accepts, never answers

  Lines lines = fx.RunCycle(50);
  const std::string all = Join(lines, "\n");
  const size_t late = First(lines, "-- ATENÇÃO -- BANCO B NÃO RESPONDEU À CONEXÃO EM ");
  const size_t a_to_c = First(lines, "REPLICANDO A -> C | ");
  const size_t c_to_a = First(lines, "REPLICANDO C -> A | ");
  const size_t lost = First(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE");
  ASSERT_LT(late, lines.size()) << all;
  EXPECT_NE(lines[late].find("SEGUNDOS; FICA FORA DESTE CICLO"), std::string::npos) << all;
  // The others' pairs ran while B's attach was still waiting out its connect time-out, whose
  // failure is reported, and recorded, once the cycle has waited for it at its end.
  ASSERT_LT(lost + 2, lines.size()) << all;
  EXPECT_LT(late, a_to_c) << all;
  EXPECT_LT(a_to_c, lost) << all;
  EXPECT_LT(c_to_a, lost) << all;
  EXPECT_EQ(lines[lost + 1].rfind("MOTIVO: sem resposta do servidor em 4 s", 0), 0u) << all;
  EXPECT_EQ(lines[lost + 2].rfind("FORA DA REDE DESDE ", 0), 0u) << all;
  EXPECT_LT(lost, First(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << all;
  ExpectOthersServedWithoutB(stores);
  const TBancosForaDaRede fora = LerForaDaRede(ProgramFile(kArquivoForaDaRede));
  ASSERT_TRUE(fora.contains(2));
  EXPECT_EQ(fora.at(2).Falhas, 1);

  // The next cycle leaves it alone for its wait, as any store whose attach failed.
  const int tried = stores.link.accepted();
  lines = fx.RunCycle(50);
  EXPECT_EQ(stores.link.accepted(), tried);
  EXPECT_LT(First(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE DESDE "), lines.size())
      << Join(lines, "\n");
}

TEST(LateAttach, AStoreSlowToAttachIsLateOnceThenServedAndForgottenOnceQuick) {
  ThreeStores stores;
  ReplicationFixture& fx = stores.fx;
  // Every attach of B takes at least three slowed round trips (3 s), well past the others'
  // grace (they attach at once, even under a loaded machine's pace): late the first time.
  stores.link.SlowStart(3, std::chrono::milliseconds(500));

  Lines lines = fx.RunCycle(50);
  EXPECT_LT(First(lines, "-- ATENÇÃO -- BANCO B NÃO RESPONDEU À CONEXÃO EM "), lines.size())
      << Join(lines, "\n");
  EXPECT_EQ(First(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE"), lines.size())
      << Join(lines, "\n");
  EXPECT_EQ(Ids(fx.node(0)), "1,201");
  EXPECT_FALSE(LerForaDaRede(ProgramFile(kArquivoForaDaRede)).contains(2));
  TConexoesLentas lentas = LerConexoesLentas(ProgramFile(kArquivoConexoesLentas));
  ASSERT_TRUE(lentas.contains(2));
  EXPECT_GE(lentas.at(2), std::chrono::milliseconds(3000));
  EXPECT_FALSE(lentas.contains(1));

  // Its own patience covers it: served, with everything that waited for it.
  lines = fx.RunCycle(50);
  EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("-- ATENÇÃO --", 0) == 0;
  })) << Join(lines, "\n");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Ids(fx.node(i)), "1,101,201") << i;
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");

  // Quick again: no longer remembered as slow.
  stores.link.SlowStart(0, std::chrono::milliseconds(0));
  fx.RunCycle(50);
  EXPECT_FALSE(LerConexoesLentas(ProgramFile(kArquivoConexoesLentas)).contains(2));
}

// B attaches, then its link freezes on the cycle's first question to it. Under the default
// response time-out (600 s) the others are served as if B were late, and the cycle's end cuts
// the question instead of waiting it out; B's changes wait where they are, and it gets no
// back-off: its attach succeeded. Once its link is back, the next cycle serves it whole.
TEST(LateAttach, AStoreFrozenOnItsFirstQuestionIsLeftOutAndCutAtTheCycleEnd) {
  ThreeStores stores;
  ReplicationFixture& fx = stores.fx;
  TTipsConexao b = fx.node(1);
  b.Port = std::to_string(stores.link.port());
  const long long before = stores.link.round_trips();
  { ASSERT_TRUE(TModelConexao(b).ConnectionStatus()); }
  stores.link.SilentAfter(static_cast<int>(stores.link.round_trips() - before));

  const auto start = std::chrono::steady_clock::now();
  Lines lines = fx.RunCycle(50);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  const std::string all = Join(lines, "\n");
  EXPECT_LT(First(lines, "-- ATENÇÃO -- BANCO B NÃO RESPONDEU À CONEXÃO EM "), lines.size())
      << all;
  EXPECT_EQ(First(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE"), lines.size()) << all;
  ExpectOthersServedWithoutB(stores);
  EXPECT_FALSE(LerForaDaRede(ProgramFile(kArquivoForaDaRede)).contains(2));

  stores.link.SilentAfter(-1);
  fx.RunCycle(50);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Ids(fx.node(i)), "1,101,201") << i;
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

// A cycle process waiting at its end for a late attach (bounded by the default connect time-out,
// 10 s) ends within seconds of SIGTERM, naming the attach it abandoned, the others served. It
// exits as a stopped cycle does, and the store, of which nothing was learnt, gets no back-off.
TEST(LateAttach, SigtermEndsACycleWaitingForALateAttach) {
  ThreeStores stores;
  const ReplicationFixture& fx = stores.fx;
  stores.link.Stall(true);
  test::WriteCliSettings(fx.folder(), fx.replicator());

  test::CliProcess p(fx.folder(), {"--home", fx.folder(), "cycle"});
  const auto started = std::chrono::steady_clock::now();
  // Bounded by the attach's connect time-out: the line comes before it, or never.
  while (p.StdOut().find("NÃO RESPONDEU À CONEXÃO") == std::string::npos &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(p.StdOut().find("-- ATENÇÃO -- BANCO B NÃO RESPONDEU À CONEXÃO"), std::string::npos)
      << p.StdOut() << p.StdErr();
  const auto signalled = std::chrono::steady_clock::now();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 1) << p.StdOut() << p.StdErr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(6));
  TTipsConexao b = fx.node(1);
  b.Port = std::to_string(stores.link.port());
  EXPECT_NE(p.StdOut().find("cycle abandoned while waiting on " +
                            FbConnection::ConnectionString(b) + " for "),
            std::string::npos)
      << p.StdOut();
  EXPECT_NE(p.StdOut().find("ERROR: BANCO B ESTÁ FORA DA REDE | MOTIVO: "), std::string::npos)
      << p.StdOut();
  EXPECT_TRUE(LerForaDaRede(fx.folder() + "/" + kArquivoForaDaRede).empty());
  EXPECT_EQ(Ids(fx.node(0)), "1,201");
  EXPECT_FALSE(std::filesystem::exists(fx.folder() + "/ThreadSafe.tsf"));
}

}  // namespace
}  // namespace replicador
