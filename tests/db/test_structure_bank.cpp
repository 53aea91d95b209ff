#include <gtest/gtest.h>

#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;

class StructureBankTest : public ::testing::Test {
 protected:
  // Cache rows as "IDBANCO/IDRECEIVER/REGISTROS/ACAO", sorted.
  std::vector<std::string> CacheRows() {
    return StructureFixture::Column(
        fx_.replicator,
        "SELECT IDBANCO || '/' || IDRECEIVER || '/' || REGISTROS || '/' || ACAO FROM REPLICACAO "
        "ORDER BY 1");
  }
  void Cache(int idBanco, int idReceiver, const std::string& key, const std::string& when,
             const std::string& action = "U", const std::string& number = "NULL") {
    test::RunSql(fx_.replicator,
                 "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
                 "DATAINCLUSAO, GUUID, SEQUENCIA) VALUES (" +
                     std::to_string(idBanco) + ", " + std::to_string(idReceiver) + ", " +
                     QuotedStr(key) + ", 'PEDIDO', " + QuotedStr(action) + ", TIMESTAMP " +
                     QuotedStr(when) + ", 'x', " + number + ")");
  }
  void Register(int id, bool receive) {
    test::RunSql(fx_.replicator, "INSERT INTO BANCOS (ID, DESCRICAO, RECEBER) VALUES (" +
                                     std::to_string(id) + ", 'B" + std::to_string(id) + "', " +
                                     (receive ? "1" : "0") + ")");
  }

  StructureFixture fx_;
};

TEST_F(StructureBankTest, EmptyDatabaseGetsEveryObjectOnceAndRerunChangesNothing) {
  const std::vector<std::string> expected = {
      "GENERATORS CRIADAS COM SUCESSO", "TABELAS CRIADAS COM SUCESSO", "INDEX CRIADOS COM SUCESSO",
      "GENERATORS CRIADAS", "ESTRUTURA CRIADA COM SUCESSO"};
  fx_.Controller()->createReplicationBank("");
  EXPECT_EQ(fx_.lines, expected);
  fx_.lines.clear();
  fx_.Controller()->createReplicationBank("");
  EXPECT_EQ(fx_.lines, expected);

  using C = StructureFixture;
  EXPECT_EQ(C::Column(fx_.replicator,
                      "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 0 "
                      "ORDER BY 1"),
            (std::vector<std::string>{"BANCOS", "LOG_SCRIPT", "REPLICACAO", "REPLICACAO_CONFLITO",
                                      "REPLICACAO_REJEITADA", "SCRIPTS"}));
  EXPECT_EQ(C::Column(fx_.replicator,
                      "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 "
                      "ORDER BY 1"),
            (std::vector<std::string>{"GEN_BANCOS_ID", "GEN_REPLICACOES_ID"}));
  EXPECT_EQ(
      C::Column(fx_.replicator,
                "SELECT RDB$INDEX_NAME FROM RDB$INDICES WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1"),
      (std::vector<std::string>{"IX_REPLICACAO_PAR", "IX_REPLICACAO_REGISTROS", "PK_BANCOS",
                                "PK_LOG_SCRIPT", "PK_REPLICACAO", "PK_REPLICACAO_CONFLITO",
                                "PK_REPLICACAO_REJEITADA", "PK_SCRIPTS", "SCRIPTS_IDX1"}));
  EXPECT_EQ(
      C::Column(fx_.replicator,
                "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 "
                "ORDER BY 1"),
      (std::vector<std::string>{"BANCOS_BI", "LOG_SCRIPT_BI0", "REPLICACOES_BI0", "SCRIPTS_BI0"}));
  EXPECT_EQ(C::Column(fx_.replicator,
                      "SELECT RDB$PROCEDURE_NAME FROM RDB$PROCEDURES WHERE RDB$SYSTEM_FLAG = 0"),
            (std::vector<std::string>{"GET_HEX_UUID"}));
  // The register carries the master server's key for each database, once.
  EXPECT_EQ(C::Column(fx_.replicator,
                      "SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = "
                      "'BANCOS' AND RDB$FIELD_NAME STARTING 'COD_'"),
            (std::vector<std::string>{"COD_SERVIDOR_ENTIDADE"}));

  // The server holds the database open for a minute after the last detach, unless the
  // database has a linger of its own, which a rerun keeps.
  EXPECT_EQ(test::QueryScalar(fx_.replicator, "SELECT RDB$LINGER FROM RDB$DATABASE"), "60");
  test::RunSql(fx_.replicator, "ALTER DATABASE SET LINGER TO 5");
  fx_.Controller()->createReplicationBank("");
  EXPECT_EQ(test::QueryScalar(fx_.replicator, "SELECT RDB$LINGER FROM RDB$DATABASE"), "5");
  test::RunSql(fx_.replicator, "ALTER DATABASE DROP LINGER");
}

