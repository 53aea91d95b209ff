#include <gtest/gtest.h>

#include <algorithm>

#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;
using Rows = std::vector<std::string>;

// Branch 3 with a simple key, a parent and a child whose key holds the parent's key.
class MultiBranchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.Controller()->createReplicationBank("");
    node_ = fx_.AddNode(3, "FILIAL3", true, true, "CLIENTE,PEDIDOS,PEDIDO,REPLICACAO");
    test::RunSql(node_, "CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))");
    test::RunSql(node_, "CREATE TABLE PEDIDOS (ID INTEGER NOT NULL PRIMARY KEY)");
    test::RunSql(node_,
                 "CREATE TABLE PEDIDO (PEDIDO INTEGER NOT NULL REFERENCES PEDIDOS, ITEM INTEGER "
                 "NOT NULL, CONSTRAINT PK_PEDIDO PRIMARY KEY (PEDIDO, ITEM))");
    fx_.lines.clear();
  }

  Rows BranchTriggers() {
    return StructureFixture::Column(node_,
                                    "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE "
                                    "RDB$TRIGGER_NAME STARTING WITH 'RPL_FTR_' ORDER BY 1");
  }

  StructureFixture fx_;
  TTipsConexao node_;
};

TEST_F(MultiBranchTest, LocalKeysAreSpreadAndTheReplicatorsKeysKept) {
  fx_.Controller()->createMultiBranchStructure(StructureFixture::kApplication, "", 100);
  EXPECT_EQ(fx_.lines,
            (Rows{"GENERATORS CRIADAS COM SUCESSO", "TRIGGER DA TABELA CLIENTE CRIADAS COM SUCESSO",
                  "TRIGGER DA TABELA PEDIDOS CRIADAS COM SUCESSO",
                  "TRIGGER DA TABELA PEDIDO CRIADAS COM SUCESSO",
                  "ESTRUTURA MULTIBRANCH CRIADA COM SUCESSO"}));
  // PEDIDO keeps its parent's key: only ITEM is rewritten.
  EXPECT_EQ(BranchTriggers(),
            (Rows{"RPL_FTR_0_CLIENTE_ID", "RPL_FTR_1_PEDIDOS_ID", "RPL_FTR_2_PEDIDO_ITEM"}));

  test::RunSql(node_, "INSERT INTO CLIENTE VALUES (57, 'local')");
  test::RunSql(node_, "INSERT INTO PEDIDOS VALUES (1)");
  test::RunSql(node_, "INSERT INTO PEDIDO VALUES (103, 4)");
  {
    // The replicator's own attachment (its process name carries the application's name).
    TTipsConexao tips = node_;
    tips.ProcessName = fx_.folder.path() + "/" + StructureFixture::kApplication;
    TModelConexao replicator(tips);
    replicator.Connected(true);
    replicator.Query(0).ExecuteSQL("INSERT INTO CLIENTE VALUES (58, 'replicado')");
  }
  EXPECT_EQ(StructureFixture::Column(node_, "SELECT ID FROM CLIENTE ORDER BY NOME"),
            (Rows{"5703", "58"}));
  EXPECT_EQ(StructureFixture::Column(node_, "SELECT PEDIDO || '/' || ITEM FROM PEDIDO"),
            (Rows{"103/403"}));
  // A process name that the server does not report reads as "not the replicator".
  const Rows source = StructureFixture::Column(
      node_,
      "SELECT RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME = "
      "'RPL_FTR_0_CLIENTE_ID'");
  ASSERT_EQ(source.size(), 1u);
  EXPECT_NE(source[0].find("coalesce(:conexao, '')"), std::string::npos);
}

