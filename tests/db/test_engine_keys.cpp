#include <gtest/gtest.h>

#include <fstream>

#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/replication_sql.h"
#include "model/catalogue_names.h"
#include "model/key_text.h"
#include "model/model_conexao.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

TEST(EngineKeyText, ParsesOnlyTheCaptureTriggersForm) {
  struct Case {
    std::string text;
    std::optional<std::vector<TKeyTerm>> terms;
  };
  const std::vector<Case> cases = {
      {"ID = '1'", std::vector<TKeyTerm>{{"ID", "1"}}},
      {"FILIAL = 'a,b' AND NUMERO = '7'",
       std::vector<TKeyTerm>{{"FILIAL", "a,b"}, {"NUMERO", "7"}}},
      {"NOME = 'O''Brien'' AND X = ''1'", std::vector<TKeyTerm>{{"NOME", "O'Brien' AND X = '1"}}},
      {"ID = ''", std::vector<TKeyTerm>{{"ID", ""}}},
      {"", std::nullopt},
      {"1=1", std::nullopt},
      {"ID = '1' OR 1=1", std::nullopt},
      {"ID = '1' -- x", std::nullopt},
      {"ID = '1'; DELETE FROM T", std::nullopt},
      {"ID = '1", std::nullopt},
      {"ID = 1", std::nullopt},
      {"ID = '1' AND ", std::nullopt},
      {"ID='1'", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseKeyText(c.text), c.terms) << c.text;
}

TEST(EngineKeyText, ValuesMustNameExactlyTheKeyColumns) {
  const std::vector<std::string> key = {"FILIAL", "NUMERO"};
  using Values = std::optional<std::vector<std::string>>;
  EXPECT_EQ(KeyValues({{"FILIAL", "a"}, {"NUMERO", "7"}}, key), Values({"a", "7"}));
  EXPECT_EQ(KeyValues({{"NUMERO", "7"}, {"FILIAL", "a"}}, key), std::nullopt);
  EXPECT_EQ(KeyValues({{"FILIAL", "a"}}, key), std::nullopt);
  EXPECT_EQ(KeyValues({{"FILIAL", "a"}, {"FILIAL", "b"}}, key), std::nullopt);
  EXPECT_EQ(KeyValues({{"FILIAL", "a"}, {"NOME", "7"}}, key), std::nullopt);
  EXPECT_EQ(KeyValues({{"filial", "a"}, {"NUMERO", "7"}}, key), std::nullopt);
  EXPECT_EQ(KeyValues({{"ID", "1"}}, {}), std::nullopt);
  for (const char* number : {"12", "-3", "10.50"}) EXPECT_TRUE(IsExactNumberText(number)) << number;
  for (const char* text : {"", "-", "1.", ".5", "1e5", "1 OR 1=1", "0x1F"})
    EXPECT_FALSE(IsExactNumberText(text)) << text;
}

// Hostile or broken key texts queued in a sender's capture table are refused one by one:
// nothing on the receiver changes but the row a well-formed key names, each refusal has its
// line, and the rows wait in REPLICACAO_REJEITADA for the operator.
TEST(EngineKeyText, HostileKeyTextsAreNeverRun) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  for (size_t n = 0; n < 2; ++n)
    test::RunSql(fx.node(n),
                 "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 5) DO BEGIN "
                 "INSERT INTO T VALUES (:I, 'n' || :I); I = I + 1; END END");
  test::RunSql(fx.node(1), "INSERT INTO T VALUES (99, 'only here')");
  test::RunSql(fx.node(0), "DELETE FROM REPLICACAO");
  test::RunSql(fx.node(0), "DELETE FROM T WHERE ID = 3");

  const std::vector<std::string> hostile = {
      "1=1",
      "ID = '1' OR 1=1",
      "ID = '1' /* x */",
      "ID = '1'; DELETE FROM T",
      "ID = '1",
      "NOME = 'n2'",
      "ID = '1' AND ID = '2'",
      "",
      "ID = '" + std::string(1000, '9'),
      "ID = '1'' OR ''1''=''1'",  // well formed, but no number for an integer key
  };
  for (size_t i = 0; i < hostile.size(); ++i)
    test::RunSql(fx.node(0),
                 "INSERT INTO REPLICACAO (TABELA, REGISTROS, ACAO, DATAINCLUSAO) VALUES ('T', " +
                     QuotedStr(hostile[i]) + ", '" + (i % 2 ? "U" : "D") + "', CURRENT_TIMESTAMP)");

  const Lines lines = fx.RunCycle(100);
  size_t refused = 0;
  for (const std::string& line : lines)
    if (line.rfind("ERROR: CHAVE INVÁLIDA IGNORADA | BANCO: Matriz | TABELA: T | GUUID: ", 0) == 0)
      ++refused;
  EXPECT_EQ(refused, hostile.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ(
      test::QueryScalar(fx.node(1), "SELECT LIST(ID, ',') FROM (SELECT ID FROM T ORDER BY ID)"),
      "1,2,4,5,99");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM T WHERE ID = 2"), "n2");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_EQ(test::QueryScalar(fx.replicator(),
                              "SELECT COUNT(*) FROM REPLICACAO_REJEITADA WHERE IDBANCO = 1 AND "
                              "IDRECEIVER = 2 AND MOTIVO <> '' AND DATAREJEICAO IS NOT NULL"),
            std::to_string(hostile.size()));
  // Refused rows are not tried again.
  EXPECT_EQ(fx.RunCycle(100).size(), 5u);
}

