#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

#include "net_peers.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// One kind of conflicting edit of one key: what A (priority 1) and B (priority 2) do to it
// between two cycles, A first, and what every database ends with when A wins and when B
// wins ("" for no row), with the losing side's row as recorded.
struct ConflictCase {
  const char* name;
  int id;
  std::string a_action, b_action;  // the latest change of each side
  std::vector<std::string> a, b;
  std::string a_wins, b_wins;                      // final V, or "" for no row
  std::string lost_when_a_wins, lost_when_b_wins;  // recorded losing row, "" for none
};

const std::vector<ConflictCase>& Cases() {
  static const std::vector<ConflictCase> cases = {
      {"UpdateUpdate",
       1,
       "U",
       "U",
       {"UPDATE T SET V = 'a' WHERE ID = 1"},
       {"UPDATE T SET V = 'b' WHERE ID = 1"},
       "a",
       "b",
       "ID = '1'\nV = 'b'",
       "ID = '1'\nV = 'a'"},
      {"DeleteUpdate",
       2,
       "D",
       "U",
       {"DELETE FROM T WHERE ID = 2"},
       {"UPDATE T SET V = 'b' WHERE ID = 2"},
       "",
       "b",
       "ID = '2'\nV = 'b'",
       ""},
      {"UpdateDelete",
       4,
       "U",
       "D",
       {"UPDATE T SET V = 'a' WHERE ID = 4"},
       {"DELETE FROM T WHERE ID = 4"},
       "a",
       "",
       "",
       "ID = '4'\nV = 'a'"},
      {"InsertInsert",
       3,
       "I",
       "I",
       {"INSERT INTO T VALUES (3, 'a')"},
       {"INSERT INTO T VALUES (3, 'b')"},
       "a",
       "b",
       "ID = '3'\nV = 'b'",
       "ID = '3'\nV = 'a'"},
      {"TwiceAgainstOnce",
       5,
       "U",
       "U",
       {"UPDATE T SET V = 'a1' WHERE ID = 5", "UPDATE T SET V = 'a2' WHERE ID = 5"},
       {"UPDATE T SET V = 'b' WHERE ID = 5"},
       "a2",
       "b",
       "ID = '5'\nV = 'b'",
       "ID = '5'\nV = 'a2'"},
  };
  return cases;
}

std::string Row(const TTipsConexao& db, int id) {
  return test::QueryScalar(db, "SELECT V FROM T WHERE ID = " + std::to_string(id));
}

bool HasError(const Lines& lines) {
  for (const std::string& line : lines)
    if (line.rfind("ERROR", 0) == 0) return true;
  return false;
}

// rule, databases, sequential mode
using Setting = std::tuple<TRegraConflito, int, bool>;

class EngineConflicts : public ::testing::TestWithParam<Setting> {};

