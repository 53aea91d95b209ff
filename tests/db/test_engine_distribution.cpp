/*
 * Runs real cycles between small databases and checks how captured changes are collected into the
 * replicator's cache, handed to their receivers and removed once written. The flow is the same
 * throughout: register nodes, create the tables, change rows at the source, call RunCycle with a
 * limit, then compare the databases, the REPLICACAO tables and the log. An empty REPLICACAO in the
 * replicator means that nothing is waiting, while a refused row must still be there. The
 * parameterised tests run in both batch and sequential mode, and the others use batch mode unless
 * they pass the flag. CreateTable comes after the nodes are added, and constraints meant for one
 * receiver are added to its copy afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// The key has a text part and a number part, and the other columns accept null, so one table
// covers composite keys, decimals, text and binary blobs and missing values.
const char* const kPedidos =
    "CREATE TABLE PEDIDOS (FILIAL VARCHAR(20) NOT NULL, NUMERO INTEGER NOT NULL, "
    "VALOR NUMERIC(15,2), NOTA BLOB SUB_TYPE TEXT, FOTO BLOB SUB_TYPE BINARY, OBS VARCHAR(40), "
    "PRIMARY KEY (FILIAL, NUMERO))";

// Every row of PEDIDOS as one text, so that two databases can be compared.
std::string Snapshot(const TTipsConexao& db) {
  // In SQL a null operand makes the whole concatenation null, and LIST skips nulls, so without
  // COALESCE a row with a null column would vanish from the text and a difference could go unseen.
  // The inner ORDER BY gives both databases the same row order. FOTO is compared by its hash, as
  // binary data does not fit in the text.
  return test::QueryScalar(
      db,
      "SELECT LIST(FILIAL || '|' || NUMERO || '|' || COALESCE(VALOR, 'null') || '|' || "
      "COALESCE(NOTA, 'null') || '|' || COALESCE(HASH(FOTO), 'null') || '|' || "
      "COALESCE(OBS, 'null'), ';') FROM (SELECT * FROM PEDIDOS ORDER BY FILIAL, NUMERO)");
}

bool HasError(const Lines& lines) {
  // rfind with position 0 can match only at the start of the line, so a line that merely mentions
  // ERROR further on does not count.
  for (const std::string& line : lines)
    if (line.rfind("ERROR", 0) == 0) return true;
  return false;
}

// Matriz sends PEDIDOS to Loja, whose copy refuses a VALOR of 1000 or more.
void MatrizELojaQueRecusaValoresAltos(ReplicationFixture& fx) {
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  // Only Loja gets the constraint, so Matriz accepts a high VALOR and the refusal happens when the
  // cycle writes it. A null VALOR passes, as a CHECK fails only on false.
  test::RunSql(fx.node(1), "ALTER TABLE PEDIDOS ADD CONSTRAINT CK_VALOR CHECK (VALOR < 1000)");
}

// One sender and two receivers, built afresh for each test. The parameter is the mode handed to
// RunCycle: true for sequential, false for batch.
class EngineDistribution : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fx_.AddNode({"Matriz", 1, 1});
    // In sequential mode the table list of Loja is in lower case while the table is PEDIDOS, so
    // that run also proves that the name match ignores case.
    fx_.AddNode({"Loja", 2, 2, false, true, sequencer() ? "pedidos" : ""});
    fx_.AddNode({"Deposito", 3, 3, false, true});
    fx_.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  }
  bool sequencer() const { return GetParam(); }
  ReplicationFixture fx_;
};

TEST_P(EngineDistribution, InsertsUpdatesAndDeletesReachEveryReceiver) {
  const TTipsConexao& matriz = fx_.node(0);
  test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('1', 1, 10.50, 'nota um', x'00FF10', 'it''s')");
  // Key texts with commas and spaces would break a key that is split carelessly, and the rows
  // around it add a quote, an accent, a negative decimal and an empty FOTO beside null ones.
  test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('a,b', 2, NULL, NULL, NULL, NULL)");
  test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('x, y,z', 3, -0.01, 'três', x'', ',')");
  test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('2', 4, 1, 'apagar', NULL, NULL)");
  Lines lines = fx_.RunCycle(50, sequencer());
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(Snapshot(fx_.node(1)), Snapshot(matriz));
  EXPECT_EQ(Snapshot(fx_.node(2)), Snapshot(matriz));

  // The second cycle works on rows the receivers already hold: one is changed, two are deleted,
  // and row '1' is left alone to show that it survives.
  test::RunSql(matriz, "UPDATE PEDIDOS SET VALOR = 99.99, OBS = 'novo' WHERE FILIAL = 'a,b'");
  test::RunSql(matriz, "DELETE FROM PEDIDOS WHERE FILIAL = '2'");
  test::RunSql(matriz, "DELETE FROM PEDIDOS WHERE FILIAL = 'x, y,z'");
  lines = fx_.RunCycle(50, sequencer());
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(Snapshot(fx_.node(1)), Snapshot(matriz));
  EXPECT_EQ(Snapshot(fx_.node(2)), Snapshot(matriz));
  // Four rows less two deletes. The fixed count guards against both snapshots being equal only
  // because they are empty.
  EXPECT_EQ(test::QueryScalar(fx_.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "2");
  EXPECT_EQ(test::QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

// A key deleted and inserted again, twice, between cycles: whatever part or pass of the pair
// takes the delete, it must not reach the receiver after the insert that followed it.
TEST_P(EngineDistribution, AKeyDeletedAndInsertedAgainKeepsItsLastRow) {
  const TTipsConexao& matriz = fx_.node(0);
  for (int n = 1; n <= 6; ++n)
    test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('d', " + std::to_string(n) +
                             ", 1, NULL, NULL, 'primeiro')");
  fx_.RunCycle(50, sequencer());
  // Keys 1, 3 and 5 go through two rounds of delete and insert, which makes 12 changes. Keys 2, 4
  // and 6 stay untouched between them.
  for (const char* obs : {"segundo", "terceiro"})
    for (int n = 1; n <= 6; n += 2) {
      test::RunSql(matriz,
                   "DELETE FROM PEDIDOS WHERE FILIAL = 'd' AND NUMERO = " + std::to_string(n));
      test::RunSql(matriz, "INSERT INTO PEDIDOS VALUES ('d', " + std::to_string(n) +
                               ", 2, NULL, "
                               "NULL, '" +
                               obs + "')");
    }
  // The limit of 3 is meant to cut between a delete and its insert: taken in order, the first
  // three changes are delete 1, insert 1, delete 3, and insert 3 is left for later. Six cycles
  // give the 12 changes room to drain.
  for (int cycle = 0; cycle < 6; ++cycle) {
    const Lines lines = fx_.RunCycle(3, sequencer());
    EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(Snapshot(fx_.node(1)), Snapshot(matriz));
  EXPECT_EQ(Snapshot(fx_.node(2)), Snapshot(matriz));
  EXPECT_EQ(test::QueryScalar(fx_.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

// Each TEST_P above runs twice, and the lambda turns the parameter into the suffix that names the
// run.
INSTANTIATE_TEST_SUITE_P(Modes, EngineDistribution, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sequential" : "Batch"; });

TEST(EngineBatch, CollectsAndAppliesAtMostLimitPerCycle) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 120) DO BEGIN "
               "INSERT INTO PEDIDOS (FILIAL, NUMERO) VALUES ('F', :I); I = I + 1; END END");
  const Lines lines = fx.RunCycle(50);
  // The pending count is the whole backlog of 120, not the limit. Using at() makes a log that is
  // too short fail with an exception instead of reading past its end.
  EXPECT_EQ(lines.at(2), "BUSCANDO REGISTROS NO BANCO: MATRIZ (120 Registros Pendentes)");
  EXPECT_EQ(lines.at(3), "REPLICANDO Matriz -> Loja | 50 REGISTRO(S) DA TABELA: PEDIDOS");
  // 120 captured less the 50 collected leaves 70 at the source for later cycles.
  EXPECT_EQ(test::QueryScalar(fx.node(0), "SELECT COUNT(*) FROM REPLICACAO"), "70");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "50");

  // The 120 rows share one capture time, so which 50 travel first is the server's choice.
  const std::string log = fx.LogText();
  // The log must show the statement with its parameters and the values of the row. The null OBS
  // appears as a name followed by nothing but the line end.
  for (const char* statement :
       {"UPDATE OR INSERT INTO PEDIDOS(FILIAL,NUMERO,VALOR,NOTA,FOTO,OBS) VALUES "
        "(:FILIAL,:NUMERO,:VALOR,:NOTA,:FOTO,:OBS) matching (FILIAL,NUMERO)",
        "===== Insercao de Registro =====", "===== Inserido com Sucesso =====", "FILIAL : F",
        "NUMERO : ", "OBS : \r\n"})
    EXPECT_NE(log.find(statement), std::string::npos) << statement;
  // Collected rows go straight to their receivers.
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO WHERE IDRECEIVER = 0"),
      "0");
}

// A receiver that takes only some tables: cache rows of the others (written by another tool,
// or left from a list changed while they waited) are dropped, whatever their names sort like,
// and the taken table arrives.
TEST(EngineBatch, RowsOfTablesTheReceiverDoesNotTakeAreDropped) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true, "PEDIDOS"});
  fx.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  // AVULSA sorts before PEDIDOS and ZETA after it, so a walk through the cache in name order meets
  // an untaken table on both sides of the taken one.
  for (const char* table : {"AVULSA", "ZETA"}) {
    fx.CreateTable(std::string("CREATE TABLE ") + table + " (ID INTEGER NOT NULL PRIMARY KEY)",
                   table, {"ID"});
    // These rows enter under IDRECEIVER 0 and not under 2, and the empty cache asserted below
    // needs them gone as well.
    test::RunSql(fx.replicator(),
                 std::string("INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, "
                             "ACAO, DATAINCLUSAO) VALUES (1, 0, 'ID = ''1''', '") +
                     table + "', 'I', CURRENT_TIMESTAMP)");
  }
  // Matriz changes the three tables in a single block, so the untaken ones are also pending at the
  // source and not only planted in the cache.
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS BEGIN INSERT INTO AVULSA VALUES (1); INSERT INTO ZETA VALUES (1); "
               "INSERT INTO PEDIDOS (FILIAL, NUMERO) VALUES ('F', 1); END");
  const Lines lines = fx.RunCycle(50);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "1");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM AVULSA"), "0");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_NE(fx.LogText().find("DELETE FROM REPLICACAO WHERE IDRECEIVER = 2 AND IDBANCO = 1 AND "
                              "TABELA NOT IN ('PEDIDOS'); "),
            std::string::npos);
}

// Cache rows for a database that takes no more changes (its RECEBER cleared, or no longer
// registered) are cleared by the next cycle; a cycle whose cache holds rows only for databases
// that receive does not send the clearing request at all.
TEST(EngineBatch, CacheRowsOfDatabasesThatTakeNoChangesAreCleared) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.AddNode({"Deposito", 3, 3, false, false});
  fx.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  // Only the start of the request is kept, enough to find it in the log text. It must be absent
  // after the first cycle and present after the second.
  const std::string clearing = "IF (NOT EXISTS (SELECT 1 FROM BANCOS WHERE ID = :R AND RECEBER";
  test::RunSql(fx.node(0), "INSERT INTO PEDIDOS (FILIAL, NUMERO) VALUES ('F', 1)");
  Lines lines = fx.RunCycle(50);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "1");
  EXPECT_EQ(fx.LogText().find(clearing), std::string::npos);

  // Database 3 is registered but does not receive, and 9 is not registered at all, so both reasons
  // for clearing are covered.
  for (const char* receiver : {"3", "9"})
    test::RunSql(fx.replicator(),
                 std::string("INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, "
                             "ACAO, DATAINCLUSAO) VALUES (1, ") +
                     receiver +
                     ", 'FILIAL = ''F'' AND NUMERO = 1', 'PEDIDOS', 'I', "
                     "CURRENT_TIMESTAMP)");
  // A normal change travels in the same cycle, which shows that the clearing does not take the
  // rows meant for Loja.
  test::RunSql(fx.node(0), "INSERT INTO PEDIDOS (FILIAL, NUMERO) VALUES ('F', 2)");
  lines = fx.RunCycle(50);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "2");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_NE(fx.LogText().find(clearing), std::string::npos);
}

// A head office and two stores: the head office sends the catalogue to the stores, each store
// sends its sales to the head office only. Collection writes each change once per database
// that takes its table.
TEST(EngineBatch, ACollectedChangeIsCachedOnlyForTheDatabasesThatTakeItsTable) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1, true, true, "VENDAS", "PRODUTOS"});
  // The first list names the tables a database takes and the second those it sends. Lower case
  // here again requires a match that ignores case.
  fx.AddNode({"Loja 1", 2, 2, true, true, "produtos", "VENDAS"});
  fx.AddNode({"Loja 2", 3, 3, true, true, "PRODUTOS", "VENDAS"});
  fx.CreateTable("CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, PRECO NUMERIC(15,2))",
                 "PRODUTOS", {"ID"});
  fx.CreateTable("CREATE TABLE VENDAS (ID INTEGER NOT NULL PRIMARY KEY, VALOR NUMERIC(15,2))",
                 "VENDAS", {"ID"});
  // The cache is empty again when the cycle ends, so counting its rows would show nothing. The
  // trigger advances a sequence on every insert instead, and GEN_ID with step 0 reads it later
  // without moving it. The four changes copied to both other databases would give 8 instead of the
  // expected 6.
  test::RunSql(fx.replicator(), "CREATE SEQUENCE CACHE_ROWS");
  test::RunSql(fx.replicator(),
               "CREATE TRIGGER CACHE_ROWS_COUNT FOR REPLICACAO AFTER INSERT AS "
               "DECLARE N BIGINT; BEGIN N = GEN_ID(CACHE_ROWS, 1); END");
  test::RunSql(fx.node(0), "INSERT INTO PRODUTOS VALUES (1, 9.90)");
  test::RunSql(fx.node(0), "INSERT INTO PRODUTOS VALUES (2, 19.90)");
  test::RunSql(fx.node(1), "INSERT INTO VENDAS VALUES (101, 9.90)");
  test::RunSql(fx.node(2), "INSERT INTO VENDAS VALUES (201, 19.90)");
  const Lines lines = fx.RunCycle(50);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  // 2 products for 2 stores, 1 sale of each store for the head office.
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT GEN_ID(CACHE_ROWS, 0) FROM RDB$DATABASE"),
            "6");
  for (size_t store : {1u, 2u})
    EXPECT_EQ(test::QueryScalar(fx.node(store), "SELECT COUNT(*) FROM PRODUTOS"), "2");
  EXPECT_EQ(test::QueryScalar(fx.node(0), "SELECT COUNT(*) FROM VENDAS"), "2");
  // Loja 1 holds only its own sale, so the sale of Loja 2 was not passed on by the head office.
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM VENDAS"), "1");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

TEST(EngineBatch, LargeLimitDrainsABacklogInParts) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2, false, true});
  fx.CreateTable(kPedidos, "PEDIDOS", {"FILIAL", "NUMERO"});
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 12000) DO BEGIN "
               "INSERT INTO PEDIDOS (FILIAL, NUMERO) VALUES ('F', :I); I = I + 1; END END");
  // One batch of 12000 is collected in parts, each reported.
  Lines lines = fx.RunCycle(12000);
  EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  // With parts of 5000, the 12000 rows take three steps, the last one of 2000, and each line gives
  // the running total.
  for (const char* part : {"COLETADOS 5000 DE 12000 REGISTROS DO BANCO MATRIZ",
                           "COLETADOS 10000 DE 12000 REGISTROS DO BANCO MATRIZ",
                           "COLETADOS 12000 DE 12000 REGISTROS DO BANCO MATRIZ"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), part), lines.end()) << part;
  // The source has no new changes by now, so these smaller cycles have only leftovers to finish
  // and must not report errors.
  for (int cycle = 0; cycle < 2; ++cycle) {
    lines = fx.RunCycle(5000);
    EXPECT_FALSE(HasError(lines)) << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM PEDIDOS"), "12000");
  EXPECT_EQ(test::QueryScalar(fx.node(0), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

// A part the receiver refuses is written again in pieces: the rows it takes arrive, the
// refused row alone stays cached, named by its own key, and arrives once mended.
TEST(EngineBatch, ARefusedRowInTheMiddleOfAPartHoldsBackOnlyItself) {
  ReplicationFixture fx;
  MatrizELojaQueRecusaValoresAltos(fx);
  // Row 400 is the only one with VALOR 5000, and it has good rows on both sides within the same
  // part.
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 600) DO BEGIN "
               "INSERT INTO PEDIDOS (FILIAL, NUMERO, VALOR) VALUES ('F', :I, IIF(:I = 400, 5000, "
               "1)); I = I + 1; END END");
  // The second pass retries the cached row. It must give the same single error and leave the same
  // totals, so a retry neither loses nor repeats anything.
  for (int cycle = 0; cycle < 2; ++cycle) {
    const Lines lines = fx.RunCycle(1000);
    Lines errors;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](const std::string& line) { return line.rfind("ERROR", 0) == 0; });
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(errors[0].rfind("ERROR: Matriz -> Loja | TABELA: PEDIDOS | CHAVE: FILIAL = 'F' AND "
                              "NUMERO = '400' | ",
                              0),
              0u)
        << errors[0];
    // The sum of 1 to 600 is 180300, and without 400 it is 179900, so the expected text is
    // 599/179900. The sum proves which row is missing, where the count alone would not.
    EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) || '/' || SUM(NUMERO) FROM PEDIDOS"),
              "599/" + std::to_string(600 * 601 / 2 - 400));
    EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT LIST(REGISTROS) FROM REPLICACAO"),
              "FILIAL = 'F' AND NUMERO = '400'");
  }
  // The mend is a new change for the key that is still cached, so both entries must be gone at the
  // end.
  test::RunSql(fx.node(0), "UPDATE PEDIDOS SET VALOR = 4 WHERE NUMERO = 400");
  EXPECT_FALSE(HasError(fx.RunCycle(1000)));
  EXPECT_EQ(Snapshot(fx.node(1)), Snapshot(fx.node(0)));
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

// The mail says what the ERROR line says: which databases, table and row, and why.
TEST(EngineBatch, TheErrorMailCarriesTheErrorLine) {
  ReplicationFixture fx;
  MatrizELojaQueRecusaValoresAltos(fx);
  test::RunSql(fx.node(0),
               "EXECUTE BLOCK AS BEGIN INSERT INTO PEDIDOS (FILIAL, NUMERO, VALOR) VALUES "
               "('F', 1, 1); INSERT INTO PEDIDOS (FILIAL, NUMERO, VALOR) VALUES ('F', 2, 5000); "
               "INSERT INTO PEDIDOS (FILIAL, NUMERO, VALOR) VALUES ('F', 3, 3); END");
  Lines mails;
  const Lines lines = fx.RunCycle(50, false, &mails);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rfind("Erro: Matriz -> Loja | TABELA: PEDIDOS | CHAVE: FILIAL = 'F' AND "
                           "NUMERO = '2' | ",
                           0),
            0u)
      << mails[0];
  EXPECT_NE(mails[0].find("CK_VALOR"), std::string::npos);
  ASSERT_GE(lines.size(), 3u);
  // substr(6) drops the prefix "Erro: ", so what remains must equal the log line after its own
  // prefix. The ERROR line is third from the end because the closing message and the hyphens
  // follow it.
  EXPECT_EQ("ERROR: " + mails[0].substr(6), lines[lines.size() - 3]);
  EXPECT_EQ(lines[lines.size() - 2], "FINALIZADO CICLO DE REPLICAÇÃO");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT LIST(NUMERO) FROM PEDIDOS"), "1,3");
  EXPECT_EQ(
      test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO WHERE IDRECEIVER = 2"),
      "1");
  EXPECT_NE(fx.LogText().find("!!!!!!! Erro na Insercao !!!!!!!"), std::string::npos);
}

// Rows of another table that name a refused row are refused in turn by the receiver's
// foreign key, in both modes, and stay cached with it; once it is mended the chain arrives.
TEST(EngineBatch, AForeignKeyChainBehindARefusedRowWaitsWithIt) {
  // Each mode gets a fixture of its own, so the rows and cache of the batch run cannot affect the
  // sequential one.
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "batch");
    ReplicationFixture fx;
    fx.AddNode({"Matriz", 1, 1, true, true, "CLIENTES,ITENS"});
    fx.AddNode({"Loja", 2, 2, false, true, "CLIENTES,ITENS"});
    fx.CreateTable("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, LIMITE INTEGER)",
                   "CLIENTES", {"ID"});
    fx.CreateTable(
        "CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, CLIENTE INTEGER REFERENCES "
        "CLIENTES (ID))",
        "ITENS", {"ID"});
    test::RunSql(fx.node(1), "ALTER TABLE CLIENTES ADD CONSTRAINT CK_LIMITE CHECK (LIMITE < 1000)");
    // Customers come before the items that point to them, as the foreign key also holds at the
    // source. Only customer 2 breaks the limit set on Loja, and only item 20 depends on it.
    for (const char* sql :
         {"INSERT INTO CLIENTES VALUES (1, 10)", "INSERT INTO CLIENTES VALUES (2, 5000)",
          "INSERT INTO CLIENTES VALUES (3, 30)", "INSERT INTO ITENS VALUES (10, 1)",
          "INSERT INTO ITENS VALUES (20, 2)", "INSERT INTO ITENS VALUES (30, 3)"})
      test::RunSql(fx.node(0), sql);
    const Lines lines = fx.RunCycle(50, sequential);
    Lines errors;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(errors),
                 [](const std::string& line) { return line.rfind("ERROR", 0) == 0; });
    // One error comes from the CHECK on customer 2 and one from the foreign key of item 20. Items
    // 10 and 30 have their customers and must arrive.
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(errors[0].rfind("ERROR: Matriz -> Loja | TABELA: CLIENTES | CHAVE: ID = '2' | ", 0),
              0u);
    EXPECT_EQ(errors[1].rfind("ERROR: Matriz -> Loja | TABELA: ITENS | CHAVE: ID = '20' | ", 0),
              0u);
    const char* const ids =
        "SELECT LIST(ID) FROM (SELECT ID FROM CLIENTES UNION ALL SELECT ID FROM ITENS ORDER BY 1)";
    EXPECT_EQ(test::QueryScalar(fx.node(1), ids), "1,3,10,30");
    // Ordering by TABELA puts the CLIENTES row before the ITENS row, so the joined text is
    // predictable.
    EXPECT_EQ(test::QueryScalar(fx.replicator(),
                                "SELECT LIST(REGISTROS, ';') FROM (SELECT REGISTROS FROM "
                                "REPLICACAO ORDER BY TABELA)"),
              "ID = '2';ID = '20'");

    // Sequential mode keeps cache order: the mended parent's change is newer than the
    // waiting child's, so the child is refused once more and arrives in the next cycle.
    test::RunSql(fx.node(0), "UPDATE CLIENTES SET LIMITE = 20 WHERE ID = 2");
    // The lines of this cycle are not checked, because in sequential mode they may hold the second
    // refusal of the child. Only the cycle after it must be free of errors.
    fx.RunCycle(50, sequential);
    const Lines after = fx.RunCycle(50, sequential);
    EXPECT_FALSE(HasError(after)) << ::testing::PrintToString(after);
    EXPECT_EQ(test::QueryScalar(fx.node(1), ids), "1,2,3,10,20,30");
    EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  }
}

}  // namespace
}  // namespace replicador
