/*
 * Checks what createReplicationStructure leaves in each registered node: triggers, indexes and
 * columns, the messages reported on the way, the key texts that the triggers write, and the order
 * and column files. Each test registers nodes in the replicator's BANCOS table, runs the
 * controller and compares the lines gathered in fx_.lines with the node's catalogue and its
 * REPLICACAO rows. Since fx_.lines keeps growing, tests that compare messages clear it just before
 * the run they look at. Nodes and their tables must exist before that run, because it works from
 * the register and the catalogue.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "model/firebird/fb_client.h"
#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;
using Rows = std::vector<std::string>;

// Long enough for its trigger name to be cut: as entry 2 it gives RPL_2_TABELA_COM_NOME_LO_REG,
// which keeps 18 of the 25 characters.
constexpr char kLongTable[] = "TABELA_COM_NOME_LONGO_XYZ";  // 25 characters

// Runs one statement, committed, on an embedded attachment whose parameters carry no process
// name, as embedded programs and some drivers attach.
void RunWithoutProcessName(const std::string& database, const std::string& sql) {
  using namespace Firebird;
  FbClient& client = FbClient::Get("");
  FbStatus status(client);
  const test::TestServer& server = test::TestServer::Get();
  IXpbBuilder* dpb = client.util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
  dpb->insertString(&status, isc_dpb_user_name, server.user.c_str());
  dpb->insertString(&status, isc_dpb_password, server.password.c_str());
  // Limits the attachment to the engine loaded into this process, so database must be a plain file
  // path without host or port.
  dpb->insertString(&status, isc_dpb_config, "Providers=Engine12");
  IAttachment* attachment = client.provider()->attachDatabase(
      &status, database.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
  dpb->dispose();
  // An empty parameter buffer asks for Firebird's default transaction: snapshot, read-write,
  // waiting on locks.
  ITransaction* transaction = attachment->startTransaction(&status, 0, nullptr);
  attachment->execute(&status, transaction, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
  // Has to come before the detach, which the server refuses while a transaction is still active.
  transaction->commit(&status);
  attachment->detach(&status);
}

// Whether lines hold run, its lines one after the other.
testing::AssertionResult HasRun(const Rows& lines, const Rows& run) {
  // The lines of run must be adjacent and in order, but may start anywhere. An empty run always
  // matches.
  if (std::search(lines.begin(), lines.end(), run.begin(), run.end()) != lines.end())
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << testing::PrintToString(lines);
}

// Runs every test on nodes with the same three tables where possible, each a different case for
// the triggers: a key of two columns, no key at all, and a name too long to fit whole.
class StructureNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { fx_.Controller()->createReplicationBank(""); }

  // A node with a composite key, a table without key and a long name with a text key.
  TTipsConexao AddShopNode(int id, const std::string& name, bool send, bool receive,
                           const std::string& tablesSend) {
    // Registers the node first and then fills its database. No capture trigger is made yet, so a
    // test can still change the register or add tables before it runs the structure.
    TTipsConexao node = fx_.AddNode(id, name, send, receive, tablesSend);
    test::RunSql(node,
                 "CREATE TABLE PEDIDO (FILIAL INTEGER NOT NULL, NUMERO INTEGER NOT NULL, OBS "
                 "VARCHAR(20), CONSTRAINT PK_PEDIDO PRIMARY KEY (FILIAL, NUMERO))");
    test::RunSql(node, "CREATE TABLE SEMCHAVE (X INTEGER)");
    test::RunSql(node, std::string("CREATE TABLE ") + kLongTable +
                           " (ID VARCHAR(20) NOT NULL PRIMARY KEY, NOME VARCHAR(20))");
    return node;
  }

  // Capture rows as "TABELA|ACAO|REGISTROS", in capture order.
  static Rows Captured(const TTipsConexao& node) {
    return StructureFixture::Column(
        node,
        "SELECT TRIM(TABELA) || '|' || ACAO || '|' || REGISTROS FROM REPLICACAO ORDER BY "
        "SEQUENCIA");
  }
  // Lists the triggers of the whole database, those on REPLICACAO itself included. The system flag
  // leaves out the ones Firebird makes for its own use.
  static Rows UserTriggers(const TTipsConexao& node) {
    return StructureFixture::Column(node,
                                    "SELECT RDB$TRIGGER_NAME FROM RDB$TRIGGERS WHERE "
                                    "RDB$SYSTEM_FLAG = 0 ORDER BY 1");
  }
  static std::string Count(const TTipsConexao& node, const std::string& sql) {
    return test::QueryScalar(node, sql);
  }

  StructureFixture fx_;
};

TEST_F(StructureNodeTest, CreatesCaptureTriggersWithNamesMessagesAndKeyTexts) {
  // Lower case and stray spaces are deliberate: entries are trimmed and matched to the catalogue's
  // names without regard to case.
  TTipsConexao a = AddShopNode(1, "A", true, true,
                               std::string(" pedido, semchave,") + "tabela_com_nome_longo_xyz");
  TTipsConexao b = AddShopNode(2, "B", false, false, "");
  fx_.lines.clear();
  fx_.Controller()->createReplicationStructure("C:\\Replicador\\Replicador.exe", "");

  // Reported for both nodes, since the capture table and its helpers are made whether or not a
  // node sends.
  const Rows nodeLines = {
      "GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO",
      "TABELA DE REPLICAÇÃO CRIADA COM SUCESSO",
      "TRIGGER TABELA DE REPLICAÇÃO CRIADA COM SUCESSO",
      "INDEX DE REPLICAÇÃO CRIADO COM SUCESSO",
  };
  Rows expected = {"CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: A"};
  expected.insert(expected.end(), nodeLines.begin(), nodeLines.end());
  expected.insert(expected.end(),
                  {"TRIGGER DA TABELA PEDIDO CRIADAS COM SUCESSO",
                   std::string("TRIGGER DA TABELA ") + kLongTable + " CRIADAS COM SUCESSO",
                   "ESTRUTURA CRIADA COM SUCESSO", "CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: B"});
  expected.insert(expected.end(), nodeLines.begin(), nodeLines.end());
  expected.push_back("ESTRUTURA CRIADA COM SUCESSO");
  // Compares the full sequence, so an extra line fails too: SEMCHAVE, which has no primary key,
  // must add none.
  EXPECT_EQ(fx_.lines, expected);

  // The table without key keeps its list position: the long name is entry 2.
  EXPECT_EQ(UserTriggers(a), (Rows{"REPLICACAO_BI0", "REPLICACAO_RPLI0", "RPL_0_PEDIDO_REG",
                                   "RPL_2_TABELA_COM_NOME_LO_REG"}));
  // A node that neither sends nor receives gets the capture table but no capture trigger.
  EXPECT_EQ(UserTriggers(b), (Rows{"REPLICACAO_RPLI0"}));
  EXPECT_EQ(Count(b, "SELECT COUNT(*) FROM RDB$INDICES WHERE RDB$INDEX_NAME = 'PK_REPLICACAO'"),
            "1");
  EXPECT_EQ(Count(b,
                  "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = "
                  "'GET_HEX_UUID'"),
            "1");

  // Writes of another program are captured with the key text of the row.
  test::RunSql(a, "INSERT INTO PEDIDO (FILIAL, NUMERO) VALUES (1, 507)");
  // The literal stores O'Brien. The captured text doubles the quote again, so that it can stand as
  // a condition in a WHERE clause.
  test::RunSql(a, std::string("INSERT INTO ") + kLongTable + " (ID) VALUES ('O''Brien')");
  // Nothing may be captured for this insert: without a key there is no text that could identify
  // the row.
  test::RunSql(a, "INSERT INTO SEMCHAVE (X) VALUES (1)");
  test::RunSql(b, "INSERT INTO PEDIDO (FILIAL, NUMERO) VALUES (1, 1)");
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|I|FILIAL = '1' AND NUMERO = '507'",
                               std::string(kLongTable) + "|I|ID = 'O''Brien'"}));
  EXPECT_EQ(Count(b, "SELECT COUNT(*) FROM REPLICACAO"), "0");
  const std::string guuid = test::QueryScalar(a, "SELECT FIRST 1 GUUID FROM REPLICACAO");
  EXPECT_EQ(guuid.size(), 32u);
  EXPECT_EQ(guuid.find_first_not_of("0123456789abcdef"), std::string::npos);

  // An update of a non-key column records the key once; a key change also drops the old key;
  // a delete records the old key.
  test::RunSql(a, "DELETE FROM REPLICACAO");
  // Old and new key are equal here, so the trigger writes one U row and no D row.
  test::RunSql(a, "UPDATE PEDIDO SET OBS = 'x'");
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|U|FILIAL = '1' AND NUMERO = '507'"}));
  test::RunSql(a, "DELETE FROM REPLICACAO");
  test::RunSql(a, "UPDATE PEDIDO SET NUMERO = 508");
  // The change from 507 to 508 gives two rows: U with the new key, then D with the old one, so
  // that a receiver does not keep the row under 507.
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|U|FILIAL = '1' AND NUMERO = '508'",
                               "PEDIDO|D|FILIAL = '1' AND NUMERO = '507'"}));
  // Both rows share one time stamp, which leaves SEQUENCIA as the only thing that orders them.
  EXPECT_EQ(Count(a, "SELECT COUNT(DISTINCT DATAINCLUSAO) FROM REPLICACAO"), "1");
  test::RunSql(a, "DELETE FROM REPLICACAO");
  test::RunSql(a, "DELETE FROM PEDIDO");
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|D|FILIAL = '1' AND NUMERO = '508'"}));
}

TEST_F(StructureNodeTest, ReplicatorWritesAreNotCapturedButUnnamedClientsAre) {
  TTipsConexao a = AddShopNode(1, "A", true, true, "PEDIDO");
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");

  TTipsConexao asReplicator = a;
  // A full path, while the structure was created with the bare program name: the trigger has to
  // find that name inside the longer text the server reports.
  asReplicator.ProcessName = fx_.folder.path() + "/" + StructureFixture::kApplication;
  {
    // The connection lives in its own scope and is closed before the rows are counted.
    TModelConexao connection(asReplicator);
    connection.Query(0).ExecuteSQL("INSERT INTO PEDIDO (FILIAL, NUMERO) VALUES (1, 1)");
  }
  EXPECT_EQ(Count(a, "SELECT COUNT(*) FROM REPLICACAO"), "0");

  // An embedded attachment that gives no process name: the server reports none.
  RunWithoutProcessName(a.Database, "INSERT INTO PEDIDO (FILIAL, NUMERO) VALUES (1, 2)");
  // With no process name the server reports NULL. A trigger that compared it directly would get
  // NULL, which a condition treats as not true, and the write would be lost without a message.
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|I|FILIAL = '1' AND NUMERO = '2'"}));
}

// The production structure writes an approximate key through RPL_TEXTO_APROXIMADO, beside an
// exact column of the same key: the text of 0.1 + 0.2 finds its row again.
TEST_F(StructureNodeTest, ApproximateKeyColumnsAreCapturedAsTextsThatFindTheRow) {
  TTipsConexao a = fx_.AddNode(1, "A", true, true, "MEDIDA");
  test::RunSql(a,
               "CREATE TABLE MEDIDA (N INTEGER NOT NULL, K DOUBLE PRECISION NOT NULL, "
               "CONSTRAINT PK_MEDIDA PRIMARY KEY (N, K))");
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  // The exponents make both literals DOUBLE PRECISION; without them they would be exact numerics.
  // The double sum is slightly above 0.3, about 0.30000000000000004.
  test::RunSql(a, "INSERT INTO MEDIDA VALUES (1, 0.1e0 + 0.2e0)");
  const Rows captured = Captured(a);
  // Stops the test here if the count is wrong, because captured[0] is read next.
  ASSERT_EQ(captured.size(), 1u);
  const std::string prefix = "MEDIDA|I|N = '1' AND K = '";
  ASSERT_TRUE(captured[0].starts_with(prefix)) << captured[0];
  // Cuts off the prefix and the closing quote, leaving only the digits of K.
  const std::string value =
      captured[0].substr(prefix.size(), captured[0].size() - prefix.size() - 1);
  // This is the sum rounded to 16 decimals, a different double that would no longer match the
  // stored key.
  EXPECT_NE(value, "0.3000000000000000");
  // Equality on a double succeeds only if the text converts back to the very same value.
  EXPECT_EQ(Count(a, "SELECT COUNT(*) FROM MEDIDA WHERE N = 1 AND K = CAST('" + value +
                         "' AS DOUBLE PRECISION)"),
            "1");
}

TEST_F(StructureNodeTest, SecondRunReplacesTriggersOnlyAndAddsBranchColumnOnce) {
  // With an empty send list the tables come from the catalogue, less those named in TABELASEXCETO.
  TTipsConexao a = AddShopNode(1, "A", true, true, "");
  test::RunSql(fx_.replicator, "UPDATE BANCOS SET TABELASEXCETO = 'semchave'");
  // The true argument turns on the RPL_IDFILIAL column, which runs with the default argument do
  // not report.
  fx_.Controller(true)->createReplicationStructure(StructureFixture::kApplication, "");
  const Rows firstLines = fx_.lines;
  EXPECT_NE(
      std::find(firstLines.begin(), firstLines.end(), "CAMPO FILIAL NA PEDIDO CRIADAS COM SUCESSO"),
      firstLines.end());
  // A change captured between the two runs, to show that the second one keeps pending rows.
  test::RunSql(a, "INSERT INTO PEDIDO (FILIAL, NUMERO) VALUES (1, 1)");
  const Rows triggers = UserTriggers(a);
  const Rows branchColumns = StructureFixture::Column(
      a,
      "SELECT RDB$RELATION_NAME FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME = "
      "'RPL_IDFILIAL' ORDER BY 1");
  // SEMCHAVE is on the exception list, so it gets no column either.
  EXPECT_EQ(branchColumns, (Rows{"PEDIDO", kLongTable}));

  fx_.lines.clear();
  fx_.Controller(true)->createReplicationStructure(StructureFixture::kApplication, "");
  // The lines for the table, the index and the branch column are absent because those objects are
  // already there. The generator and the triggers are reported on each run.
  EXPECT_EQ(fx_.lines,
            (Rows{"CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: A",
                  "GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO",
                  "TRIGGER TABELA DE REPLICAÇÃO CRIADA COM SUCESSO",
                  "TRIGGER DA TABELA PEDIDO CRIADAS COM SUCESSO",
                  std::string("TRIGGER DA TABELA ") + kLongTable + " CRIADAS COM SUCESSO",
                  "ESTRUTURA CRIADA COM SUCESSO"}));
  EXPECT_EQ(UserTriggers(a), triggers);
  // Still one row: the capture table was not made anew.
  EXPECT_EQ(Captured(a), (Rows{"PEDIDO|I|FILIAL = '1' AND NUMERO = '1'"}));
  EXPECT_EQ(StructureFixture::Column(a,
                                     "SELECT RDB$RELATION_NAME FROM RDB$RELATION_FIELDS WHERE "
                                     "RDB$FIELD_NAME = 'RPL_IDFILIAL' ORDER BY 1"),
            branchColumns);
}

TEST_F(StructureNodeTest, TableListFollowsSendListOrFallsBackToCatalogueMinusExceptions) {
  // The repeated entry and the table without key both stay in the list, since an entry's position
  // goes into its trigger's name and dropping one would shift the others.
  AddShopNode(1, "A", true, true, "pedido, semchave,pedido");
  // A list of blanks only counts as empty and falls back to the catalogue.
  AddShopNode(2, "B", true, true, "   ");
  test::RunSql(fx_.replicator, "UPDATE BANCOS SET TABELASEXCETO = 'semchave' WHERE ID = 2");
  auto controller = fx_.Controller();
  // getSendTables is read after this call, which loads the registered nodes and their tables.
  controller->createReplicationList();
  EXPECT_EQ(controller->getSendTables(1), (Rows{"PEDIDO", "SEMCHAVE", "PEDIDO"}));
  EXPECT_EQ(controller->getSendTables(2), (Rows{"PEDIDO", kLongTable}));
}

// A table created in quotes is captured under the catalogue's name, whatever case the list
// gives it; a listed table the node does not hold is reported and keeps its list position.
TEST_F(StructureNodeTest, MixedCaseTableIsCapturedUnderItsOwnNameAndMissingOnesAreReported) {
  // The missing table is entry 0, so the triggers below start at RPL_1 and RPL_2.
  TTipsConexao a = AddShopNode(1, "A", true, true, "FALTANDO, Clientes, pedido");
  // Quoted names keep their case in the catalogue, while unquoted ones are stored in upper case.
  test::RunSql(a, "CREATE TABLE \"Clientes\" (\"Id\" INTEGER NOT NULL PRIMARY KEY)");
  fx_.lines.clear();
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  const Rows expected = {"ERROR: TABELA FALTANDO NÃO ENCONTRADA NO BANCO A",
                         "TRIGGER DA TABELA Clientes CRIADAS COM SUCESSO",
                         "TRIGGER DA TABELA PEDIDO CRIADAS COM SUCESSO"};
  // The error line is followed directly by the other two tables, so a missing table does not end
  // the node's pass.
  EXPECT_TRUE(HasRun(fx_.lines, expected));
  EXPECT_EQ(UserTriggers(a),
            (Rows{"REPLICACAO_BI0", "REPLICACAO_RPLI0", "RPL_1_Clientes_REG", "RPL_2_PEDIDO_REG"}));
  test::RunSql(a, "INSERT INTO \"Clientes\" VALUES (9)");
  // The key column also appears as the catalogue spells it, Id and not ID.
  EXPECT_EQ(Captured(a), (Rows{"Clientes|I|Id = '9'"}));
}

// A node whose capture table cannot be made (an application's view holds the name) fails the
// operation like any other step: an "ERROR: " line, recorded, and the other nodes still get
// theirs.
// The line is the server's message alone, yet the operation fails.
TEST_F(StructureNodeTest, CaptureTableThatCannotBeMadeFailsTheOperation) {
  TTipsConexao a = fx_.AddNode(1, "A", true, true);
  fx_.AddNode(2, "B", true, true);
  // Tables and views share one set of names in Firebird, so CREATE TABLE REPLICACAO must fail on
  // this node.
  test::RunSql(a, "CREATE VIEW REPLICACAO (X) AS SELECT 1 FROM RDB$DATABASE");
  fx_.lines.clear();
  // Kept in a variable because Outcome is read from the same controller after the run.
  auto controller = fx_.Controller();
  controller->createReplicationStructure(StructureFixture::kApplication, "");

  ASSERT_GE(fx_.lines.size(), 3u);
  EXPECT_EQ(fx_.lines[1], "GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO");
  // The text carries no prefix, so a caller cannot tell the failure by the line alone and has to
  // ask Outcome.
  EXPECT_FALSE(fx_.lines[2].starts_with("ERROR: ")) << fx_.lines[2];
  EXPECT_NE(fx_.lines[2].find("REPLICACAO"), std::string::npos) << fx_.lines[2];
  const TActionOutcome outcome = controller->Outcome();
  // FirstFailure is dereferenced next, which needs a recorded failure.
  ASSERT_TRUE(outcome.Failed());
  EXPECT_EQ(outcome.FirstFailure()->Kind, TFailureKind::StructureFailure);
  EXPECT_EQ(outcome.FirstFailure()->Line, fx_.lines[2]);
  const Rows nodeB = {"CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: B",
                      "GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO",
                      "TABELA DE REPLICAÇÃO CRIADA COM SUCESSO"};
  // Node B comes after the failing one and still gets its capture table.
  EXPECT_TRUE(HasRun(fx_.lines, nodeB));
}

TEST_F(StructureNodeTest, OrderAndColumnFilesAreWrittenOnceAndKept) {
  TTipsConexao a = AddShopNode(1, "A", true, true, "pedido, semchave");
  AddShopNode(2, "B", true, true, "");
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");

  const std::string insertFile = fx_.folder.File("TABLE_INSERT_ORDER.ini");
  const std::string deleteFile = fx_.folder.File("TABLE_DELETE_ORDER.ini");
  const std::string fieldsFile = fx_.folder.File("FIELDS.ini");
  const IniFile order = IniFile::Load(insertFile);
  // One section per node, named by its description in the register.
  EXPECT_EQ(order.Sections(), (Rows{"A", "B"}));
  // The first node's pass wrote the files, before the second node had its capture table.
  Rows tablesB = order.ReadSectionValues("B");
  // Sorted because this check is about which tables are listed and not about their order in the
  // file.
  std::sort(tablesB.begin(), tablesB.end());
  EXPECT_EQ(tablesB, (Rows{"PEDIDO", "SEMCHAVE", kLongTable}));
  // Entries have the form number=table and count from 0.
  EXPECT_EQ(order.ReadSection("A").front(), "0");
  EXPECT_EQ(test::ReadFile(deleteFile), test::ReadFile(insertFile));
  // Keeps the names as typed in the send list, in lower case. B has an empty list and so gets no
  // section.
  EXPECT_EQ(test::ReadFile(fieldsFile), "[A]\npedido=*\nsemchave=*\n");

  // Operator edits survive later runs; a deleted order file comes back alone.
  const std::string edited = "[A]\n9=PEDIDO\n";
  for (const std::string& file : {insertFile, fieldsFile}) {
    // Binary mode writes the line ends unchanged, so the later comparison can be exact. The
    // temporary stream closes at the end of the statement, before the next run reads the file.
    std::ofstream(file, std::ios::binary) << edited;
  }
  std::filesystem::remove(deleteFile);
  // A table made after the first run: finding it in the delete order shows that the file was built
  // again from the current catalogue, while the two edited files stay without it.
  test::RunSql(a, "CREATE TABLE NOVA (ID INTEGER NOT NULL PRIMARY KEY)");
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  EXPECT_EQ(test::ReadFile(insertFile), edited);
  EXPECT_EQ(test::ReadFile(fieldsFile), edited);
  EXPECT_NE(test::ReadFile(deleteFile).find("=NOVA"), std::string::npos);
}

TEST_F(StructureNodeTest, EmptyRegisterTouchesNothingAndWritesNoFile) {
  // SetUp has created the bank, whose messages are dropped here, but no node is registered. The
  // run then has nothing to visit, so even a heading line would be wrong.
  fx_.lines.clear();
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  EXPECT_TRUE(fx_.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(fx_.folder.File("FIELDS.ini")));
  EXPECT_FALSE(std::filesystem::exists(fx_.folder.File("TABLE_INSERT_ORDER.ini")));
}

}  // namespace
}  // namespace replicador
