/*
 * Checks that removing the replication structure takes away what was installed but spares the
 * user's own triggers, and that disabling it can be undone. The fixture registers a node, creates
 * its tables and installs the structure, so each test starts with capture active and an empty list
 * of messages. Results are read from the lines the controller reports, from the order files and
 * from Firebird's system tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;
using Rows = std::vector<std::string>;

// One node with capture triggers for three tables, installed by the structure operation.
class RemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.Controller()->createReplicationBank("");
    node_ = fx_.AddNode(1, "LOJA", true, true, "T1,T2,T3");
    for (const char* table : {"T1", "T2", "T3"})
      test::RunSql(node_, std::string("CREATE TABLE ") + table +
                              " (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(10))");
    // The capture triggers are attached to T1, T2 and T3, so the tables have to exist before this
    // call.
    fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
    // The tests check line counts and the first line, so the messages of the installation must not
    // remain.
    fx_.lines.clear();
  }

  std::string Captured() { return test::QueryScalar(node_, "SELECT COUNT(*) FROM REPLICACAO"); }
  // Gives one "NAME:flag" per trigger in name order, where flag 0 means active and 1 inactive.
  // TRIM removes the blanks that pad the system table's name column.
  Rows Triggers(const std::string& condition) {
    return StructureFixture::Column(
        node_,
        "SELECT TRIM(RDB$TRIGGER_NAME) || ':' || RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS "
        "WHERE " +
            condition + " ORDER BY 1");
  }

  StructureFixture fx_;
  TTipsConexao node_;
};

TEST_F(RemovalTest, RemovalReportsEveryObjectInOrder) {
  {
    auto controller = fx_.Controller();
    controller->createReplicationList();
    controller->createBranchGenerator(100);
  }
  // Without this check, the later one that the file is gone would also pass if it had never been
  // written.
  ASSERT_TRUE(std::filesystem::exists(ProgramFile("TABLE_INSERT_ORDER.ini")));
  // Triggers of the user's own whose names only look like ours under LIKE's wildcard.
  for (const char* name : {"RPLX_AUDIT", "RPL1AUDIT"})
    test::RunSql(node_,
                 std::string("CREATE TRIGGER ") + name + " FOR T2 AFTER INSERT AS BEGIN END");
  fx_.lines.clear();
  fx_.Controller()->removeReplicationStructure();

  // Three triggers, the table, three generators, the procedure, the function and the closing line
  // make 10. It is an ASSERT because the fixed positions used below would run past a shorter list.
  ASSERT_EQ(fx_.lines.size(), 10u);
  // The groups must come in order, but the order inside a group is left open, so the three lines
  // are sorted before the comparison.
  Rows triggers(fx_.lines.begin(), fx_.lines.begin() + 3);
  std::sort(triggers.begin(), triggers.end());
  EXPECT_EQ(triggers, (Rows{"TRIGGER RPL_0_T1_REG REMOVIDA COM SUCESSO",
                            "TRIGGER RPL_1_T2_REG REMOVIDA COM SUCESSO",
                            "TRIGGER RPL_2_T3_REG REMOVIDA COM SUCESSO"}));
  // The capture table goes before the generators, one of which its own trigger draws on.
  EXPECT_EQ(fx_.lines[3], "TABELA DE REPLICAÇÃO REMOVIDA COM SUCESSO");
  Rows generators(fx_.lines.begin() + 4, fx_.lines.begin() + 7);
  std::sort(generators.begin(), generators.end());
  EXPECT_EQ(generators, (Rows{"GENERATOR GEN_REPLICACAO_FATOR REMOVIDA COM SUCESSO",
                              "GENERATOR GEN_REPLICACAO_ID REMOVIDA COM SUCESSO",
                              "GENERATOR GEN_REPLICACAO_SEQUENCIA REMOVIDA COM SUCESSO"}));
  EXPECT_EQ(Rows(fx_.lines.begin() + 7, fx_.lines.end()),
            (Rows{"PROCEDURE GET_HEX_UUID REMOVIDA COM SUCESSO",
                  "FUNCTION RPL_TEXTO_APROXIMADO REMOVIDA COM SUCESSO",
                  "ESTRUTURA DE REPLICAÇÃO REMOVIDA COM SUCESSO"}));
  EXPECT_FALSE(std::filesystem::exists(ProgramFile("TABLE_INSERT_ORDER.ini")));
  EXPECT_FALSE(std::filesystem::exists(ProgramFile("TABLE_DELETE_ORDER.ini")));
  // Both user triggers survive and are still active. The capture table's own triggers get no line
  // in the report, because Firebird drops them together with their table.
  EXPECT_EQ(Triggers("RDB$SYSTEM_FLAG = 0"), (Rows{"RPL1AUDIT:0", "RPLX_AUDIT:0"}));
  test::RunSql(node_, "INSERT INTO T1 VALUES (1, 'x')");  // nothing left to capture

  // Again: nothing to drop but the missing procedure, which is reported.
  fx_.lines.clear();
  fx_.Controller()->removeReplicationStructure();
  ASSERT_EQ(fx_.lines.size(), 2u);
  // rfind with position 0 tests for a prefix; of the rest of the message only the procedure's name
  // is checked.
  EXPECT_EQ(fx_.lines[0].rfind("ERROR: ", 0), 0u) << fx_.lines[0];
  EXPECT_NE(fx_.lines[0].find("GET_HEX_UUID"), std::string::npos) << fx_.lines[0];
  EXPECT_EQ(fx_.lines[1], "ESTRUTURA DE REPLICAÇÃO REMOVIDA COM SUCESSO");
}

TEST_F(RemovalTest, DisablingStopsCaptureAndEnablingRestoresIt) {
  // This snapshot is what the triggers must look like again once the structure is enabled.
  const Rows before = Triggers("RDB$SYSTEM_FLAG = 0");
  fx_.Controller()->disableReplicationStructure(StructureFixture::kApplication, "");
  EXPECT_EQ(fx_.lines.front(), "AGUARDE... DESABILITANDO ESTRUTURA DE REPLICAÇÃO");
  EXPECT_EQ(fx_.lines.back(), "ESTRUTURA DE REPLICAÇÃO DESABILITADA");
  // The same triggers, switched off; REPLICACAO_RPLI0 (identifiers) stays on.
  EXPECT_EQ(Triggers("RDB$SYSTEM_FLAG = 0"),
            (Rows{"REPLICACAO_BI0:1", "REPLICACAO_RPLI0:0", "RPL_0_T1_REG:1", "RPL_1_T2_REG:1",
                  "RPL_2_T3_REG:1"}));
  // Three table triggers and two on REPLICACAO make five; an empty snapshot would make the final
  // comparison worthless.
  ASSERT_EQ(before.size(), 5u);
  // The insert itself must succeed while the structure is disabled; it just leaves no row in
  // REPLICACAO.
  test::RunSql(node_, "INSERT INTO T1 VALUES (1, 'x')");
  EXPECT_EQ(Captured(), "0");

  fx_.lines.clear();
  fx_.Controller()->enableReplicationStructure(StructureFixture::kApplication, "");
  EXPECT_EQ(fx_.lines.back(), "ESTRUTURA DE REPLICAÇÃO HABILITADA");
  EXPECT_EQ(Triggers("RDB$SYSTEM_FLAG = 0"), before);
  // The row was inserted while capture was off, so this update is the only change recorded: action
  // U followed by the key text ID = '1'.
  test::RunSql(node_, "UPDATE T1 SET V = 'y'");
  EXPECT_EQ(test::QueryScalar(node_, "SELECT ACAO || ' ' || REGISTROS FROM REPLICACAO"),
            "U ID = '1'");
}

}  // namespace
}  // namespace replicador
