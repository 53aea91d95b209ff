/*
 * Checks, against a live Firebird server, that writes to an application's table become rows in the
 * REPLICACAO table of the same database, and that this capture copes with concurrent writers, an
 * upgrade in place and users with few rights. A node is registered in the replicator's BANCOS
 * table, createReplicationStructure installs the triggers in it, the tests write as an application
 * would, and the assertions read REPLICACAO back. The order matters: the bank comes before the
 * node, and the node's table before the structure, because triggers are made for tables that
 * exist.
 */
#include <gtest/gtest.h>

#include <memory>

#include "model/firebird/fb_client.h"
#include "structure_test_support.h"

namespace replicador {
namespace {

using test::StructureFixture;
using Rows = std::vector<std::string>;

std::string Scalar(const TTipsConexao& db, const std::string& sql) {
  return test::QueryScalar(db, sql);
}

// An application's own attachment over TCP with a transaction in the isolation it chooses and
// a short lock time-out, so that a write that waits on another writer fails fast instead of
// hanging the test.
class AppTransaction {
 public:
  // An empty user selects the test server's own account, and the password argument is then ignored
  // too.
  AppTransaction(const TTipsConexao& tips, const std::vector<unsigned char>& isolation,
                 const std::string& user = "", const std::string& password = "")
      : client_(FbClient::Get("")) {
    using namespace Firebird;
    const test::TestServer& server = test::TestServer::Get();
    FbStatus status(client_);
    IXpbBuilder* dpb = client_.util()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, (user.empty() ? server.user : user).c_str());
    dpb->insertString(&status, isc_dpb_password,
                      (user.empty() ? server.password : password).c_str());
    // The capture triggers skip writes that come from the replicator's own process, so this
    // attachment names another program to have its writes recorded.
    dpb->insertString(&status, isc_dpb_process_name, "/opt/loja/caixa");
    // The form host/port:path makes the client library connect over TCP instead of opening the
    // file in this process.
    const std::string database = tips.Server + "/" + tips.Port + ":" + tips.Database;
    attachment_ = client_.provider()->attachDatabase(
        &status, database.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    IXpbBuilder* tpb = client_.util()->getXpbBuilder(&status, IXpbBuilder::TPB, nullptr, 0);
    for (unsigned char item : isolation) tpb->insertTag(&status, item);
    tpb->insertTag(&status, isc_tpb_write);
    tpb->insertTag(&status, isc_tpb_wait);
    // The time-out is in seconds and counts only together with isc_tpb_wait: a blocked statement
    // waits up to 3 seconds and then fails with a message that Run returns.
    tpb->insertInt(&status, isc_tpb_lock_timeout, 3);
    transaction_ = attachment_->startTransaction(&status, tpb->getBufferLength(&status),
                                                 tpb->getBuffer(&status));
    tpb->dispose();
  }
  // Rolls back only what was not committed, since Commit clears transaction_. Exceptions stop here
  // because one that leaves a destructor ends the whole test program.
  ~AppTransaction() {
    FbStatus status(client_);
    try {
      if (transaction_) transaction_->rollback(&status);
      attachment_->detach(&status);
    } catch (const Firebird::FbException&) {
    }
  }
  // Runs one statement; the server's message on failure (a wait that timed out included).
  std::string Run(const std::string& sql) {
    FbStatus status(client_);
    try {
      // Length 0 means the statement text ends at its null byte, and 3 is the SQL dialect. No
      // parameters or result buffers are passed, so this suits statements that return no rows.
      attachment_->execute(&status, transaction_, 0, sql.c_str(), 3, nullptr, nullptr, nullptr,
                           nullptr);
      return "";
    } catch (const Firebird::FbException& e) {
      return client_.Format(e.getStatus());
    }
  }
  void Commit() {
    FbStatus status(client_);
    transaction_->commit(&status);
    // A successful commit releases the transaction object, so the pointer is cleared to keep the
    // destructor from rolling back through it.
    transaction_ = nullptr;
  }

 private:
  FbClient& client_;
  Firebird::IAttachment* attachment_ = nullptr;
  Firebird::ITransaction* transaction_ = nullptr;
};

class StructureCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { fx_.Controller()->createReplicationBank(""); }

  // Creates the table but not the capture structure, so that a test can first put in rows or
  // users. The node always has ID 1, which allows one such node per test.
  TTipsConexao AddNode(const std::string& tablesSend = "PEDIDO") {
    TTipsConexao node = fx_.AddNode(1, "A", true, true, tablesSend);
    test::RunSql(node, "CREATE TABLE PEDIDO (ID INTEGER NOT NULL PRIMARY KEY, OBS VARCHAR(20))");
    return node;
  }

