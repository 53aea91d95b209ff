#include <exception>

#include "common/sql_text.h"
#include "controller/controller_metadata.h"

namespace replicador {

namespace {

constexpr int kReplicator = 0;

constexpr char kBancosTable[] =
    "  CREATE TABLE BANCOS (                    ID             INTEGER NOT NULL,         "
    "DESCRICAO      VARCHAR(60),              HOST           VARCHAR(60),              "
    "PATH           VARCHAR(255),             USUARIO        VARCHAR(60),              "
    "SENHA          VARCHAR(60),              ROLE           VARCHAR(60),              "
    "PORT           INTEGER,                  ENVIAR         INTEGER,                  "
    "RECEBER        INTEGER,                  PRIORIDADE     SMALLINT,                 "
    "TABELASENVIA   VARCHAR(4096),            TABELASEXCETO  VARCHAR(4096),            "
    "TABELASRECEBE  VARCHAR(4096)            );";

constexpr char kCacheTable[] =
    "  CREATE TABLE REPLICACAO (                IDBANCO       INTEGER NOT NULL,          "
    "IDRECEIVER    INTEGER NOT NULL,          REGISTROS     VARCHAR(1024) NOT NULL,     "
    "TABELA        VARCHAR(60) NOT NULL,      ACAO          CHAR(1),                   "
    "DATAINCLUSAO  TIMESTAMP NOT NULL,        GUUID         VARCHAR(256) NOT NULL       ); ";

constexpr char kBancosBiTrigger[] =
    "  CREATE OR ALTER TRIGGER BANCOS_BI FOR BANCOS         ACTIVE BEFORE INSERT POSITION 0   "
    "          as                                          begin                              "
    "           if (new.id is null) then                      new.id = "
    "gen_id(gen_bancos_id,1);       end;                                       ";

// The cache's insert trigger: gives each row its identifier, drops superseded rows of the same
// key and fans a row with receiver 0 out to every receiving database but the sender.
std::string ReplicacoesBi0Text() {
  static const char* const kLines[] = {
      " CREATE OR ALTER TRIGGER REPLICACOES_BI0 FOR REPLICACAO ",
      " ACTIVE BEFORE INSERT POSITION 0 ",
      " AS ",
      " declare variable xID Integer; ",
      " declare variable UUID  Varchar(32); ",
      " begin ",
      " execute procedure get_hex_uuid returning_values :UUID; ",
      " New.GUUID = :UUID; ",
      " if (exists(SELECT * FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = "
      "new.tabela AND (DATAINCLUSAO < New.datainclusao) AND NEW.IDBANCO = IDBANCO)) then ",
      " delete from REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = new.tabela AND "
      "(DATAINCLUSAO < New.datainclusao); ",
      " if (New.idreceiver = 0) then ",
      " begin ",
      " FOR SELECT ID FROM BANCOS WHERE ID <> NEW.IDBANCO AND RECEBER = 1 into :xID do ",
      " BEGIN ",
      " INSERT INTO replicacao (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, DATAINCLUSAO) "
      "VALUES (New.idbanco, :xID, NEw.REGISTROS, New.tabela,  New.ACAO, New.DATAINCLUSAO); ",
      " END ",
      " end ",
  };
  std::string text;
  for (const char* line : kLines) text += std::string(line) + "\r";
  return text + " end; ";
}

}  // namespace

void TControllerMetadata::createReplicationBank(const std::string& MasterKeys) {
  (void)MasterKeys;
  createStructureBank();
  MsgLog("ESTRUTURA CRIADA COM SUCESSO");
}

void TControllerMetadata::createStructureBank() {
  createBankGeneretor();
  createBankTable("");
  createBankIndex("");
  createBankTriggers("");
  metadata_replicador_script_->Executar();
}

void TControllerMetadata::createBankGeneretor() {
  Guarded([&] {
    if (!generatorExists(kReplicator, "GEN_BANCOS_ID"))
      Node(kReplicator).Query(1).ExecuteSQL("CREATE GENERATOR GEN_BANCOS_ID;");
    MsgLog("GENERATORS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankTable(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] {
    IModelQuery& query = Node(kReplicator).Query(1);
    if (!tableExists(kReplicator, "BANCOS")) query.ExecuteSQL(kBancosTable);
    // The console's register and the master-server refresh key each database by this column,
    // which the table statement above does not create.
    IModelConexao& replicator = Node(kReplicator);
    IModelQuery& probe = replicator.Query(replicator.QueryCount());
    probe.SQL(
        "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = 'BANCOS' AND "
        "RDB$FIELD_NAME = 'COD_SERVIDOR_ENTIDADE'");
    probe.Open();
    if (probe.Field(0).AsInteger() == 0)
      query.ExecuteSQL("ALTER TABLE BANCOS ADD COD_SERVIDOR_ENTIDADE INTEGER");
    if (!tableExists(kReplicator, "REPLICACAO")) query.ExecuteSQL(kCacheTable);
    if (!generatorExists(kReplicator, "GEN_REPLICACOES_ID"))
      query.ExecuteSQL("CREATE GENERATOR GEN_REPLICACOES_ID;");
    MsgLog("TABELAS CRIADAS COM SUCESSO");
  });
}

void TControllerMetadata::createBankIndex(const std::string& MasterKey) {
  (void)MasterKey;
  try {
    if (!indexExists(kReplicator, "PK_BANCOS"))
      Node(kReplicator)
          .Query(1)
          .ExecuteSQL("ALTER TABLE BANCOS ADD CONSTRAINT PK_BANCOS PRIMARY KEY (ID);");
  } catch (const std::exception&) {
    // A register without its key still works; the cache key below is the one that matters.
  }
  Guarded([&] {
    if (!indexExists(kReplicator, "PK_REPLICACAO"))
      Node(kReplicator)
          .Query(1)
          .ExecuteSQL("ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);");
  });
  MsgLog("INDEX CRIADOS COM SUCESSO");
}

void TControllerMetadata::createBankTriggers(const std::string& MasterKey) {
  (void)MasterKey;
  Guarded([&] {
    createHexUuidProcedure(kReplicator);
    Node(kReplicator).Query(1).ExecuteSQL(kBancosBiTrigger);
  });
  Guarded([&] { Node(kReplicator).Query(1).ExecuteSQL(ReplicacoesBi0Text()); });
  MsgLog("GENERATORS CRIADAS");
}

}  // namespace replicador
