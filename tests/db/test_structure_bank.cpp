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
  void Cache(int idBanco, int idReceiver, const std::string& key, const std::string& when) {
    test::RunSql(fx_.replicator,
                 "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
                 "DATAINCLUSAO, GUUID) VALUES (" +
                     std::to_string(idBanco) + ", " + std::to_string(idReceiver) + ", " +
                     QuotedStr(key) + ", 'PEDIDO', 'U', TIMESTAMP " + QuotedStr(when) + ", 'x')");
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
            (std::vector<std::string>{"BANCOS", "LOG_SCRIPT", "REPLICACAO", "SCRIPTS"}));
  EXPECT_EQ(C::Column(fx_.replicator,
                      "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 "
                      "ORDER BY 1"),
            (std::vector<std::string>{"GEN_BANCOS_ID", "GEN_REPLICACOES_ID"}));
  EXPECT_EQ(
      C::Column(fx_.replicator,
                "SELECT RDB$INDEX_NAME FROM RDB$INDICES WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1"),
      (std::vector<std::string>{"PK_BANCOS", "PK_LOG_SCRIPT", "PK_REPLICACAO", "PK_SCRIPTS",
                                "SCRIPTS_IDX1"}));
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
  // ... while a newer change of it from database 1 removes every older row of the key.
  Cache(1, 0, "ID = '1'", "2024-01-01 12:00:00");
  EXPECT_EQ(StructureFixture::Column(fx_.replicator,
                                     "SELECT IDBANCO || '/' || IDRECEIVER FROM REPLICACAO WHERE "
                                     "REGISTROS = 'ID = ''1''' ORDER BY 1"),
            (std::vector<std::string>{"1/0", "1/2", "1/3"}));
}

}  // namespace
}  // namespace replicador