TEST_F(MultiBranchTest, CutNamesAndASecondRun) {
  test::RunSql(node_, "CREATE TABLE TABELA_VINTE_CHARS_X (ID INTEGER NOT NULL PRIMARY KEY)");
  test::RunSql(fx_.replicator, "UPDATE BANCOS SET TABELASENVIA = 'CLIENTE,TABELA_VINTE_CHARS_X'");
  fx_.Controller()->createMultiBranchStructure(StructureFixture::kApplication, "", 100);
  EXPECT_EQ(BranchTriggers(), (Rows{"RPL_FTR_0_CLIENTE_ID", "RPL_FTR_1_TABELA_VINTE_550109C0"}));

  // The generators exist on branch 3: its generator step reports the server's error and keeps
  // its numbers, a branch registered since gets its own, and the triggers are made again.
  TTipsConexao later = fx_.AddNode(4, "FILIAL4", true, true, "CLIENTE");
  test::RunSql(later, "CREATE TABLE CLIENTE (ID INTEGER NOT NULL PRIMARY KEY)");
  fx_.lines.clear();
  fx_.Controller()->createMultiBranchStructure(StructureFixture::kApplication, "", 100);
  ASSERT_EQ(fx_.lines.size(), 5u);
  EXPECT_EQ(fx_.lines[0].rfind("ERROR: ", 0), 0u) << fx_.lines[0];
  EXPECT_EQ(fx_.lines[4], "ESTRUTURA MULTIBRANCH CRIADA COM SUCESSO");
  const std::string numbers =
      "SELECT GEN_ID(GEN_REPLICACAO_FATOR, 0) || '/' || GEN_ID(GEN_REPLICACAO_ID, 0) FROM "
      "RDB$DATABASE";
  EXPECT_EQ(test::QueryScalar(node_, numbers), "100/3");
  EXPECT_EQ(test::QueryScalar(later, numbers), "100/4");
  test::RunSql(later, "INSERT INTO CLIENTE VALUES (7)");
  EXPECT_EQ(test::QueryScalar(later, "SELECT ID FROM CLIENTE"), "704");
}

// Two key columns of a long-named table get a trigger each, under names that fit; a trigger an
// earlier release left under the cut name both shared is dropped on the next run.
TEST_F(MultiBranchTest, KeyColumnsOfALongTableNameGetATriggerEach) {
  test::RunSql(node_,
               "CREATE TABLE MOVIMENTOS_ESTOQUE_LOJA (LOJA INTEGER NOT NULL, NUMERO INTEGER NOT "
               "NULL, CONSTRAINT PK_MEL PRIMARY KEY (LOJA, NUMERO))");
  test::RunSql(node_,
               "CREATE TRIGGER RPL_FTR_0_MOVIMENTOS_ESTOQU FOR MOVIMENTOS_ESTOQUE_LOJA ACTIVE "
               "BEFORE INSERT POSITION 99 AS BEGIN NEW.NUMERO = NEW.NUMERO * 100 + 3; END");
  test::RunSql(fx_.replicator, "UPDATE BANCOS SET TABELASENVIA = 'MOVIMENTOS_ESTOQUE_LOJA'");
  fx_.Controller()->createMultiBranchStructure(StructureFixture::kApplication, "", 100);
  const Rows names = BranchTriggers();
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  for (const std::string& name : names) {
    EXPECT_LE(name.size(), 31u);
    EXPECT_EQ(name.rfind("RPL_FTR_0_MOVIMENTOS_E", 0), 0u) << name;
  }
  test::RunSql(node_, "INSERT INTO MOVIMENTOS_ESTOQUE_LOJA VALUES (7, 5)");
  EXPECT_EQ(test::QueryScalar(node_, "SELECT LOJA || '/' || NUMERO FROM MOVIMENTOS_ESTOQUE_LOJA"),
            "703/503");
}

// Names created in quotes keep their case: the list entry finds the catalogue's name, and the
// trigger names the table and the column quoted, as the capture triggers do.
TEST_F(MultiBranchTest, MixedCaseTableAndColumnAreNamedAsTheCatalogueHoldsThem) {
  test::RunSql(node_, "CREATE TABLE \"Vendas\" (\"Codigo\" INTEGER NOT NULL PRIMARY KEY)");
  test::RunSql(fx_.replicator, "UPDATE BANCOS SET TABELASENVIA = 'Vendas,FALTANDO'");
  fx_.Controller()->createMultiBranchStructure(StructureFixture::kApplication, "", 100);
  EXPECT_EQ(fx_.lines,
            (Rows{"GENERATORS CRIADAS COM SUCESSO", "TRIGGER DA TABELA Vendas CRIADAS COM SUCESSO",
                  "ERROR: TABELA FALTANDO NÃO ENCONTRADA NO BANCO FILIAL3",
                  "ESTRUTURA MULTIBRANCH CRIADA COM SUCESSO"}));
  EXPECT_EQ(BranchTriggers(), (Rows{"RPL_FTR_0_Vendas_Codigo"}));
  test::RunSql(node_, "INSERT INTO \"Vendas\" VALUES (5)");
  EXPECT_EQ(test::QueryScalar(node_, "SELECT \"Codigo\" FROM \"Vendas\""), "503");
}

}  // namespace
}  // namespace replicador