  StructureFixture fx_;
};

TEST_F(StructureCaptureTest, WritersOfDifferentRowsNeverWaitOnEachOtherInAnyIsolation) {
  TTipsConexao node = AddNode();
  // Rows 1 and 2 go in before the triggers exist: they are there to be updated but leave nothing
  // in REPLICACAO.
  test::RunSql(node, "INSERT INTO PEDIDO (ID) VALUES (1)");
  test::RunSql(node, "INSERT INTO PEDIDO (ID) VALUES (2)");
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");

  // The first mode is the strictest: a read that meets another transaction's uncommitted row
  // version waits for it. A capture trigger that read its neighbours' rows would therefore run
  // into the lock time-out here.
  const std::vector<std::pair<std::string, std::vector<unsigned char>>> modes = {
      {"read committed no record_version", {isc_tpb_read_committed, isc_tpb_no_rec_version}},
      {"read committed record_version", {isc_tpb_read_committed, isc_tpb_rec_version}},
      {"snapshot", {isc_tpb_concurrency}},
  };
  // Runs on across the modes so that no inserted key repeats: 10 and 11 in the first, 12 and 13 in
  // the second, 14 and 15 in the third.
  int next = 10;
  for (const auto& [name, isolation] : modes) {
    SCOPED_TRACE(name);
    // Empties the table before either transaction starts, so the count at the end covers this mode
    // alone.
    test::RunSql(node, "DELETE FROM REPLICACAO");
    AppTransaction first(node, isolation);
    AppTransaction second(node, isolation);
    // Each writes while the other's capture rows are still uncommitted.
    EXPECT_EQ(first.Run("UPDATE PEDIDO SET OBS = 'a' WHERE ID = 1"), "");
    EXPECT_EQ(second.Run("UPDATE PEDIDO SET OBS = 'b' WHERE ID = 2"), "");
    EXPECT_EQ(first.Run("INSERT INTO PEDIDO (ID) VALUES (" + std::to_string(next++) + ")"), "");
    EXPECT_EQ(second.Run("INSERT INTO PEDIDO (ID) VALUES (" + std::to_string(next++) + ")"), "");
    // The key that the second transaction has just inserted: next is 12 by now in the first mode,
    // so row 11 is deleted.
    EXPECT_EQ(second.Run("DELETE FROM PEDIDO WHERE ID = " + std::to_string(next - 1)), "");
    first.Commit();
    second.Commit();
    // Two updates, two inserts and one delete. The insert and the delete of the same key both stay
    // because their actions differ.
    EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM REPLICACAO"), "5");
  }
}

TEST_F(StructureCaptureTest, CaptureRowsAreNumberedInTheOrderOfTheChangesInsideOneRequest) {
  TTipsConexao node = AddNode();
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  // A block is a single request, and CURRENT_TIMESTAMP keeps one value throughout it, so the time
  // stamp cannot tell these four changes apart.
  test::RunSql(node,
               "EXECUTE BLOCK AS BEGIN "
               "INSERT INTO PEDIDO (ID) VALUES (1); DELETE FROM PEDIDO WHERE ID = 1; "
               "INSERT INTO PEDIDO (ID) VALUES (1); UPDATE PEDIDO SET ID = 2 WHERE ID = 1; END");
  // One time stamp for the whole request; the numbers keep the order. An identical earlier
  // row (same key, action and time) gives way to the later one, so the last of each stays.
  EXPECT_EQ(Scalar(node, "SELECT COUNT(DISTINCT DATAINCLUSAO) FROM REPLICACAO"), "1");
  // Traced: insert 1 writes I 1, the delete writes D 1, and the second insert writes a new I 1
  // that replaces the first. The key change writes U 2 and then D 1, which replaces the earlier D
  // 1. What remains, by number, is I 1, U 2, D 1.
  EXPECT_EQ(StructureFixture::Column(
                node, "SELECT ACAO || ' ' || REGISTROS FROM REPLICACAO ORDER BY SEQUENCIA"),
            (Rows{"I ID = '1'", "U ID = '2'", "D ID = '1'"}));
  // Identifiers are unique 32-digit texts that follow the numbers.
  EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM REPLICACAO WHERE GUUID = LPAD(SEQUENCIA, 32, '0')"),
            "3");
}

