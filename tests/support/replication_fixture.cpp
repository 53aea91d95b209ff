#include "replication_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/error.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "model/attach_defaults.h"
#include "model/model_log.h"

namespace replicador::test {
namespace {

// Until the structure controller lands, the fixture installs the replication objects with
// the same statements the structure operations send.
const char* const kHexUuidProcedure =
    " create or alter procedure get_hex_uuid \r returns(hex_uuid varchar(32)) \r AS \r"
    " declare variable i integer; \r declare variable c integer; \r"
    " declare variable real_uuid char(16) character set OCTETS; \r BEGIN \r"
    " real_uuid = GEN_UUID(); \r hex_uuid = ''; \r i = 0; \r while (i < 16) do \r begin \r"
    " c = ascii_val(substring(real_uuid from i+1 for 1)); \r if (c < 0) then c = 256 + c; \r"
    " hex_uuid = hex_uuid \r"
    " || substring('0123456789abcdef' from bin_shr(c, 4) + 1 for 1) \r"
    " || substring('0123456789abcdef' from bin_and(c, 15) + 1 for 1); \r i = i + 1; \r end \r"
    " suspend;  END; ";

const char* const kBancos =
    "CREATE TABLE BANCOS (ID INTEGER NOT NULL, DESCRICAO VARCHAR(60), HOST VARCHAR(60), "
    "PATH VARCHAR(255), USUARIO VARCHAR(60), SENHA VARCHAR(60), ROLE VARCHAR(60), PORT INTEGER, "
    "ENVIAR INTEGER, RECEBER INTEGER, PRIORIDADE SMALLINT, TABELASENVIA VARCHAR(4096), "
    "TABELASEXCETO VARCHAR(4096), TABELASRECEBE VARCHAR(4096))";

const char* const kCache =
    "CREATE TABLE REPLICACAO (IDBANCO INTEGER NOT NULL, IDRECEIVER INTEGER NOT NULL, "
    "REGISTROS VARCHAR(1024) NOT NULL, TABELA VARCHAR(60) NOT NULL, ACAO CHAR(1), "
    "DATAINCLUSAO TIMESTAMP NOT NULL, GUUID VARCHAR(256) NOT NULL)";

const char* const kCacheTrigger =
    " CREATE OR ALTER TRIGGER REPLICACOES_BI0 FOR REPLICACAO \r ACTIVE BEFORE INSERT POSITION 0 \r"
    " AS \r declare variable xID Integer; \r declare variable UUID  Varchar(32); \r begin \r"
    " execute procedure get_hex_uuid returning_values :UUID; \r New.GUUID = :UUID; \r"
    " if (exists(SELECT * FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = "
    "new.tabela AND (DATAINCLUSAO < New.datainclusao) AND NEW.IDBANCO = IDBANCO)) then \r"
    " delete from REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = new.tabela AND "
    "(DATAINCLUSAO < New.datainclusao); \r if (New.idreceiver = 0) then \r begin \r"
    " FOR SELECT ID FROM BANCOS WHERE ID <> NEW.IDBANCO AND RECEBER = 1 into :xID do \r BEGIN \r"
    " INSERT INTO replicacao (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, DATAINCLUSAO) VALUES "
    "(New.idbanco, :xID, NEw.REGISTROS, New.tabela,  New.ACAO, New.DATAINCLUSAO); \r END \r"
    " end \r end; ";

const char* const kCapture =
    "CREATE TABLE REPLICACAO (GUUID VARCHAR(64) NOT NULL, REGISTROS VARCHAR(1024) NOT NULL, "
    "TABELA VARCHAR(255) NOT NULL, ACAO CHAR(1), DATAINCLUSAO TIMESTAMP NOT NULL)";

const char* const kCaptureIdTrigger =
    "CREATE OR ALTER TRIGGER REPLICACAO_RPLI0 FOR REPLICACAO \r ACTIVE BEFORE INSERT POSITION 0"
    " \r AS \r declare variable UUID  Varchar(32); \r begin \r"
    " execute procedure get_hex_uuid returning_values :UUID; \r New.GUUID = :UUID; \r end ";

const char* const kCaptureDedupTrigger =
    " CREATE OR ALTER TRIGGER REPLICACAO_BI0 FOR REPLICACAO \r ACTIVE BEFORE INSERT POSITION 0 \r"
    " AS \r begin \r  IF (exists(SELECT * FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND "
    "TABELA = new.tabela AND DATAINCLUSAO = New.datainclusao AND NEW.ACAO = ACAO)) then  \r"
    "     DELETE FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = new.tabela AND "
    "DATAINCLUSAO = New.datainclusao AND NEW.ACAO = ACAO; \r end;";

// The server-side expression that yields the key text of a row (New or Old).
std::string KeyExpression(const std::vector<std::string>& keys, const std::string& row) {
  std::string expression;
  for (size_t i = 0; i < keys.size(); ++i) {
    expression += QuotedStr(keys[i] + " = '") + " || Replace(" + row + "." + keys[i] + ", " +
                  QuotedStr("'") + ", " + QuotedStr("\"") + ") || ";
    expression += i + 1 < keys.size() ? QuotedStr("' AND ") + "||" : QuotedStr("'");
  }
  return expression;
}

std::string Bool(bool value) { return value ? "1" : "0"; }

}  // namespace

ReplicationFixture::ReplicationFixture() {
  SetProgramFolder(folder_.path());
  SetAttachDefaults({.ProcessName = folder_.path() + "/" + kApplicationName});
  previous_directory_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
  replicator_ = ServerTips(folder_.File("replicador.fdb"), 0, "Local");
  CreateDatabase(replicator_);
  CreateReplicatorStructure();
}

ReplicationFixture::~ReplicationFixture() {
  FlushLog();
  std::error_code ignored;
  std::filesystem::current_path(previous_directory_, ignored);
  SetAttachDefaults({});
}

void ReplicationFixture::CreateReplicatorStructure() {
  RunSql(replicator_, "CREATE GENERATOR GEN_BANCOS_ID;");
  RunSql(replicator_, kBancos);
  RunSql(replicator_, kCache);
  RunSql(replicator_, "CREATE GENERATOR GEN_REPLICACOES_ID;");
  RunSql(replicator_, "ALTER TABLE BANCOS ADD CONSTRAINT PK_BANCOS PRIMARY KEY (ID);");
  RunSql(replicator_, "ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);");
  RunSql(replicator_, kHexUuidProcedure);
  RunSql(replicator_,
         "CREATE OR ALTER TRIGGER BANCOS_BI FOR BANCOS ACTIVE BEFORE INSERT POSITION 0 as begin "
         "if (new.id is null) then new.id = gen_id(gen_bancos_id,1); end;");
  RunSql(replicator_, kCacheTrigger);
}

void ReplicationFixture::RegisterRow(const Node& node, const std::string& path,
                                     const std::string& port) {
  const TestServer& server = TestServer::Get();
  RunSql(replicator_,
         "INSERT INTO BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, ROLE, PORT, ENVIAR, "
         "RECEBER, PRIORIDADE, TABELASENVIA, TABELASEXCETO, TABELASRECEBE) VALUES (" +
             std::to_string(node.id) + ", " + QuotedStr(node.description) + ", " +
             QuotedStr(server.host) + ", " + QuotedStr(path) + ", " + QuotedStr(server.user) +
             ", " + QuotedStr(server.password) + ", '', " + port + ", " + Bool(node.send) + ", " +
             Bool(node.receive) + ", " + std::to_string(node.priority) + ", " +
             QuotedStr(node.tabelas_envia) + ", '', " + QuotedStr(node.tabelas_recebe) + ")");
}

const TTipsConexao& ReplicationFixture::AddNode(const Node& node) {
  TTipsConexao tips = ServerTips(folder_.File("node" + std::to_string(node.id) + ".fdb"), node.id,
                                 node.description);
  CreateDatabase(tips);
  RunSql(tips, kHexUuidProcedure);
  RunSql(tips, kCapture);
  RunSql(tips, kCaptureIdTrigger);
  RunSql(tips, "ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);");
  RunSql(tips, kCaptureDedupTrigger);
  RegisterRow(node, tips.Database, TestServer::Get().port);
  nodes_.push_back(tips);
  return nodes_.back();
}

void ReplicationFixture::CreateTable(const std::string& ddl, const std::string& table,
                                     const std::vector<std::string>& key_columns) {
  for (const TTipsConexao& node : nodes_) {
    RunSql(node, ddl);
    InstallCapture(node, table, key_columns);
  }
}

void ReplicationFixture::InstallCapture(const TTipsConexao& node, const std::string& table,
                                        const std::vector<std::string>& key_columns, int position) {
  const std::string cut = table.size() > 18 ? table.substr(0, 18) : table;
  const std::string literal = QuotedStr(table);
  const std::string new_key = KeyExpression(key_columns, "New");
  const std::string old_key = KeyExpression(key_columns, "Old");
  std::string sql = "CREATE OR ALTER TRIGGER RPL_" + std::to_string(position) + "_" + cut +
                    "_REG FOR " + table + " ACTIVE \r";
  sql += "  AFTER INSERT OR UPDATE OR DELETE POSITION 0 \r  AS \r";
  sql += "   declare variable conexao varchar(1024); \r";
  sql +=
      "  begin   select M.MON$REMOTE_PROCESS from MON$ATTACHMENTS M where "
      "M.MON$ATTACHMENT_ID = current_connection into :conexao; \r";
  sql += "  if (position(" + QuotedStr(kApplicationName) + " in (:conexao)) <= 0) then \r";
  sql += "     Begin \r";
  struct Event {
    const char* test;
    const char* letter;
    const std::string& key;
  };
  for (const Event& e : {Event{"inserting", "I", new_key}, Event{"updating", "U", new_key},
                         Event{"deleting", "D", old_key}}) {
    const std::string& key = e.key;
    const char* letter = e.letter;
    sql += std::string("       if (") + e.test + ") then \r";
    sql += "         insert into REPLICACAO (TABELA,REGISTROS,ACAO,DATAINCLUSAO) \r";
    sql += "              values(" + literal + ", " + key + ",'" + letter +
           "', CURRENT_TIMESTAMP); \r";
  }
  sql += "     end \r  end";
  RunSql(node, sql);
}

IControllerReplicatorPtr ReplicationFixture::NewController() const {
  return TControllerFactory::New()->Replicator(replicator_.Server, replicator_.Database, "FB", "",
                                               replicator_.UserName, replicator_.Password, "",
                                               replicator_.Server, replicator_.Port, "");
}

std::vector<std::string> ReplicationFixture::RunCycle(int limit, bool sequencer,
                                                      std::vector<std::string>* mails) const {
  std::vector<std::string> lines;
  std::thread worker([&] {
    IControllerReplicatorPtr controller = NewController();
    controller->Log([&](const std::string& line) { lines.push_back(line); });
    if (mails) controller->EmailErro([&](const std::string& text) { mails->push_back(text); });
    try {
      controller->Replicate(limit, "", sequencer);
    } catch (const EAbort&) {
      // A held run lock: the cycle ends silently.
    }
  });
  worker.join();
  return lines;
}

std::string ReplicationFixture::LogText() const {
  FlushLog();
  return ReadFile(DailyLogPath());
}

}  // namespace replicador::test