// The capture text of an approximate key: the server's own text where that reads back as the
// value (42% of random values do not), else 17 digits that do, checked through the server's own
// reading. That reading cannot reach every value from any text (11% of random values): those
// keep the server's text, which the transfer then tells from a deleted row.
TEST(EngineKeyText, ApproximateKeyTextReadsBackWhereTheServerCanReadIt) {
  ReplicationFixture fx;
  const TTipsConexao& db = fx.AddNode({"Matriz", 1, 1});
  test::RunSql(db, "CREATE TABLE V (X DOUBLE PRECISION)");
  test::RunSql(db,
               "EXECUTE BLOCK AS DECLARE I INT = 0; BEGIN WHILE (I < 600) DO BEGIN "
               "INSERT INTO V VALUES ((RAND() - 0.5e0) * POWER(10e0, MOD(:I, 59) * 10 - 290)); "
               "INSERT INTO V VALUES (RAND()); I = I + 1; END END");
  const auto count = [&](const std::string& condition) {
    return std::stoi(test::QueryScalar(db, "SELECT COUNT(*) FROM V WHERE " + condition));
  };
  const std::string server = "CAST(X AS VARCHAR(40))";
  const std::string text = "RPL_TEXTO_APROXIMADO(X)";
  const std::string readsBack = "CAST(" + text + " AS DOUBLE PRECISION) = X";
  EXPECT_EQ(count("NOT (" + readsBack + ") AND " + text + " <> " + server), 0);
  EXPECT_EQ(count("CAST(" + server + " AS DOUBLE PRECISION) = X AND " + text + " <> " + server), 0);
  EXPECT_GT(count(readsBack + " AND " + text + " <> " + server), 0);
  EXPECT_EQ(test::QueryScalar(db,
                              "SELECT IIF(CAST(RPL_TEXTO_APROXIMADO(0.1e0 + 0.2e0) AS DOUBLE "
                              "PRECISION) = 0.1e0 + 0.2e0, 'sim', 'não') FROM RDB$DATABASE"),
            "sim");
}

// A DOUBLE PRECISION key that needs 17 digits (0.1 + 0.2). Captured through the plan's text it
// reaches the receiver. Captured as the server writes it (16 digits, as earlier releases did),
// its text finds no row: that key is told once and moved aside, not lost without a word and not
// read again every cycle, while a key whose row was deleted since leaves the cache silently.
TEST(EngineKeyText, ApproximateKeysThatFindNoRowAreToldOnce) {
  namespace sql = replication_sql;
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.CreateTable("CREATE TABLE T (K DOUBLE PRECISION NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T",
                 {"K"});
  const auto capture = [&](bool approximate) {
    test::RunSql(fx.node(0), sql::CaptureTrigger(0, "T", sql::KeyExpressions({"K"}, {approximate}),
                                                 ReplicationFixture::kApplicationName, true));
  };
  const auto errors = [](const Lines& lines) {
    Lines found;
    for (const std::string& line : lines)
      if (line.starts_with("ERROR")) found.push_back(line);
    return found;
  };
  capture(true);
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (0.1e0 + 0.2e0, 'soma')");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (0.5e0, 'meio')");
  const std::string texts = test::QueryScalar(
      fx.node(0),
      "SELECT LIST(REGISTROS, '|') FROM (SELECT REGISTROS FROM REPLICACAO ORDER BY "
      "SEQUENCIA)");
  EXPECT_TRUE(texts.ends_with("e-17'|K = '0.5000000000000000'")) << texts;
  EXPECT_EQ(errors(fx.RunCycle(100)), Lines{});
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM T WHERE K = 0.1e0 + 0.2e0"), "soma");

  capture(false);
  test::RunSql(fx.node(0), "UPDATE T SET NOME = 'nova ' || NOME");
  test::RunSql(fx.node(0),
               "INSERT INTO REPLICACAO (TABELA, REGISTROS, ACAO, DATAINCLUSAO) VALUES ('T', "
               "'K = ''0.7000000000000000''', 'U', CURRENT_TIMESTAMP)");
  const Lines told = errors(fx.RunCycle(100));
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  EXPECT_TRUE(
      told[0].starts_with("ERROR: CHAVE INVÁLIDA IGNORADA | BANCO: Matriz | TABELA: T | "
                          "CHAVE: K = '0.3000000000000000' ("))
      << told[0];
  EXPECT_EQ(
      test::QueryScalar(fx.node(1), "SELECT LIST(NOME, '|') FROM (SELECT NOME FROM T ORDER BY K)"),
      "soma|nova meio");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_EQ(test::QueryScalar(fx.replicator(),
                              "SELECT REGISTROS FROM REPLICACAO_REJEITADA WHERE MOTIVO <> ''"),
            "K = '0.3000000000000000'");
  EXPECT_EQ(errors(fx.RunCycle(100)), Lines{});
}