// What an earlier release built: the capture and cache tables without order numbers or
// indexes, identifiers from GET_HEX_UUID, and the monitoring-table capture trigger.
void BuildEarlierRelease(const TTipsConexao& replicator, const TTipsConexao& node) {
  namespace sql = replication_sql;
  // The procedure has to exist before the trigger below that calls it, and the table before its
  // key and triggers.
  test::RunSql(node, sql::HexUuidProcedure());
  test::RunSql(node, sql::kNodeCaptureTable);
  test::RunSql(node, sql::kNodeCaptureKey);
  test::RunSql(node,
               "CREATE TRIGGER REPLICACAO_RPLI0 FOR REPLICACAO ACTIVE BEFORE INSERT POSITION 0 AS "
               "declare variable UUID Varchar(32); begin execute procedure get_hex_uuid "
               "returning_values :UUID; New.GUUID = :UUID; end");
  // Carries the name that the current structure gives to the first table in the send list, so the
  // upgrade replaces this trigger. Under another name it would stay beside the new one and each
  // write would be captured twice.
  test::RunSql(
      node,
      "CREATE TRIGGER RPL_0_PEDIDO_REG FOR PEDIDO ACTIVE AFTER INSERT OR UPDATE OR DELETE "
      "POSITION 0 AS declare variable conexao varchar(1024); begin select "
      "M.MON$REMOTE_PROCESS from MON$ATTACHMENTS M where M.MON$ATTACHMENT_ID = "
      "current_connection into :conexao; if (position('Replicador.exe' in "
      "(coalesce(:conexao, ''))) <= 0) then insert into REPLICACAO "
      "(TABELA,REGISTROS,ACAO,DATAINCLUSAO) values('PEDIDO', 'ID = ''' || "
      "coalesce(New.ID, Old.ID) || '''', iif(deleting, 'D', 'U'), CURRENT_TIMESTAMP); end");
  test::RunSql(replicator, "CREATE GENERATOR GEN_BANCOS_ID;");
  test::RunSql(replicator, sql::kBancosTable);
  test::RunSql(replicator, sql::kCacheTable);
  test::RunSql(replicator, "CREATE GENERATOR GEN_REPLICACOES_ID;");
  test::RunSql(replicator, sql::kCacheKey);
}

// Uses TEST with a local fixture, because StructureCaptureTest's SetUp would create the current
// bank before the earlier tables could be put in place.
TEST(StructureUpgrade, EarlierReleaseIsBroughtUpToDateInPlaceWithItsPendingRowsKept) {
  StructureFixture fx;
  TTipsConexao node = test::ServerTips(fx.folder.File("A.fdb"), 1, "A");
  test::CreateDatabase(node);
  test::RunSql(node, "CREATE TABLE PEDIDO (ID INTEGER NOT NULL PRIMARY KEY, OBS VARCHAR(20))");
  BuildEarlierRelease(fx.replicator, node);
  // Pending changes of the earlier release, captured in this order.
  for (const char* when : {"2026-01-01 10:00:02", "2026-01-01 10:00:01", "2026-01-01 10:00:03"})
    test::RunSql(node, std::string("INSERT INTO REPLICACAO (REGISTROS, TABELA, ACAO, DATAINCLUSAO) "
                                   "VALUES ('ID = ''") +
                           when[18] + "''', 'PEDIDO', 'U', TIMESTAMP '" + when + "')");
  // A pending row in the replicator's cache, from database 1 to receiver 2, with a GUUID that is
  // easy to recognise after the upgrade.
  test::RunSql(fx.replicator,
               "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
               "DATAINCLUSAO, GUUID) VALUES (1, 2, 'ID = ''9''', 'PEDIDO', 'D', "
               "TIMESTAMP '2026-01-01 09:00:00', 'f00d')");

  fx.Controller()->createReplicationBank("");
  // The register row is written by hand because the node was built without AddNode. PEDIDO is the
  // only entry in the send list, hence entry 0 in its trigger's name.
  test::RunSql(fx.replicator,
               "INSERT INTO BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, PORT, ENVIAR, "
               "RECEBER, PRIORIDADE, TABELASENVIA) VALUES (1, 'A', " +
                   QuotedStr(node.Server) + ", " + QuotedStr(node.Database) + ", " +
                   QuotedStr(node.UserName) + ", " + QuotedStr(node.Password) + ", " + node.Port +
                   ", 1, 1, 1, 'PEDIDO')");
  // Drops the messages of the bank run, so the check for ERROR looks at the node's upgrade alone.
  fx.lines.clear();
  fx.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  for (const std::string& line : fx.lines) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;

  // The old rows are numbered below anything new, in the order they were captured.
  EXPECT_EQ(StructureFixture::Column(node, "SELECT REGISTROS FROM REPLICACAO ORDER BY SEQUENCIA"),
            (Rows{"ID = '1'", "ID = '2'", "ID = '3'"}));
  // The rows went in with seconds 02, 01 and 03, and each key is the last digit of its time stamp,
  // so the order 1, 2, 3 above comes from the time stamps and not from the inserts. With -1 as the
  // highest number, all old rows sort before new captures.
  EXPECT_EQ(Scalar(node, "SELECT MAX(SEQUENCIA) FROM REPLICACAO"), "-1");
  // Fires the replaced trigger. Exactly one new row, sorted last, shows that no older trigger is
  // still capturing as well.
  test::RunSql(node, "INSERT INTO PEDIDO (ID) VALUES (4)");
  EXPECT_EQ(StructureFixture::Column(node, "SELECT REGISTROS FROM REPLICACAO ORDER BY SEQUENCIA"),
            (Rows{"ID = '1'", "ID = '2'", "ID = '3'", "ID = '4'"}));
  // The cache kept its row and gained the new column and indexes.
  EXPECT_EQ(Scalar(fx.replicator, "SELECT GUUID || ' ' || ACAO FROM REPLICACAO"), "f00d D");
  for (const char* index : {"IX_REPLICACAO_PAR", "IX_REPLICACAO_REGISTROS"})
    EXPECT_EQ(Scalar(fx.replicator, std::string("SELECT COUNT(*) FROM RDB$INDICES WHERE "
                                                "RDB$INDEX_NAME = '") +
                                        index + "'"),
              "1");
  for (const char* index : {"IX_REPLICACAO_SEQUENCIA", "IX_REPLICACAO_REGISTROS"})
    EXPECT_EQ(Scalar(node, std::string("SELECT COUNT(*) FROM RDB$INDICES WHERE "
                                       "RDB$INDEX_NAME = '") +
                               index + "'"),
              "1");

  // A second run changes nothing.
  fx.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  // Three old rows and the one captured since: the second run neither repeats nor drops any.
  EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM REPLICACAO"), "4");
  EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM REPLICACAO WHERE SEQUENCIA IS NULL"), "0");
}

