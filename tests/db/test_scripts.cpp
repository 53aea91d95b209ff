#include <gtest/gtest.h>

#include <algorithm>

#include "model/model_conexao.h"
#include "model/model_scripts.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// A sender and a receiver whose scripts insert their own name into RUNS.
class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.AddNode({"ORIGEM", 1, 1, true, false});
    destino_ = fx_.AddNode({"DESTINO", 2, 2, false, true});
    test::RunSql(destino_, "CREATE TABLE RUNS (NAME VARCHAR(20))");
    hour_ = std::stoi(test::QueryScalar(
        fx_.replicator(), "SELECT EXTRACT(HOUR FROM CURRENT_TIMESTAMP) FROM RDB$DATABASE"));
  }

  // DATA and HORA are SQL expressions evaluated by the replicator's server.
  void AddScript(const std::string& name, const std::string& data, const std::string& hora,
                 const std::string& script, int status = 1, int receiver = 2) {
    test::RunSql(fx_.replicator(),
                 "INSERT INTO SCRIPTS (DESCRICAO, IDRECEIVER, SCRIPT, STATUS, DATA, HORA) VALUES "
                 "('" +
                     name + "', " + std::to_string(receiver) + ", '" + script + "', " +
                     std::to_string(status) + ", " + data + ", " + hora + ")");
  }
  void AddRunScript(const std::string& name, const std::string& data, const std::string& hora,
                    int status = 1, int receiver = 2) {
    AddScript(name, data, hora, "INSERT INTO RUNS VALUES (''" + name + "'');", status, receiver);
  }
  static std::string Hour(int hour) { return "CAST('" + std::to_string(hour) + ":30:00' AS TIME)"; }

  Lines Pass() {
    Lines lines;
    TReplicadorModelScripts::New(TModelConexao::New(fx_.replicator()), TModelConexao::New(destino_))
        ->Log([&](const std::string& line) { lines.push_back(line); })
        .Executar();
    return lines;
  }
  int Runs(const std::string& name) {
    return std::stoi(
        test::QueryScalar(destino_, "SELECT COUNT(*) FROM RUNS WHERE NAME = '" + name + "'"));
  }
  // Moves the recorded runs of a script back by Hours, as if they had happened then.
  void AgeRuns(const std::string& name, int hours) {
    test::RunSql(fx_.replicator(),
                 "UPDATE LOG_SCRIPT SET DATAHORAEXEC = DATEADD(-" + std::to_string(hours) +
                     " HOUR TO DATAHORAEXEC) WHERE SCRIPT IN (SELECT GUUID FROM SCRIPTS WHERE "
                     "DESCRICAO = '" +
                     name + "')");
  }

  ReplicationFixture fx_;
  TTipsConexao destino_;
  int hour_ = 0;
};

TEST_F(ScriptsTest, EachPartOfTheSelectionRunsOncePerWindow) {
  AddRunScript("A", "NULL", "NULL");                // no date, no hour: every pass
  AddRunScript("BD", "CURRENT_DATE", Hour(hour_));  // today, this hour
  AddRunScript("C", "NULL", Hour(23));              // every day up to 23:59
  AddRunScript("OUTRO_DIA", "CURRENT_DATE + 1", Hour(23));
  AddRunScript("SEM_HORA", "CURRENT_DATE", "NULL");
  AddRunScript("INATIVO", "NULL", "NULL", 0);
  AddRunScript("OUTRO_BANCO", "NULL", "NULL", 1, 99);
  if (hour_ > 0) AddRunScript("PASSOU", "NULL", Hour(hour_ - 1));

  const Lines first = Pass();
  EXPECT_EQ(first.size(), 3u);
  EXPECT_NE(std::find(first.begin(), first.end(), "EXECUTANDO O SCRIPT (C) NO BANCO DESTINO"),
            first.end());
  Pass();
  EXPECT_EQ(Runs("A"), 2);
  EXPECT_EQ(Runs("BD"), 1);
  EXPECT_EQ(Runs("C"), 1);
  for (const char* never : {"OUTRO_DIA", "SEM_HORA", "INATIVO", "OUTRO_BANCO", "PASSOU"})
    EXPECT_EQ(Runs(never), 0) << never;

  if (hour_ > 0) {
    // Runs of an earlier hour today: the dated script is due again in this hour (D), as is
    // the undated one (C). A run yesterday leaves both due as well.
    AgeRuns("BD", 1);
    AgeRuns("C", 24);
    Pass();
    EXPECT_EQ(Runs("BD"), 2);
    EXPECT_EQ(Runs("C"), 2);
  }
  // Every run is recorded with the statement's own text.
  EXPECT_EQ(test::QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM LOG_SCRIPT"),
            hour_ > 0 ? "7" : "4");
  EXPECT_NE(fx_.LogText().find("INSERT INTO LOG_SCRIPT (SCRIPT) VALUES ( '"), std::string::npos);
}

TEST_F(ScriptsTest, MissingScriptTablesEndThePassQuietly) {
  test::RunSql(fx_.replicator(), "DROP TABLE LOG_SCRIPT");
  AddRunScript("A", "NULL", "NULL");
  EXPECT_TRUE(Pass().empty());
  EXPECT_EQ(Runs("A"), 0);
}

// End to end: the cycle runs the receiver's due script before its batch; a failing middle
// statement is logged, shown as an ERROR line and mailed, the others run, and the run is
// recorded once for its window.
TEST_F(ScriptsTest, CycleRunsTheScriptsStatementsPastAFailingOne) {
  AddScript("MEIO", "NULL", Hour(23),
            "INSERT INTO RUNS VALUES (''1'');\n"
            "INSERT INTO NAO_EXISTE VALUES (2);\n"
            "SET TERM ^ ;\n"
            "CREATE PROCEDURE P3 AS BEGIN INSERT INTO RUNS VALUES (''3;''); END^\n"
            "SET TERM ; ^\n"
            "EXECUTE PROCEDURE P3;");
  Lines mails;
  const Lines lines = fx_.RunCycle(50, false, &mails);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "EXECUTANDO O SCRIPT (MEIO) NO BANCO DESTINO"),
            lines.end());
  const std::string failure =
      "ERROR: SCRIPT (MEIO) NO BANCO DESTINO | INSERT INTO NAO_EXISTE VALUES (2) | ";
  const auto error = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(failure);
  });
  ASSERT_NE(error, lines.end()) << testing::PrintToString(lines);
  EXPECT_NE(error->find("NAO_EXISTE", failure.size()), std::string::npos) << *error;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.starts_with("ERROR"); }),
            1);
  // The mail carries the line's text after "Erro: ", as the pairs' failures do.
  EXPECT_EQ(mails, (Lines{"Erro: " + error->substr(7)}));
  EXPECT_EQ(test::QueryScalar(destino_, "SELECT LIST(NAME, '|') FROM RUNS"), "1|3;");
  EXPECT_EQ(test::QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM LOG_SCRIPT"), "1");
  const std::string log = fx_.LogText();
  EXPECT_NE(log.find("ERRO NO SCRIPT"), std::string::npos);
  EXPECT_NE(log.find("NAO_EXISTE"), std::string::npos);

  fx_.RunCycle(50);
  EXPECT_EQ(test::QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM LOG_SCRIPT"), "1");
}

}  // namespace
}  // namespace replicador
