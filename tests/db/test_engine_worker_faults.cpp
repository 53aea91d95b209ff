#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault_before.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using Lines = std::vector<std::string>;

int64_t Count(const TTipsConexao& db, const std::string& sql) {
  TModelConexao connection(db);
  return connection.Query(0).OpenSQL(sql).Field(0).AsInteger();
}

bool Mentions(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != line.npos; });
}

std::string Rows(int first, int loja) {
  return "execute block as declare i integer = 0; begin while (i < 100) do begin insert into "
         "VENDAS values (" +
         std::to_string(first) + " + :i, " + std::to_string(loja) + "); i = i + 1; end end";
}

// A head office that takes the sales of two stores, so that two threads run the pairs.
struct TwoStores {
  TwoStores() {
    matriz = fx.AddNode({"MATRIZ", 1, 1, true, true});
    loja1 = fx.AddNode({"LOJA 1", 2, 2, true, true});
    loja2 = fx.AddNode({"LOJA 2", 3, 3, true, true});
    fx.CreateTable("create table VENDAS (ID integer not null primary key, LOJA integer)", "VENDAS",
                   {"ID"});
  }
  test::ReplicationFixture fx;
  TTipsConexao matriz, loja1, loja2;
};

// The attachment of a thread of its own to the replicator database drops while it writes a
// pair: the thread attaches again and runs the pair anew, and the cycle is no abandoned one.
TEST(EngineWorkerFaults, AThreadsOwnReplicatorAttachmentDroppingLosesNoPair) {
  TwoStores star;
  test::RunSql(star.loja1, Rows(1, 1));
  test::RunSql(star.loja2, Rows(1001, 2));
  // Every replicator attachment of the cycle but its own register's (the first one made).
  const std::string kill =
      "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION and "
      "MON$REMOTE_PROCESS containing '" +
      std::string(test::ReplicationFixture::kApplicationName) +
      "' and MON$ATTACHMENT_ID > (select min(MON$ATTACHMENT_ID) from MON$ATTACHMENTS where "
      "MON$REMOTE_PROCESS containing '" +
      test::ReplicationFixture::kApplicationName + "')";
  // The first write of a pair: the other thread then still has its own write ahead.
  test::FaultBefore fault(
      [](const std::string& text) { return text.starts_with("UPDATE OR INSERT INTO"); },
      [&] { test::RunSql(star.fx.replicator(), kill); });
  const Lines lines = star.fx.RunCycle(1000);
  EXPECT_TRUE(fault.fired());
  EXPECT_FALSE(Mentions(lines, "Ciclo Abortado")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(Mentions(lines, "ERROR:")) << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(star.matriz, "select count(*) from VENDAS"), 200);
  EXPECT_EQ(Count(star.fx.replicator(), "select count(*) from REPLICACAO"), 0);
}

// The head office's catalogue goes to two stores at once: the second pair needs an attachment
// of its own to the head office, which the head office's link refuses by then. The head office
// answers the cycle's own connection, so it is no database off the network: the pair waits for
// that connection and both stores get the catalogue.
TEST(EngineWorkerFaults, AnExtraAttachmentRefusedDoesNotTakeAReachableDatabaseForLost) {
  TwoStores star;
  const test::TestServer& server = test::TestServer::Get();
  test::TcpProxy link(server.host, std::stoi(server.port));
  test::RunSql(star.fx.replicator(),
               "update BANCOS set PORT = " + std::to_string(link.port()) + " where ID = 1");
  test::RunSql(star.matriz, Rows(1, 0));
  // Once the register is attached, the collection's first statement.
  test::FaultBefore fault(
      [](const std::string& text) { return text == "SELECT COUNT(*) AS TOTAL FROM REPLICACAO"; },
      [&] { link.Refuse(true); });
  const Lines lines = star.fx.RunCycle(1000);
  EXPECT_TRUE(fault.fired());
  EXPECT_FALSE(Mentions(lines, "FORA DA REDE")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(Mentions(lines, "ERROR:"));
  EXPECT_EQ(Count(star.loja1, "select count(*) from VENDAS"), 100);
  EXPECT_EQ(Count(star.loja2, "select count(*) from VENDAS"), 100);
}

}  // namespace
}  // namespace replicador