// Every kind at once, A's edits first and B's later: by priority A wins, by the later
// capture B wins; every database ends with the winner's row, each conflict is recorded once
// with the loser's row as it stood, reported in a line and in one mail, and is no failure.
TEST_P(EngineConflicts, EveryDatabaseEndsWithTheWinnersRowAndTheLosersIsKept) {
  const auto [rule, databases, sequential] = GetParam();
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1, true, true, "T"});
  fx.AddNode({"B", 2, 2, true, true, "T"});
  if (databases == 3) fx.AddNode({"C", 3, 3, true, true, "T"});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))", "T", {"ID"});
  fx.ConflictRule(rule);
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'x')");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (2, 'x')");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (4, 'x')");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (5, 'x')");
  ASSERT_FALSE(HasError(fx.RunCycle(100, sequential)));
  for (size_t n = 1; n < fx.node_count(); ++n) ASSERT_EQ(Row(fx.node(n), 5), "x");

  for (const ConflictCase& c : Cases())
    for (const std::string& sql : c.a) test::RunSql(fx.node(0), sql);
  // The later capture must read later on the server's clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const ConflictCase& c : Cases())
    for (const std::string& sql : c.b) test::RunSql(fx.node(1), sql);

  Lines mails;
  Lines conflicts;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const Lines lines = fx.RunCycle(100, sequential, &mails);
    EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
    for (const std::string& line : lines)
      if (line.rfind("CONFLITO: ", 0) == 0) conflicts.push_back(line);
  }
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");

  const bool a_wins = rule == TRegraConflito::Prioridade;
  const std::string winner = a_wins ? "A sobre B" : "B sobre A";
  ASSERT_EQ(conflicts.size(), Cases().size()) << ::testing::PrintToString(conflicts);
  ASSERT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
  for (const ConflictCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string key = "ID = '" + std::to_string(c.id) + "'";
    const std::string where = " WHERE REGISTROS = 'ID = ''" + std::to_string(c.id) + "'''";
    const std::string line = "CONFLITO: T | " + key + " | " + winner;
    EXPECT_NE(std::find(conflicts.begin(), conflicts.end(), line), conflicts.end());
    EXPECT_NE(mails[0].find(line), std::string::npos) << mails[0];
    for (size_t n = 0; n < fx.node_count(); ++n)
      EXPECT_EQ(Row(fx.node(n), c.id), a_wins ? c.a_wins : c.b_wins) << "database " << n;
    EXPECT_EQ(test::QueryScalar(
                  fx.replicator(),
                  "SELECT COUNT(*) || '|' || MIN(IDVENCEDOR) || '|' || MIN(IDPERDEDOR) || '|' || "
                  "MIN(REGRA) || '|' || MIN(ACAOVENCEDOR) || MIN(ACAOPERDEDOR) || '|' || "
                  "IIF(MIN(DATAVENCEDOR) > MIN(DATAPERDEDOR), 'later', 'early') FROM "
                  "REPLICACAO_CONFLITO" +
                      where + " AND TABELA = 'T'"),
              std::string("1|") + (a_wins ? "1|2|PRIORIDADE|" : "2|1|RECENTE|") +
                  (a_wins ? c.a_action + c.b_action : c.b_action + c.a_action) + "|" +
                  (a_wins ? "early" : "later"));
    EXPECT_EQ(test::QueryScalar(fx.replicator(),
                                "SELECT VALORESPERDEDOR FROM REPLICACAO_CONFLITO" + where),
              a_wins ? c.lost_when_a_wins : c.lost_when_b_wins);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, EngineConflicts,
                         ::testing::Combine(::testing::Values(TRegraConflito::Prioridade,
                                                              TRegraConflito::Recente),
                                            ::testing::Values(2, 3), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(NomeDaRegra(std::get<0>(info.param))) + "_" +
                                  std::to_string(std::get<1>(info.param)) + "Databases" +
                                  (std::get<2>(info.param) ? "_Sequential" : "_Batch");
                         });

// The receiver's change may still wait in its own capture table when the sender's arrives
// (collected after it, or beyond the cycle's limit): it is a conflict all the same.
TEST(EngineConflictsInCapture, AChangeNotYetCollectedIsFoundInTheReceiversCaptureTable) {
  for (const TRegraConflito rule : {TRegraConflito::Prioridade, TRegraConflito::Recente}) {
    SCOPED_TRACE(NomeDaRegra(rule));
    ReplicationFixture fx;
    fx.AddNode({"A", 1, 1, true, true, "T"});
    fx.AddNode({"B", 2, 2, true, true, "T"});
    fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))", "T", {"ID"});
    fx.ConflictRule(rule);
    test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'x')");
    test::RunSql(fx.node(0), "INSERT INTO T VALUES (2, 'x')");
    ASSERT_FALSE(HasError(fx.RunCycle(100)));
    test::RunSql(fx.node(0), "UPDATE T SET V = 'a' WHERE ID = 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // At a limit of one row B's first change is collected, its change of key 1 is not.
    test::RunSql(fx.node(1), "UPDATE T SET V = 'b' WHERE ID = 2");
    test::RunSql(fx.node(1), "UPDATE T SET V = 'b' WHERE ID = 1");
    const Lines lines = fx.RunCycle(1);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        rule == TRegraConflito::Prioridade ? "CONFLITO: T | ID = '1' | A sobre B"
                                                           : "CONFLITO: T | ID = '1' | B sobre A"),
              lines.end())
        << ::testing::PrintToString(lines);
    for (int cycle = 0; cycle < 3; ++cycle) fx.RunCycle(100);
    const std::string v = rule == TRegraConflito::Prioridade ? "a" : "b";
    EXPECT_EQ(Row(fx.node(0), 1), v);
    EXPECT_EQ(Row(fx.node(1), 1), v);
    EXPECT_EQ(Row(fx.node(0), 2), "b");
    EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO_CONFLITO"), "1");
  }
}

}  // namespace
}  // namespace replicador

