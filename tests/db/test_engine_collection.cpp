#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

bool Has(const Lines& lines, const std::string& start) {
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) return true;
  return false;
}

// Three stores send to the head office, and their batches share the cache's transaction. The
// cache refuses the last row of one store's batch (a trigger of the test's own), whose first
// rows went in by earlier requests: that store's whole batch is taken back and waits on it,
// whether it was copied first (alone in the transaction) or after another store's (behind a
// savepoint), and the next store's batch still goes in; once the cache takes it, it arrives.
TEST(EngineCollection, ABatchTheCacheRefusesHoldsBackOnlyItsSender) {
  for (const int refused : {1, 2}) {
    SCOPED_TRACE(refused);
    ReplicationFixture fx;
    const char* const stores[] = {"Loja A", "Loja B", "Loja C"};
    for (int id = 1; id <= 3; ++id) fx.AddNode({stores[id - 1], id, id, true, false});
    fx.AddNode({"Matriz", 4, 4, false, true});
    fx.CreateTable("CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))",
                   "ITENS", {"ID"});
    // Store id's items are id * 10000 + 1 to id * 10000 + 1500: more than one request's rows.
    for (int id = 1; id <= 3; ++id)
      test::RunSql(fx.node(static_cast<size_t>(id - 1)),
                   "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 1500) DO BEGIN "
                   "INSERT INTO ITENS VALUES (" +
                       std::to_string(id * 10000) + " + :I, 'x'); I = I + 1; END END");
    test::RunSql(fx.replicator(), "CREATE EXCEPTION E_RECUSA 'cache recusou'");
    test::RunSql(fx.replicator(),
                 "CREATE TRIGGER RECUSA FOR REPLICACAO BEFORE INSERT AS BEGIN IF (NEW.IDBANCO = " +
                     std::to_string(refused) + " AND NEW.REGISTROS = 'ID = ''" +
                     std::to_string(refused * 10000 + 1500) + "''') THEN EXCEPTION E_RECUSA; END");

    Lines lines = fx.RunCycle(5000);
    EXPECT_TRUE(Has(lines, "ERROR: " + std::string(refused == 1 ? "LOJA A" : "LOJA B")))
        << ::testing::PrintToString(lines);
    const TTipsConexao& matriz = fx.node(3);
    const std::string por_loja =
        "SELECT LIST(N, ',') FROM (SELECT (ID / 10000) || ':' || COUNT(*) AS N FROM ITENS "
        "GROUP BY ID / 10000 ORDER BY ID / 10000)";
    EXPECT_EQ(test::QueryScalar(matriz, por_loja),
              refused == 1 ? "2:1500,3:1500" : "1:1500,3:1500");
    for (int id = 1; id <= 3; ++id)
      EXPECT_EQ(test::QueryScalar(fx.node(static_cast<size_t>(id - 1)),
                                  "SELECT COUNT(*) FROM REPLICACAO"),
                id == refused ? "1500" : "0")
          << id;

    test::RunSql(fx.replicator(), "DROP TRIGGER RECUSA");
    lines = fx.RunCycle(5000);
    EXPECT_FALSE(Has(lines, "ERROR")) << ::testing::PrintToString(lines);
    EXPECT_EQ(test::QueryScalar(matriz, por_loja), "1:1500,2:1500,3:1500");
    EXPECT_EQ(test::QueryScalar(fx.node(static_cast<size_t>(refused - 1)),
                                "SELECT COUNT(*) FROM REPLICACAO"),
              "0");
  }
}

}  // namespace
}  // namespace replicador