TEST(EngineNames, ConfiguredNamesResolveInTheCatalogueOrAreRefused) {
  ReplicationFixture fx;
  const TTipsConexao& db = fx.AddNode({"Matriz", 1, 1});
  test::RunSql(db, "CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, \"Nome\" VARCHAR(9))");
  test::RunSql(db, "CREATE TABLE \"clientes\" (ID INTEGER)");
  test::RunSql(db, "CREATE TABLE \"Itens Loja\" (\"Id\" INTEGER NOT NULL PRIMARY KEY)");
  TModelConexao conexao(db);
  using Name = std::optional<std::string>;
  const std::vector<std::tuple<std::string, std::string, Name>> cases = {
      {"CLIENTES", "", "CLIENTES"},     {"clientes", "", "\"clientes\""},  // the exact name wins
      {"Clientes", "", "CLIENTES"},     {"Itens Loja", "", "\"Itens Loja\""},
      {"ITENS LOJA", "", std::nullopt}, {"CLIENTES; DROP TABLE X", "", std::nullopt},
      {"NENHUMA", "", std::nullopt},    {"Nome", "CLIENTES", "\"Nome\""},
      {"id", "CLIENTES", "ID"},         {"nome", "CLIENTES", std::nullopt},
      {"Id", "Itens Loja", "\"Id\""},
  };
  for (const auto& [name, table, expected] : cases)
    EXPECT_EQ(CheckedName(conexao, name, table), expected) << name << " / " << table;
}

// Names from BANCOS and FIELDS.ini: a lower-case table name finds its table, unknown names
// give one line each and only their own table is skipped.
TEST(EngineNames, UnknownConfiguredNamesSkipOnlyTheirTable) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true, "clientes,NAO_EXISTE,produtos"});
  fx.CreateTable("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))",
                 "CLIENTES", {"ID"});
  fx.CreateTable("CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))",
                 "PRODUTOS", {"ID"});
  std::ofstream(ProgramFile("FIELDS.ini"))
      << "[Matriz]\r\nCLIENTES=id,nome\r\nPRODUTOS=ID,PRECO\r\n";
  test::RunSql(fx.node(0), "INSERT INTO CLIENTES VALUES (1, 'Ana')");
  test::RunSql(fx.node(0), "INSERT INTO PRODUTOS VALUES (1, 'Lápis')");
  test::RunSql(fx.node(0),
               "INSERT INTO REPLICACAO (TABELA, REGISTROS, ACAO, DATAINCLUSAO) "
               "VALUES ('NAO_EXISTE', 'ID = ''1''', 'I', CURRENT_TIMESTAMP)");
  for (int cycle = 0; cycle < 2; ++cycle) {
    const Lines lines = fx.RunCycle(50);
    size_t warnings = 0;
    for (const std::string& line : lines) warnings += line.rfind("ERROR: ", 0) == 0;
    EXPECT_EQ(warnings, 2u) << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM CLIENTES WHERE ID = 1"), "Ana");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PRODUTOS"), "0");
  // The skipped tables' rows wait in the cache.
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(),
                        "SELECT LIST(TABELA) FROM (SELECT TABELA FROM REPLICACAO ORDER BY 1)"),
      "NAO_EXISTE,PRODUTOS");
}

}  // namespace
}  // namespace replicador