TEST_F(StructureBankTest, TriggersNumberBanksAndGiveScriptRowsTheirIdentifiers) {
  fx_.Controller()->createReplicationBank("");
  test::RunSql(fx_.replicator, "INSERT INTO BANCOS (DESCRICAO) VALUES ('A')");
  test::RunSql(fx_.replicator, "INSERT INTO BANCOS (DESCRICAO) VALUES ('B')");
  EXPECT_EQ(StructureFixture::Column(fx_.replicator, "SELECT ID FROM BANCOS ORDER BY ID"),
            (std::vector<std::string>{"1", "2"}));

  test::RunSql(fx_.replicator, "INSERT INTO SCRIPTS (GUUID, DESCRICAO) VALUES ('mine', 'S')");
  test::RunSql(fx_.replicator, "INSERT INTO LOG_SCRIPT (SCRIPT) VALUES ('x')");
  const std::string script = test::QueryScalar(fx_.replicator, "SELECT GUUID FROM SCRIPTS");
  EXPECT_EQ(script.size(), 32u);
  EXPECT_EQ(script.find_first_not_of("0123456789abcdef"), std::string::npos) << script;
  EXPECT_EQ(test::QueryScalar(fx_.replicator,
                              "SELECT COUNT(*) FROM LOG_SCRIPT WHERE CHAR_LENGTH(GUUID) = 32 AND "
                              "DATAHORAEXEC IS NOT NULL"),
            "1");
}

TEST_F(StructureBankTest, CacheTriggerFansOutToReceiversAndDropsOlderRowsOfTheKey) {
  fx_.Controller()->createReplicationBank("");
  Register(1, true);
  Register(2, true);
  Register(3, false);

  Cache(1, 0, "ID = '1'", "2024-01-01 10:00:00");
  EXPECT_EQ(CacheRows(), (std::vector<std::string>{"1/0/ID = '1'/U", "1/2/ID = '1'/U"}));

  test::RunSql(fx_.replicator, "UPDATE BANCOS SET RECEBER = 1 WHERE ID = 3");
  Cache(1, 0, "ID = '2'", "2024-01-01 10:00:00");
  EXPECT_EQ(CacheRows().size(), 5u);

  // A row addressed to one receiver is stored alone.
  Cache(1, 5, "ID = '3'", "2024-01-01 10:00:00");
  EXPECT_EQ(StructureFixture::Column(fx_.replicator,
                                     "SELECT IDRECEIVER FROM REPLICACAO WHERE REGISTROS = 'ID = "
                                     "''3'''"),
            (std::vector<std::string>{"5"}));

  // A newer change of key 1 from database 2 leaves database 1's older rows alone (database 2
  // has no older row of that key) ...
  Cache(2, 0, "ID = '1'", "2024-01-01 11:00:00");
  EXPECT_EQ(test::QueryScalar(fx_.replicator,
                              "SELECT COUNT(*) FROM REPLICACAO WHERE REGISTROS = 'ID = ''1'''"),
            "5");
  // ... and a newer change of it from database 1 removes database 1's older rows only:
  // whether database 2's change stands is a conflict, decided by the rule when the pairs meet.
  Cache(1, 0, "ID = '1'", "2024-01-01 12:00:00");
  EXPECT_EQ(StructureFixture::Column(fx_.replicator,
                                     "SELECT IDBANCO || '/' || IDRECEIVER || '/' || "
                                     "EXTRACT(HOUR FROM DATAINCLUSAO) FROM REPLICACAO WHERE "
                                     "REGISTROS = 'ID = ''1''' ORDER BY 1"),
            (std::vector<std::string>{"1/0/12", "1/2/12", "1/3/12", "2/0/11", "2/1/11", "2/3/11"}));
}

// Changes made by one request share their time stamp: the capture number orders them.
TEST_F(StructureBankTest, CacheTriggerOrdersOneSendersChangesByTheirCaptureNumber) {
  fx_.Controller()->createReplicationBank("");
  Register(1, true);
  Register(2, true);
  const std::string when = "2024-01-01 10:00:00";
  auto pending = [this](const std::string& key) {
    return StructureFixture::Column(fx_.replicator,
                                    "SELECT IDRECEIVER || ACAO FROM REPLICACAO WHERE REGISTROS = " +
                                        QuotedStr(key) + " ORDER BY SEQUENCIA, 1");
  };
  // A delete and a later insert of the same key: only the insert stays.
  Cache(1, 0, "ID = '1'", when, "D", "5");
  Cache(1, 0, "ID = '1'", when, "I", "6");
  EXPECT_EQ(pending("ID = '1'"), (std::vector<std::string>{"0I", "2I"}));
  // An older change that arrives late retires nothing newer and is kept beside it.
  Cache(1, 0, "ID = '2'", when, "I", "8");
  Cache(1, 0, "ID = '2'", when, "D", "7");
  EXPECT_EQ(pending("ID = '2'"), (std::vector<std::string>{"0D", "2D", "0I", "2I"}));
  // Rows without a number (cached by an earlier release) keep the time-stamp rule.
  Cache(1, 0, "ID = '3'", when, "D");
  Cache(1, 0, "ID = '3'", when, "I");
  EXPECT_EQ(pending("ID = '3'").size(), 4u);
  Cache(1, 0, "ID = '3'", "2024-01-01 10:00:01", "U", "9");
  EXPECT_EQ(pending("ID = '3'"), (std::vector<std::string>{"0U", "2U"}));
}

}  // namespace
}  // namespace replicador