namespace replicador {
namespace {

// Under RECENTE a store's later change of a key beats the head office's: the head office's
// pair into that store withdraws the head office's rows of the key for every store, while its
// pair into the other store, side by side, takes the same rows out once written. Whichever
// delete comes second is no failure, and the nodes agree after the cycle.
TEST(EngineConflictsSideBySide, TwoPairsDeletingTheSameCacheRowsIsNoFailure) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1, true, true, "T"});
  fx.AddNode({"Loja1", 2, 2, true, true, "T"});
  fx.AddNode({"Loja2", 3, 3, true, true, "T"});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))", "T", {"ID"});
  fx.ConflictRule(TRegraConflito::Recente);
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 400) DO BEGIN "
               "INSERT INTO T VALUES (:I, 'x'); I = I + 1; END END");
  ASSERT_FALSE(HasError(fx.RunCycle(10000)));
  const char* const rows = "SELECT LIST(ID || V) FROM (SELECT * FROM T ORDER BY ID)";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string r = std::to_string(round);
    test::RunSql(fx.node(0), "UPDATE T SET V = 'm" + r + "'");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    test::RunSql(fx.node(1), "UPDATE T SET V = 'l" + r + "' WHERE MOD(ID, 2) = 0");
    const Lines lines = fx.RunCycle(10000);
    EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
    EXPECT_EQ(test::QueryScalar(fx.node(2), rows), test::QueryScalar(fx.node(1), rows));
    EXPECT_EQ(test::QueryScalar(fx.node(0), rows), test::QueryScalar(fx.node(1), rows));
  }
}

// A sender's older change still cached (here for a store that cannot be reached) does not let
// its newer change push another database's change of the key out of the cache: X changed the
// key before S did again, and which one stands is the rule's to say (here X's priority), with
// its record.
TEST(EngineConflictsInCache, ANewerChangeDisplacesAnotherDatabasesOnlyThroughTheRule) {
  ReplicationFixture fx;
  fx.AddNode({"X", 1, 1, true, true, "T"});
  fx.AddNode({"S", 2, 2, true, true, "T"});
  fx.AddNode({"A", 3, 3, true, true, "T"});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))", "T", {"ID"});
  fx.RegisterRow({"D", 4, 4}, fx.folder() + "/nowhere.fdb", std::to_string(test::ClosedPort()));
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'x0')");
  fx.RunCycle(100);
  test::RunSql(fx.node(1), "UPDATE T SET V = 's0' WHERE ID = 1");
  fx.RunCycle(100);  // S's change stays cached for D
  test::RunSql(fx.node(0), "UPDATE T SET V = 'x1' WHERE ID = 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  test::RunSql(fx.node(1), "UPDATE T SET V = 's1' WHERE ID = 1");
  for (int cycle = 0; cycle < 3; ++cycle) fx.RunCycle(100);
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(),
                        "SELECT LIST(IDVENCEDOR || '>' || IDPERDEDOR) FROM REPLICACAO_CONFLITO"),
      "1>2");
  for (size_t n = 0; n < fx.node_count(); ++n) EXPECT_EQ(Row(fx.node(n), 1), "x1") << n;
}

}  // namespace
}  // namespace replicador
