// A store whose link goes silent: tried once, then left alone for its wait (no attach at all),
// tried again once the wait is over and served with everything that waited for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/bancos_fora_da_rede.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

bool Starts(const Lines& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST(DarkStore, SkippedWhileWaitingTriedAfterAndServedWithNothingLost) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  const test::TestServer& server = test::TestServer::Get();
  test::TcpProxy link(server.host, std::stoi(server.port));
  test::RunSql(fx.replicator(),
               "UPDATE BANCOS SET PORT = '" + std::to_string(link.port()) + "' WHERE ID = 2");
  // Short waits keep the test short: a silent link costs the connect time-out, every step of the
  // back-off is 10 s.
  fx.ConnectTimeout(2);
  fx.OfflineRetry(10);

  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1)");
  test::RunSql(fx.node(1), "INSERT INTO T VALUES (101)");
  link.Stall(true);  // accepts, never answers
  Lines lines = fx.RunCycle(50);
  const int tried = link.accepted();
  EXPECT_GE(tried, 1);
  EXPECT_TRUE(Starts(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE")) << Join(lines, "\n");
  EXPECT_TRUE(Starts(lines, "MOTIVO: sem resposta do servidor em 2 s")) << Join(lines, "\n");
  EXPECT_TRUE(Starts(lines, "FORA DA REDE DESDE ")) << Join(lines, "\n");
  const TBancosForaDaRede fora = LerForaDaRede(ProgramFile(kArquivoForaDaRede));
  ASSERT_TRUE(fora.contains(2));
  EXPECT_FALSE(fora.contains(1));

  // Within the wait: no attach is attempted, one line says so; A's change waits in the cache.
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (2)");
  lines = fx.RunCycle(50);
  EXPECT_EQ(link.accepted(), tried);
  EXPECT_TRUE(Starts(lines, "-- ATENÇÃO -- BANCO B ESTÁ FORA DA REDE DESDE ")) << Join(lines, "\n");
  EXPECT_FALSE(Starts(lines, "MOTIVO:")) << Join(lines, "\n");
  EXPECT_TRUE(Starts(lines, "FINALIZADO CICLO DE REPLICAÇÃO")) << Join(lines, "\n");
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO WHERE IDRECEIVER = 2"),
      "2");

  // Back, and the wait over: tried, served, and its record cleared.
  link.Stall(false);
  const std::time_t next = ProximaTentativa(fora.at(2), 10);
  while (std::time(nullptr) < next) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  lines = fx.RunCycle(50);
  EXPECT_GT(link.accepted(), tried);
  EXPECT_FALSE(Starts(lines, "-- ATENÇÃO --")) << Join(lines, "\n");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT LIST(ID) FROM (SELECT ID FROM T ORDER BY ID)"),
            "1,2,101");
  EXPECT_EQ(test::QueryScalar(fx.node(0), "SELECT LIST(ID) FROM (SELECT ID FROM T ORDER BY ID)"),
            "1,2,101");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_TRUE(LerForaDaRede(ProgramFile(kArquivoForaDaRede)).empty());
}

}  // namespace
}  // namespace replicador
