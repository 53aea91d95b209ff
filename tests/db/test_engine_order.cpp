#include <gtest/gtest.h>

#include <filesystem>

#include "common/program_folder.h"
#include "controller/controller_replicacao_avisos.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

std::string Rows(const TTipsConexao& db) {
  return test::QueryScalar(
      db, "SELECT LIST(ID || ':' || NOME, ' ') FROM (SELECT ID, NOME FROM T ORDER BY ID)");
}

bool HasError(const Lines& lines) {
  for (const std::string& line : lines)
    if (line.rfind("ERROR", 0) == 0) return true;
  return false;
}

// Changes of one key reach the receivers in the order they were made, also when they share
// one request (one CURRENT_TIMESTAMP) and when they are split over two cycles.
struct OrderCase {
  const char* name;
  std::vector<std::string> steps;  // each step: statements of one request
};

class EngineOrder : public ::testing::TestWithParam<std::tuple<OrderCase, bool>> {};

TEST_P(EngineOrder, ReceiversEndEqualToTheSender) {
  const auto& [order, split] = GetParam();
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.AddNode({"Deposito", 3, 3, false, true});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  for (size_t n = 0; n < fx.node_count(); ++n)
    test::RunSql(fx.node(n), "INSERT INTO T VALUES (1, 'um')");
  test::RunSql(fx.node(0), "DELETE FROM REPLICACAO");

  std::string block;
  for (size_t s = 0; s < order.steps.size(); ++s) {
    block += order.steps[s];
    if (split && s + 1 < order.steps.size()) {
      test::RunSql(fx.node(0), "EXECUTE BLOCK AS BEGIN " + block + " END");
      block.clear();
      const Lines lines = fx.RunCycle(50);
      EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
    }
  }
  test::RunSql(fx.node(0), "EXECUTE BLOCK AS BEGIN " + block + " END");
  const Lines lines = fx.RunCycle(50);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(Rows(fx.node(1)), Rows(fx.node(0)));
  EXPECT_EQ(Rows(fx.node(2)), Rows(fx.node(0)));
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineOrder,
    ::testing::Combine(
        ::testing::Values(
            OrderCase{"DeleteInsert",
                      {"DELETE FROM T WHERE ID = 1;", "INSERT INTO T VALUES (1, 'novo');"}},
            OrderCase{"InsertDelete",
                      {"INSERT INTO T VALUES (2, 'dois');", "DELETE FROM T WHERE ID = 2;"}},
            OrderCase{"KeyAtoBtoA",
                      {"UPDATE T SET ID = 5 WHERE ID = 1;", "UPDATE T SET ID = 1 WHERE ID = 5;"}},
            OrderCase{"InsertUpdateDelete",
                      {"INSERT INTO T VALUES (3, 'tres');",
                       "UPDATE T SET NOME = 'três' WHERE ID = 3;", "DELETE FROM T WHERE ID = 3;"}}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "SplitOverCycles" : "InOneRequest");
    });

// A table that fails on one receiver stops only that table for that receiver: the other
// table and the other receiver are served, deletes and cleanup run, the failing rows stay
// cached, and the same failure is mailed once across cycles until it has cleared.
TEST(EngineIsolation, AFailingTableStopsOnlyItsPairAndTable) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.AddNode({"Deposito", 3, 3, false, true});
  fx.CreateTable("CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)", "A", {"ID"});
  fx.CreateTable("CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)", "B", {"ID"});
  test::RunSql(fx.node(1), "ALTER TABLE A ADD CONSTRAINT CK_V CHECK (V < 100)");
  test::RunSql(fx.node(0), "INSERT INTO A VALUES (1, 500)");
  test::RunSql(fx.node(0), "INSERT INTO B VALUES (1, 1)");

  Lines mails;
  for (int cycle = 0; cycle < 2; ++cycle) {
    const Lines lines = fx.RunCycle(50, false, &mails);
    size_t errors = 0;
    for (const std::string& line : lines) {
      if (line.rfind("ERROR: ", 0) != 0) continue;
      ++errors;
      EXPECT_EQ(line.rfind("ERROR: Matriz -> Loja | TABELA: A | CHAVE: ID = '1' | ", 0), 0u)
          << line;
      EXPECT_NE(line.find("CK_V"), std::string::npos) << line;
    }
    EXPECT_EQ(errors, 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.at(lines.size() - 2), "FINALIZADO CICLO DE REPLICAÇÃO");
  }
  EXPECT_EQ(mails.size(), 1u) << ::testing::PrintToString(mails);
  EXPECT_EQ(test::QueryScalar(fx.node(2), "SELECT V FROM A"), "500");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT V FROM B"), "1");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM A"), "0");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT LIST(IDRECEIVER || TABELA) FROM REPLICACAO"),
            "2A");

  // Cleared: the row arrives and the memory of the mail is gone, so a new failure mails.
  test::RunSql(fx.node(1), "ALTER TABLE A DROP CONSTRAINT CK_V");
  EXPECT_FALSE(HasError(fx.RunCycle(50, false, &mails)));
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT V FROM A"), "500");
  test::RunSql(fx.node(1), "ALTER TABLE A ADD CONSTRAINT CK_V CHECK (V < 100)");
  test::RunSql(fx.node(0), "UPDATE A SET V = 700");
  fx.RunCycle(50, false, &mails);
  EXPECT_EQ(mails.size(), 2u);
}

}  // namespace
}  // namespace replicador
