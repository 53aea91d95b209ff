/*
 * Runs backups between throwaway databases and checks what lands in the receivers, which lines the
 * caller is given and what the daily log holds. The BackupTest cases go through the controller:
 * SetUp registers four nodes and fills the origin, a test may add INI files or change tables, then
 * RunBackup makes the call and hands back its lines. The BlockCopy cases skip the controller and
 * call CopyRowsInBlocks on two open connections, with a small block size so that block edges fall
 * on known ids. Settings, INI files and rows must be in place before the copy starts, since the
 * expected counts are worked out from them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <thread>

#include "common/error.h"
#include "common/program_folder.h"
#include "model/model_block_copy.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// The two literals join into one string, so the array has a single element, kStart[0], the line
// expected second in a full backup's output.
const char* const kStart[] = {
    "ATENÇÃO... ESSE PROCESSO PODE DEMORAR MINUTOS OU HORAS DEPENDENDO DA QUANTIDADE DE "
    "REGISTROS"};

// Runs one backup call on a worker thread, as the component does, and returns its lines.
Lines RunBackup(const ReplicationFixture& fx,
                const std::function<void(IControllerReplicator&)>& call, bool inject = false) {
  // The worker fills this vector by reference. It needs no lock, because the thread is joined
  // before the vector is read.
  Lines lines;
  // An exception that left this lambda would end the whole test process, since nothing can catch
  // it across the thread boundary.
  std::thread([&] {
    IControllerReplicatorPtr controller = fx.NewController();
    // The sink is set before the call so that the opening line is captured too.
    controller->Log([&](const std::string& line) { lines.push_back(line); });
    controller->InjectBankId(inject);
    call(*controller);
  }).join();
  return lines;
}

// Folds a table into one comparable string, such as "1=Ana;2=Bia". The inner ORDER BY fixes the
// order in which LIST sees the rows. COALESCE keeps a row whose NOME is null: without it the
// concatenation would be null and LIST would leave the row out.
std::string Rows(const TTipsConexao& node, const std::string& table) {
  return test::QueryScalar(node,
                           "SELECT LIST(ID || '=' || COALESCE(NOME, ''), ';') FROM (SELECT "
                           "ID, NOME FROM " +
                               table + " ORDER BY ID)");
}

// Matches a whole line, not part of one, so the expected text must carry the exact row count and
// punctuation.
bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Binary mode writes the "\r\n" in the text unchanged on any platform. The temporary stream closes
// at the end of the statement, so the file is complete before a backup reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Origin id 2, two receivers and one database that does not receive.
class BackupTest : public ::testing::Test {
 protected:
  // The last flag of each node separates the receivers, R3 and R4, from ORIGEM and N5. The ids, 2
  // to 5, are what the tests pass as the origin and what InjectBankId is checked against.
  void SetUp() override {
    origem_ = fx_.AddNode({"ORIGEM", 2, 1, true, false});
    r3_ = fx_.AddNode({"R3", 3, 2, true, true});
    r4_ = fx_.AddNode({"R4", 4, 3, false, true});
    n5_ = fx_.AddNode({"N5", 5, 4, true, false});
    fx_.CreateTable("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))",
                    "CLIENTES", {"ID"});
    fx_.CreateTable(
        "CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), "
        "PRECO NUMERIC(10,2))",
        "PRODUTOS", {"ID"});
    test::RunSql(origem_, "INSERT INTO CLIENTES VALUES (1, 'Ana')");
    test::RunSql(origem_, "INSERT INTO CLIENTES VALUES (2, 'Bia')");
    // The three prices add up to 4.00, the sum later expected on R4, which shows that decimals
    // survive the copy.
    test::RunSql(origem_, "INSERT INTO PRODUTOS VALUES (1, 'caneta', 2.5)");
    test::RunSql(origem_, "INSERT INTO PRODUTOS VALUES (2, 'lapis', 1)");
    test::RunSql(origem_, "INSERT INTO PRODUTOS VALUES (3, 'borracha', 0.5)");
  }

  // GoogleTest builds a new fixture object for each test, so every test starts from its own
  // ReplicationFixture and its own SetUp.
  ReplicationFixture fx_;
  TTipsConexao origem_, r3_, r4_, n5_;
};

TEST_F(BackupTest, FullBackupCopiesEveryListedTableToEachReceiverOnly) {
  // Same key overwritten, receiver-only row kept.
  test::RunSql(r3_, "INSERT INTO CLIENTES VALUES (1, 'Antiga')");
  test::RunSql(r3_, "INSERT INTO CLIENTES VALUES (9, 'So no R3')");
  // Taken after the two inserts above, which are ordinary writes and may be captured themselves.
  // An equal count at the end then shows that the backup added nothing.
  const std::string r3Capture = test::QueryScalar(r3_, "SELECT COUNT(*) FROM REPLICACAO");
  // No order file: the catalogue's list, which holds the capture table too.
  const Lines lines = RunBackup(fx_, [](IControllerReplicator& c) { c.BackupFull("x", 2); });

  // Stops the test here if lines are absent, because front(), back() and lines[1] are undefined on
  // a vector that is too short.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "AGUARDE... INICIANDO O BACKUP FULL");
  EXPECT_EQ(lines[1], kStart[0]);
  EXPECT_EQ(lines.back(), "===== BACKUP FULL FINALIZADO =====");
  EXPECT_TRUE(Has(lines, "BACKUP FULL ORIGEM -> R3 | CLIENTES(2 Registros)"));
  EXPECT_TRUE(Has(lines, "BACKUP FULL ORIGEM -> R4 | PRODUTOS(3 Registros)"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("REPLICACAO"), std::string::npos) << line;
    EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
    EXPECT_EQ(line.find("N5"), std::string::npos) << line;
  }
  // Id 1 changes from Antiga to Ana, id 2 is new, and id 9, unknown to the origin, stays: the copy
  // updates or inserts but does not delete.
  EXPECT_EQ(Rows(r3_, "CLIENTES"), "1=Ana;2=Bia;9=So no R3");
  EXPECT_EQ(Rows(r4_, "CLIENTES"), "1=Ana;2=Bia");
  EXPECT_EQ(Rows(r4_, "PRODUTOS"), "1=caneta;2=lapis;3=borracha");
  EXPECT_EQ(test::QueryScalar(r4_, "SELECT SUM(PRECO) FROM PRODUTOS"), "4.00");
  EXPECT_EQ(test::QueryScalar(n5_, "SELECT COUNT(*) FROM CLIENTES"), "0");
  // The capture table is never copied, and the engine's writes are not captured.
  EXPECT_EQ(test::QueryScalar(r3_, "SELECT COUNT(*) FROM REPLICACAO"), r3Capture);
  EXPECT_EQ(test::QueryScalar(r4_, "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

TEST_F(BackupTest, FullBackupFollowsTheInsertOrderFile) {
  // The section is the origin's name and the numbered keys give the order, here the reverse of the
  // alphabetical one. The capture table is listed in lower case to show that it is left out
  // whatever its case.
  WriteFile(ProgramFile("TABLE_INSERT_ORDER.ini"),
            "[ORIGEM]\r\n0=PRODUTOS\r\n1=replicacao\r\n2=CLIENTES\r\n");
  const Lines lines = RunBackup(fx_, [](IControllerReplicator& c) { c.BackupFull("x", 2); });
  const Lines expected = {
      "AGUARDE... INICIANDO O BACKUP FULL",
      kStart[0],
      "BACKUP FULL ORIGEM -> R3 | PRODUTOS(3 Registros)",
      "BACKUP FULL ORIGEM -> R3 | CLIENTES(2 Registros)",
      "BACKUP FULL ORIGEM -> R4 | PRODUTOS(3 Registros)",
      "BACKUP FULL ORIGEM -> R4 | CLIENTES(2 Registros)",
      "===== BACKUP FULL FINALIZADO =====",
  };
  // Comparing the whole list also fixes the nesting: one receiver gets all its tables before the
  // next one starts, and the capture table leaves no line.
  EXPECT_EQ(lines, expected);
}

TEST_F(BackupTest, UnknownOriginCopiesNothing) {
  // No node has id 77. The opening and closing lines still come, with nothing between them.
  const Lines lines = RunBackup(fx_, [](IControllerReplicator& c) { c.BackupFull("x", 77); });
  EXPECT_EQ(lines, (Lines{"AGUARDE... INICIANDO O BACKUP FULL", kStart[0],
                          "===== BACKUP FULL FINALIZADO ====="}));
  EXPECT_EQ(test::QueryScalar(r3_, "SELECT COUNT(*) FROM CLIENTES"), "0");
}

TEST_F(BackupTest, TableMissingOnTheReceiverGivesTheCountThenTheServersError) {
  // Created by a direct statement on the origin alone, so neither receiver has the table.
  test::RunSql(origem_,
               "CREATE TABLE SO_ORIGEM (ID INTEGER NOT NULL PRIMARY KEY, NOME "
               "VARCHAR(10))");
  test::RunSql(origem_, "INSERT INTO SO_ORIGEM VALUES (1, 'x')");
  const Lines lines =
      RunBackup(fx_, [](IControllerReplicator& c) { c.BackupTable("x", "SO_ORIGEM", 2); });
  // Seven lines: two at the start, a count and an error for each of the two receivers, and the
  // closing line. The failure on R3 does not keep R4 from being tried.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "AGUARDE... INICIANDO O BACKUP TABLE");
  EXPECT_EQ(lines[2], "BACKUP TABLE ORIGEM -> R3 | SO_ORIGEM(1 Registros)");
  // rfind with position 0 can only match at the start, so this is a prefix test. The rest is the
  // server's wording, of which only the table name is checked.
  EXPECT_EQ(lines[3].rfind("ERROR: ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("SO_ORIGEM"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "BACKUP TABLE ORIGEM -> R4 | SO_ORIGEM(1 Registros)");
  EXPECT_EQ(lines[5].rfind("ERROR: ", 0), 0u) << lines[5];
  EXPECT_EQ(lines[6], "===== BACKUP TABLE FINALIZADO =====");
  EXPECT_NE(fx_.LogText().find("!!!!!!! Erro na Insercao !!!!!!!"), std::string::npos);
}

TEST_F(BackupTest, TableLargerThanOneBlockArrivesWhole) {
  // 45,000 rows: more than two blocks of the copy (loaded without capture, which would record
  // every row).
  test::RunSql(origem_, "ALTER TRIGGER RPL_0_CLIENTES_REG INACTIVE");
  test::RunSql(origem_,
               "EXECUTE BLOCK AS DECLARE I INTEGER = 100; BEGIN WHILE (I < 45100) DO BEGIN "
               "INSERT INTO CLIENTES VALUES (:I, 'n' || :I); I = I + 1; END END");
  const Lines lines =
      RunBackup(fx_, [](IControllerReplicator& c) { c.BackupTable("x", "CLIENTES", 2); });
  EXPECT_TRUE(Has(lines, "BACKUP TABLE ORIGEM -> R4 | CLIENTES(45002 Registros)"));
  EXPECT_EQ(test::QueryScalar(r4_, "SELECT COUNT(*) FROM CLIENTES"), "45002");
  EXPECT_EQ(test::QueryScalar(r4_, "SELECT NOME FROM CLIENTES WHERE ID = 45099"), "n45099");
  // The daily log traces every value.
  EXPECT_NE(fx_.LogText().find("NOME : n45099"), std::string::npos);
}

TEST_F(BackupTest, SqltableStatementSelectsWhatTheTableReceives) {
  // CLIENTES comes first: its column list must not leak into PRODUTOS.
  WriteFile(ProgramFile("TABLE_INSERT_ORDER.ini"), "[ORIGEM]\r\n0=CLIENTES\r\n1=PRODUTOS\r\n");
  WriteFile(ProgramFile("SQLTABLE.ini"),
            "[ORIGEM]\r\nPRODUTOS=SELECT ID, UPPER(NOME) AS NOME FROM PRODUTOS WHERE ID ^< 3\r\n");
  // With "^" removed the statement reads ... WHERE ID < 3.
  const Lines lines = RunBackup(fx_, [](IControllerReplicator& c) { c.BackupFull("x", 2); });
  for (const std::string& line : lines) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
  EXPECT_EQ(Rows(r3_, "PRODUTOS"), "1=CANETA;2=LAPIS");
  // The statement returns only ID and NOME, so PRECO is not part of the write and stays null in
  // both rows. Id 3 is filtered out by the WHERE.
  EXPECT_EQ(test::QueryScalar(r3_, "SELECT COUNT(*) FROM PRODUTOS WHERE PRECO IS NULL"), "2");
  EXPECT_EQ(Rows(r3_, "CLIENTES"), "1=Ana;2=Bia");
}

TEST_F(BackupTest, SqltableStatementThatIsNotAQueryIsRefused) {
  WriteFile(ProgramFile("TABLE_INSERT_ORDER.ini"), "[ORIGEM]\r\n0=PRODUTOS\r\n");
  WriteFile(ProgramFile("SQLTABLE.ini"), "[ORIGEM]\r\nPRODUTOS=DELETE FROM PRODUTOS\r\n");
  const Lines lines = RunBackup(fx_, [](IControllerReplicator& c) { c.BackupFull("x", 2); });
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3],
            "ERROR: A instrução do SQLTABLE.ini para a tabela PRODUTOS não é uma consulta "
            "(SELECT)");
  // All three rows are still on the origin, so the DELETE was refused before it ran, not after.
  EXPECT_EQ(test::QueryScalar(origem_, "SELECT COUNT(*) FROM PRODUTOS"), "3");
  EXPECT_EQ(test::QueryScalar(r3_, "SELECT COUNT(*) FROM PRODUTOS"), "0");
}

TEST_F(BackupTest, InjectBankIdStampsTheOriginsId) {
  for (const TTipsConexao& node : {origem_, r3_, r4_, n5_})
    test::RunSql(node, "ALTER TABLE CLIENTES ADD RPL_IDFILIAL SMALLINT");
  // 7 is no node's id and differs from the origin's 2, so a 2 on the receiver can only come from
  // the stamping, not from a plain copy.
  test::RunSql(origem_, "UPDATE CLIENTES SET RPL_IDFILIAL = 7");
  RunBackup(
      fx_, [](IControllerReplicator& c) { c.BackupTable("x", "CLIENTES", 2); }, true);
  EXPECT_EQ(test::QueryScalar(r3_, "SELECT LIST(DISTINCT RPL_IDFILIAL) FROM CLIENTES"), "2");
}

// Nodes A and B, each with a table T (ID key, V VARCHAR(width)).
std::pair<TTipsConexao, TTipsConexao> TwoNodesWithT(ReplicationFixture& fx, int width) {
  const TTipsConexao a = fx.AddNode({"A", 1, 1});
  const TTipsConexao b = fx.AddNode({"B", 2, 2});
  // The width must hold the longest value a test writes: 'longo' needs 5 characters and 'so em B'
  // needs 7, hence the 5 and 8 passed by the callers.
  for (const TTipsConexao& node : {a, b})
    test::RunSql(node, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(" +
                           std::to_string(width) + "))");
  return {a, b};
}

// Rows 1..n of T, each with V = 'v' || ID.
void FillT(const TTipsConexao& node, int rows) {
  test::RunSql(node,
               "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(rows) +
                   ") DO BEGIN INSERT INTO T VALUES (:I, 'v' || :I); I = I + 1; END END");
}

// Each block is its own transaction: a block that fails leaves the ones before it written.
TEST(BlockCopy, EveryBlockCommitsOnItsOwn) {
  ReplicationFixture fx;
  const auto [a, b] = TwoNodesWithT(fx, 5);
  // With blocks of 5, 23 rows make four full blocks and one of 3. The ids 1 to 23 add up to 276.
  FillT(a, 23);
  IModelConexaoPtr provider = TModelConexao::New(a);
  IModelConexaoPtr destination = TModelConexao::New(b);
  EXPECT_EQ(CopyRowsInBlocks(*provider, *destination,
                             {.Select = "SELECT ID, V FROM T", .Table = "T", .BlockRows = 5}),
            23);
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) || '/' || SUM(ID) FROM T"), "23/276");

  // Row 13 (third block, in key order) is refused by the receiver.
  test::RunSql(b, "DELETE FROM T");
  test::RunSql(a, "UPDATE T SET V = 'longo' WHERE ID = 13");
  test::RunSql(b, "ALTER TABLE T ADD CONSTRAINT CK_T CHECK (V <> 'longo')");
  // ORDER BY puts ids 11 to 15 in the third block, and a single writer takes the blocks in turn.
  // Exactly ids 1 to 10 are therefore written when row 13 is refused, giving "10/10".
  EXPECT_THROW(CopyRowsInBlocks(*provider, *destination,
                                {.Select = "SELECT ID, V FROM T ORDER BY ID",
                                 .Table = "T",
                                 .BlockRows = 5,
                                 .Writers = 1}),
               Error);
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) || '/' || MAX(ID) FROM T"), "10/10");

  // A provider statement that fails is raised, and the reading thread ends with it.
  EXPECT_THROW(CopyRowsInBlocks(*provider, *destination,
                                {.Select = "SELECT ID, V FROM NAO_EXISTE", .Table = "T"}),
               Error);
}

// Two writers: every block arrives once, rows already there are updated, a row only the
// receiver has stays; a refused block leaves the blocks before it written and itself not.
TEST(BlockCopy, TwoWritersCopyEveryBlockAsAnUpsert) {
  ReplicationFixture fx;
  const auto [a, b] = TwoNodesWithT(fx, 8);
  FillT(a, 103);
  test::RunSql(b, "INSERT INTO T VALUES (7, 'velho')");
  test::RunSql(b, "INSERT INTO T VALUES (500, 'so em B')");
  IModelConexaoPtr provider = TModelConexao::New(a);
  IModelConexaoPtr destination = TModelConexao::New(b);
  // The order fixes which ids share a block, 1 to 5, 6 to 10, 11 to 15 and so on, which the second
  // half relies on when it reuses this same copy.
  const TBlockCopy copy{
      .Select = "SELECT ID, V FROM T ORDER BY ID", .Table = "T", .BlockRows = 5, .Writers = 2};
  EXPECT_EQ(CopyRowsInBlocks(*provider, *destination, copy), 103);
  // 103 copied rows plus the receiver's own row 500 make 104. The ids add up to 103 * 104 / 2 +
  // 500 = 5856.
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) || '/' || SUM(ID) FROM T"), "104/5856");
  // Row 7 held 'velho' before the copy, so reaching 103 proves that it was updated.
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) FROM T WHERE V = 'v' || ID"), "103");
  EXPECT_EQ(test::QueryScalar(b, "SELECT V FROM T WHERE ID = 500"), "so em B");

  test::RunSql(b, "DELETE FROM T");
  test::RunSql(a, "UPDATE T SET V = 'longo' WHERE ID = 13");
  test::RunSql(b, "ALTER TABLE T ADD CONSTRAINT CK_T CHECK (V <> 'longo')");
  EXPECT_THROW(CopyRowsInBlocks(*provider, *destination, copy), Error);
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) FROM T WHERE ID <= 10"), "10");
  // Rows 11, 12, 14 and 15 are valid but share a block with 13, so they are undone with it. Ids
  // above 15 are not checked, because the other writer may already have a later block in hand.
  EXPECT_EQ(test::QueryScalar(b, "SELECT COUNT(*) FROM T WHERE ID BETWEEN 11 AND 15"), "0");
}

// LOGVALUES: the value lines come and go with the setting; statements and markers stay.
TEST(BlockCopy, RowValuesInTheDailyLogFollowTheSetting) {
  ReplicationFixture fx;
  const auto [a, b] = TwoNodesWithT(fx, 5);
  test::RunSql(a, "INSERT INTO T VALUES (1, 'um')");
  IModelConexaoPtr provider = TModelConexao::New(a);
  IModelConexaoPtr destination = TModelConexao::New(b);
  // The log settings outlive the fixture, so they are kept here and put back at the end for the
  // tests that follow.
  const TLogSettings before = LogSettings();
  for (const bool values : {false, true}) {
    ConfigurarLog({.Values = values, .Days = 0});
    // Remembers where the log ends, so that each pass searches only what its own copy wrote.
    const size_t from = fx.LogText().size();
    // The second pass sends the same row again. The statement matches on ID, so it updates the row
    // instead of failing on the key.
    CopyRowsInBlocks(*provider, *destination, {.Select = "SELECT ID, V FROM T", .Table = "T"});
    const std::string log = fx.LogText().substr(from);
    EXPECT_NE(log.find("UPDATE OR INSERT INTO T(ID,V) VALUES (:ID,:V) matching (ID)"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("===== Inserido com Sucesso ====="), std::string::npos) << log;
    // The comparison yields a bool, so the line must be present when values is true and absent
    // when it is false.
    EXPECT_EQ(log.find("V : um") != std::string::npos, values) << log;
    EXPECT_EQ(log.find("ID : 1") != std::string::npos, values) << log;
  }
  ConfigurarLog(before);
}

// With values logged and two writers, every block's value lines are all there, row by row in
// the provider's order, right after its marker and statement; no other line comes between.
TEST(BlockCopy, EachBlocksValueLinesStandTogetherBetweenItsMarkers) {
  ReplicationFixture fx;
  const auto [a, b] = TwoNodesWithT(fx, 8);
  FillT(a, 23);
  IModelConexaoPtr provider = TModelConexao::New(a);
  IModelConexaoPtr destination = TModelConexao::New(b);
  const TLogSettings before = LogSettings();
  ConfigurarLog({.Values = true, .Days = 0});
  const size_t from = fx.LogText().size();
  CopyRowsInBlocks(
      *provider, *destination,
      {.Select = "SELECT ID, V FROM T ORDER BY ID", .Table = "T", .BlockRows = 5, .Writers = 2});
  // Restored before the checks, because a failing ASSERT returns from the test at once.
  ConfigurarLog(before);
  FlushLog();
  // Every line without its time stamp.
  std::vector<std::string> lines;
  const std::string log = fx.LogText().substr(from);
  // Splits at each "\r\n" and drops the first 11 characters. The min keeps a shorter line from
  // making substr throw; such a line becomes empty.
  for (size_t at = 0, end; (end = log.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(log.substr(at, end - at).substr(std::min<size_t>(11, end - at)));
  std::vector<int> ids;
  int blocks = 0, successes = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    successes += lines[i] == "===== Inserido com Sucesso =====";
    if (lines[i] != "===== Insercao de Registro =====") continue;
    ++blocks;
    // Guards the read of the next line, which the following check reaches by advancing i.
    ASSERT_LT(i + 1, lines.size());
    EXPECT_EQ(lines[++i], "UPDATE OR INSERT INTO T(ID,V) VALUES (:ID,:V) matching (ID)");
    ++i;  // the statement's own line end
    // The block's rows: consecutive ids, each ID line followed by its V line.
    const int first = i + 1 < lines.size() && lines[i + 1].rfind("ID : ", 0) == 0
                          ? std::stoi(lines[i + 1].substr(5))
                          : -1;
    int rows = 0;
    // Consumes the rows in pairs, so both lines of a pair must exist. It leaves i on the last V
    // line, and the outer loop goes on from there.
    while (i + 2 < lines.size() && lines[i + 1].rfind("ID : ", 0) == 0) {
      const int id = std::stoi(lines[i + 1].substr(5));
      EXPECT_EQ(id, first + rows);
      EXPECT_EQ(lines[i + 2], "V : v" + std::to_string(id));
      ids.push_back(id);
      ++rows;
      i += 2;
    }
    // 24 - first is the number of rows left up to id 23: a block from 1 needs 5, the one from 21
    // needs 3. A block without value lines has first = -1 and 0 rows where 5 are expected, so it
    // fails.
    EXPECT_EQ(rows, std::min(5, 24 - first)) << "block from " << first;
  }
  EXPECT_EQ(blocks, 5);
  EXPECT_EQ(successes, 5);
  // Two writers may log their blocks in either order, so the ids are sorted before checking that 1
  // to 23 each appear once.
  std::sort(ids.begin(), ids.end());
  ASSERT_EQ(ids.size(), 23u);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
}

}  // namespace
}  // namespace replicador