// A user of the application with rights on its own table only.
class AppUser {
 public:
  // CREATE OR ALTER also accepts a user that an interrupted run left behind: users belong to the
  // server, so they outlive the test's database file.
  explicit AppUser(const TTipsConexao& node) : node_(node) {
    test::RunSql(node_, "CREATE OR ALTER USER " + name_ + " PASSWORD 'caixa1'");
    test::RunSql(node_, "GRANT ALL ON PEDIDO TO " + name_);
  }
  ~AppUser() {
    try {
      test::RunSql(node_, "DROP USER " + name_);
    } catch (const std::exception&) {
    }
  }
  const std::string& name() const { return name_; }

 private:
  // A copy, because the destructor connects with it again to drop the user.
  TTipsConexao node_;
  std::string name_ = "RPL_TEST_CAIXA";
};

TEST_F(StructureCaptureTest, ApplicationUsersNeedNoRightsOnTheCaptureTable) {
  TTipsConexao node = AddNode();
  AppUser user(node);
  const std::vector<unsigned char> readCommitted = {isc_tpb_read_committed, isc_tpb_rec_version};

  // Without protection nothing is taken away; the triggers' own rights do the capture.
  fx_.Controller()->createReplicationStructure(StructureFixture::kApplication, "");
  {
    // The inner scope detaches the user before the structure is created again on the same tables.
    AppTransaction app(node, readCommitted, user.name(), "caixa1");
    EXPECT_EQ(app.Run("INSERT INTO PEDIDO (ID) VALUES (1)"), "");
    // The same user may not write to REPLICACAO directly, so the row captured above got there
    // through the trigger's rights and not the user's.
    EXPECT_NE(app.Run("INSERT INTO REPLICACAO (REGISTROS, TABELA, ACAO, DATAINCLUSAO) VALUES "
                      "('1=1', 'PEDIDO', 'D', CURRENT_TIMESTAMP)"),
              "");
    app.Commit();
  }
  EXPECT_EQ(Scalar(node, "SELECT REGISTROS FROM REPLICACAO"), "ID = '1'");

  // Rights granted by hand on the capture table are taken back with the protection on.
  test::RunSql(node, "GRANT ALL ON REPLICACAO TO " + user.name());
  // Both grants are needed for the check: if only the user's own right were revoked, the one given
  // to PUBLIC would still let the user in.
  test::RunSql(node, "GRANT ALL ON REPLICACAO TO PUBLIC");
  auto controller = fx_.Controller();
  // The setting belongs to this controller, so the same object has to run the structure.
  controller->ProtegerCaptura(true);
  controller->createReplicationStructure(StructureFixture::kApplication, "");
  {
    AppTransaction app(node, readCommitted, user.name(), "caixa1");
    EXPECT_EQ(app.Run("UPDATE PEDIDO SET OBS = 'x'"), "");
    // Looks for the text of the refusal, so that a lock time-out or another error cannot pass for
    // missing rights.
    EXPECT_NE(app.Run("DELETE FROM REPLICACAO").find("no permission"), std::string::npos);
    app.Commit();
  }
  // The insert from the first part and the update from the second. The refused DELETE removed
  // neither.
  EXPECT_EQ(Scalar(node, "SELECT COUNT(*) FROM REPLICACAO"), "2");
}

}  // namespace
}  // namespace replicador
