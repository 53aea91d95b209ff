#include "controller/replication_sql.h"

#include <cstdint>
#include <cstdio>

#include "common/sql_text.h"

namespace replicador::replication_sql {
namespace {

constexpr char kCarriageReturn[] = "\r";
constexpr size_t kCutNameLength = 18;
constexpr size_t kBranchCutNameLength = 17;
constexpr size_t kMaxNameLength = 31;  // Firebird 3's identifiers

// The key-text lookup of both triggers: equal key texts have equal hashes, so adding the hash
// test changes no result and lets the lookup go through the hash index instead of reading
// the whole table (and waiting on other writers' uncommitted rows).
constexpr char kSameKey[] =
    "HASH(REGISTROS) = HASH(NEW.REGISTROS) AND REGISTROS = NEW.REGISTROS AND TABELA = new.tabela";

}  // namespace

std::string HexUuidProcedure() {
  return Join(
      {
          " create or alter procedure get_hex_uuid ",
          " returns(hex_uuid varchar(32)) ",
          " AS ",
          " declare variable i integer; ",
          " declare variable c integer; ",
          " declare variable real_uuid char(16) character set OCTETS; ",
          " BEGIN ",
          " real_uuid = GEN_UUID(); ",
          " hex_uuid = ''; ",
          " i = 0; ",
          " while (i < 16) do ",
          " begin ",
          " c = ascii_val(substring(real_uuid from i+1 for 1)); ",
          " if (c < 0) then c = 256 + c; ",
          " hex_uuid = hex_uuid ",
          " || substring('0123456789abcdef' from bin_shr(c, 4) + 1 for 1) ",
          " || substring('0123456789abcdef' from bin_and(c, 15) + 1 for 1); ",
          " i = i + 1; ",
          " end ",
          " suspend;  END; ",
      },
      kCarriageReturn);
}

const char* const kNodeCaptureTable =
    "CREATE TABLE REPLICACAO (                       GUUID         VARCHAR(64) NOT NULL,        "
    "REGISTROS     VARCHAR(1024) NOT NULL,       TABELA        VARCHAR(255) NOT NULL,        "
    "ACAO          CHAR(1),                      DATAINCLUSAO  TIMESTAMP NOT NULL        );";

const char* const kNodeCaptureKey =
    "ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);";

// A node's capture table and the replicator's cache are both named REPLICACAO and gained the
// same two items after their first release: the capture order number and the index the
// key-text lookups of their triggers go through.
namespace {

TStructureItem SequenceColumn() {
  return {Kind::Column, "REPLICACAO", "SEQUENCIA", "ALTER TABLE REPLICACAO ADD SEQUENCIA BIGINT;"};
}

TStructureItem KeyTextIndex() {
  return {Kind::Index, "REPLICACAO", "IX_REPLICACAO_REGISTROS",
          "CREATE INDEX IX_REPLICACAO_REGISTROS ON REPLICACAO COMPUTED BY (HASH(REGISTROS));"};
}

}  // namespace

// The server writes an approximate number with 16 significant digits, and that text reads
// back as another number for about half of all DOUBLE PRECISION values (0.1 + 0.2 reads back as
// 0.3): a key text made of it names no row, or another one. The function keeps the server's
// text where it reads back as the value, so the texts of such keys stay as they have always
// been, and otherwise writes the 17 significant digits that do, checked through the server's
// own reading (the one a read by the key text goes through). That reading does not reach every
// value from any text (about one random value in nine): such a value keeps the server's text,
// and the transfer tells its key from a deleted row.
const char* const kApproximateKeyText =
    "CREATE OR ALTER FUNCTION RPL_TEXTO_APROXIMADO (V DOUBLE PRECISION) RETURNS VARCHAR(40) AS "
    "DECLARE T VARCHAR(40); DECLARE M VARCHAR(40); DECLARE S VARCHAR(1) = ''; "
    "DECLARE C VARCHAR(40); DECLARE E INTEGER = 0; DECLARE P INTEGER; DECLARE N BIGINT; "
    "DECLARE D BIGINT; DECLARE I INTEGER = 0; "
    "BEGIN "
    "  T = CAST(V AS VARCHAR(40)); "
    "  IF (V IS NULL OR CAST(T AS DOUBLE PRECISION) = V) THEN RETURN T; "
    "  IF (V < 0) THEN S = '-'; "
    "  M = CAST(ABS(V) AS VARCHAR(40)); "
    "  P = POSITION('e' IN LOWER(M)); "
    "  IF (P > 0) THEN BEGIN "
    "    E = CAST(SUBSTRING(M FROM P + 1) AS INTEGER); "
    "    M = SUBSTRING(M FROM 1 FOR P - 1); "
    "  END "
    "  P = POSITION('.' IN M); "
    "  IF (P > 0) THEN BEGIN "
    "    E = E - (CHAR_LENGTH(M) - P); "
    "    M = SUBSTRING(M FROM 1 FOR P - 1) || SUBSTRING(M FROM P + 1); "
    "  END "
    // M * 10^E is the server's text; the value's distance from it gives the 17th digit, and
    // the nearest neighbours are tried where the server reads that one otherwise.
    "  N = CAST(M AS BIGINT); "
    "  D = ROUND((ABS(V) - CAST(CAST(ABS(V) AS VARCHAR(40)) AS DOUBLE PRECISION)) / "
    "POWER(10e0, E - 1)); "
    "  WHILE (I < 5) DO BEGIN "
    "    C = S || CAST(N * 10 + D + IIF(MOD(I, 2) = 1, 1, -1) * ((I + 1) / 2) AS VARCHAR(20)) || "
    "'e' || CAST(E - 1 AS VARCHAR(8)); "
    "    IF (CAST(C AS DOUBLE PRECISION) = V) THEN RETURN C; "
    "    I = I + 1; "
    "  END "
    "  RETURN T; "
    "  WHEN ANY DO RETURN T; "
    "END";

std::vector<TStructureItem> NodeProcedureItems() {
  return {{Kind::Replaced, "", "GET_HEX_UUID", HexUuidProcedure()},
          {Kind::Replaced, "", "RPL_TEXTO_APROXIMADO", kApproximateKeyText}};
}

std::vector<TStructureItem> CaptureTableItems() {
  return {{Kind::Table, "", "REPLICACAO", kNodeCaptureTable}};
}

std::vector<TStructureItem> CaptureUpgradeItems() {
  return {
      {Kind::Generator, "", "GEN_REPLICACAO_SEQUENCIA",
       "CREATE SEQUENCE GEN_REPLICACAO_SEQUENCIA;"},
      SequenceColumn(),
  };
}

std::vector<TStructureItem> CaptureKeyItems() {
  return {
      {Kind::Index, "REPLICACAO", "PK_REPLICACAO", kNodeCaptureKey},
      {Kind::Index, "REPLICACAO", "IX_REPLICACAO_SEQUENCIA",
       "CREATE INDEX IX_REPLICACAO_SEQUENCIA ON REPLICACAO (SEQUENCIA);"},
      KeyTextIndex(),
  };
}

namespace {

const char* const kNumberLegacyCaptureRows =
    "EXECUTE BLOCK AS "
    "declare variable n bigint; "
    "declare variable g varchar(64); "
    "begin "
    "  select minvalue(coalesce(min(SEQUENCIA), 0), 0) from REPLICACAO into :n; "
    "  n = n - (select count(*) from REPLICACAO where SEQUENCIA is null); "
    "  for select GUUID from REPLICACAO where SEQUENCIA is null order by DATAINCLUSAO into :g do "
    "  begin "
    "    update REPLICACAO set SEQUENCIA = :n where GUUID = :g; "
    "    n = n + 1; "
    "  end "
    "end";

std::string CaptureIdTrigger() {
  return Join(
      {
          "CREATE OR ALTER TRIGGER REPLICACAO_RPLI0 FOR REPLICACAO ",
          " ACTIVE BEFORE INSERT POSITION 0                        ",
          " AS                                                     ",
          " begin                                                  ",
          " New.SEQUENCIA = gen_id(GEN_REPLICACAO_SEQUENCIA, 1); ",
          " New.GUUID = lpad(New.SEQUENCIA, 32, '0'); ",
          " end                                                    ",
      },
      kCarriageReturn);
}

}  // namespace

// The identifier is the order number itself, zero-padded to the 32 digits identifiers have
// always had: unique in the database and free of the random source, whose cost per call
// outweighed the rest of a capture.
std::vector<TStructureItem> CaptureIdItems() {
  return {{Kind::Replaced, "", "REPLICACAO_RPLI0", CaptureIdTrigger()},
          {Kind::Replaced, "", "", kNumberLegacyCaptureRows}};
}

std::string CaptureDedupTrigger(bool Active) {
  const std::string condition =
      std::string(kSameKey) + " AND DATAINCLUSAO = New.datainclusao AND NEW.ACAO = ACAO";
  return Join(
      {
          " CREATE OR ALTER TRIGGER REPLICACAO_BI0 FOR REPLICACAO             ",
          std::string(Active ? " ACTIVE" : " inactive") +
              " BEFORE INSERT POSITION 0                                   ",
          " AS                                                                ",
          " begin ",
          "  IF (exists(SELECT * FROM REPLICACAO WHERE " + condition + ")) then  ",
          "     DELETE FROM REPLICACAO WHERE " + condition + "; ",
          " end;",
      },
      Active ? kCarriageReturn : "");
}

std::vector<TStructureItem> CaptureDedupItems() {
  return {{Kind::Replaced, "", "REPLICACAO_BI0", CaptureDedupTrigger(true)}};
}

std::vector<TStructureItem> PlanItems(const std::vector<TPlanStep>& Steps) {
  std::vector<TStructureItem> items;
  for (const TPlanStep& step : Steps)
    items.insert(items.end(), step.Items.begin(), step.Items.end());
  return items;
}

// The key is a step of its own, so that its making is told apart from its indexes'.
std::vector<TPlanStep> NodeSteps() {
  std::vector<TStructureItem> keys = CaptureKeyItems();
  std::vector<TStructureItem> indexes(keys.begin() + 1, keys.end());
  keys.resize(1);
  std::vector<TStructureItem> grants;
  for (std::string& grant : CaptureGrants({})) grants.push_back({Kind::Replaced, "", "", grant});
  return {
      {TStep::NodeProcedure, NodeProcedureItems()},
      {TStep::CaptureTable, CaptureTableItems()},
      {TStep::CaptureUpgrade, CaptureUpgradeItems(), true},
      {TStep::CaptureId, CaptureIdItems(), true},
      {TStep::CaptureKey, std::move(keys)},
      {TStep::CaptureIndexes, std::move(indexes), true},
      {TStep::CaptureTriggers, {}},
      {TStep::CaptureDedup, CaptureDedupItems(), true},
      {TStep::CaptureGrants, std::move(grants), true},
  };
}

std::vector<TStructureItem> NodePlan() { return PlanItems(NodeSteps()); }

const char* const kPrimaryKeyQuery =
    "select                                                                             "
    "s.rdb$field_name AS PK,                                                          "
    "i.rdb$relation_name as TABELA                                                from       "
    "                                                                          rdb$indices i   "
    "                                                             left join rdb$index_segments "
    "s on i.rdb$index_name = s.rdb$index_name            left join rdb$relation_constraints rc "
    "on rc.rdb$index_name = i.rdb$index_name    where                                          "
    "                                      rc.rdb$constraint_type = 'PRIMARY KEY' AND          "
    "                           i.rdb$relation_name = ";

const char* const kCaptureRightHolders =
    "SELECT DISTINCT RDB$USER AS HOLDER FROM RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME = "
    "'REPLICACAO' AND RDB$USER_TYPE = 8 AND RDB$USER <> CURRENT_USER AND RDB$USER <> (SELECT "
    "RDB$OWNER_NAME FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'REPLICACAO')";

TKeyExpressions KeyExpressions(const std::vector<std::string>& KeyColumns,
                               const std::vector<bool>& Approximate) {
  const std::string empty = QuotedStr("");
  const std::string quote = QuotedStr("'");
  // A quote inside a key value is doubled, so the key text stays a valid literal that finds
  // the row again (a quote turned into another character would name another row).
  const std::string doubledQuote = QuotedStr("''");
  TKeyExpressions keys;
  for (size_t i = 0; i < KeyColumns.size(); ++i) {
    const std::string& column = KeyColumns[i];
    const std::string tail = i + 1 < KeyColumns.size() ? QuotedStr(" AND ") + "||" : empty;
    const bool approximate = i < Approximate.size() && Approximate[i];
    auto part = [&](const char* row) {
      const std::string value = std::string(row) + "." + QuoteIdentifier(column);
      return QuotedStr(column + " = ") + empty + " || Replace(" +
             (approximate ? "RPL_TEXTO_APROXIMADO(" + value + ")" : value) + ", " + quote + ", " +
             doubledQuote + ") || " + empty + tail;
    };
    keys.New += part("New");
    keys.Old += part("Old");
  }
  return keys;
}

std::string CaptureTriggerName(int Position, const std::string& Table) {
  return QuoteIdentifier("RPL_" + std::to_string(Position) + "_" + Table.substr(0, kCutNameLength) +
                         "_REG");
}

// Two departures from a plain "record unless the replicator wrote it": a process name the
// server does not report reads as "not the replicator" (embedded and nameless clients would
// otherwise never be captured), and an update that changes the key also records the old key
// as deleted, so that receivers drop the row they hold under it. The process name comes from
// the attachment's own context, which costs nothing, where a monitoring snapshot grows with
// the number of attachments on the server.
std::string CaptureTrigger(int Position, const std::string& Table, const TKeyExpressions& Keys,
                           const std::string& ApplicationFileName, bool Active) {
  const std::string application = QuotedStr(ApplicationFileName);
  const std::string table = QuotedStr(Table);
  const std::vector<std::string> lines = {
      "CREATE OR ALTER TRIGGER " + CaptureTriggerName(Position, Table) + " FOR " +
          QuoteIdentifier(Table) + (Active ? " ACTIVE " : " inactive "),
      "  AFTER INSERT OR UPDATE OR DELETE POSITION 0      ",
      "  AS                                               ",
      "   declare variable conexao varchar(1024);            ",
      std::string("  begin                                            ") +
          "  conexao = rdb$get_context('SYSTEM', 'CLIENT_PROCESS'); ",
      "  if (position(" + application + " in (coalesce(:conexao, ''))) <= 0) then ",
      "     Begin                                           ",
      "       if (inserting) then                           ",
      "         insert into REPLICACAO (TABELA,REGISTROS,ACAO,DATAINCLUSAO)   ",
      "              values(" + table + ", " + Keys.New + ",'I', CURRENT_TIMESTAMP);       ",
      "       if (updating) then                            ",
      "         insert into REPLICACAO (TABELA,REGISTROS,ACAO,DATAINCLUSAO)   ",
      "               values(" + table + ", " + Keys.New + ",'U', CURRENT_TIMESTAMP);       ",
      "       if (updating and (" + Keys.Old + ") is distinct from (" + Keys.New + ")) then ",
      "         insert into REPLICACAO (TABELA,REGISTROS,ACAO,DATAINCLUSAO)   ",
      "               values(" + table + ", " + Keys.Old + ",'D', CURRENT_TIMESTAMP);       ",
      "       if (deleting) then                            ",
      "        insert into REPLICACAO (TABELA,REGISTROS,ACAO,DATAINCLUSAO)   ",
      "               values(" + table + ", " + Keys.Old + ",'D', CURRENT_TIMESTAMP);       ",
      "     end                                            ",
      Active ? "  end" : "  end;",
  };
  return Join(lines, Active ? kCarriageReturn : "");
}

std::vector<std::string> CaptureGrants(const std::vector<std::string>& CaptureTriggerNames) {
  std::vector<std::string> grants = {
      "GRANT USAGE ON SEQUENCE GEN_REPLICACAO_SEQUENCIA TO TRIGGER REPLICACAO_RPLI0;",
      "GRANT SELECT, DELETE ON REPLICACAO TO TRIGGER REPLICACAO_BI0;",
      // The capture triggers of approximate keys call it for any application user.
      "GRANT EXECUTE ON FUNCTION RPL_TEXTO_APROXIMADO TO PUBLIC;",
  };
  for (const std::string& name : CaptureTriggerNames) grants.push_back(CaptureTriggerGrant(name));
  return grants;
}

std::string CaptureTriggerGrant(const std::string& CaptureTriggerName) {
  return "GRANT INSERT ON REPLICACAO TO TRIGGER " + CaptureTriggerName + ";";
}

TStructureItem BranchColumnItem(const std::string& Table) {
  return {Kind::Column, Table, "RPL_IDFILIAL",
          "ALTER TABLE " + QuoteIdentifier(Table) + " ADD RPL_IDFILIAL SMALLINT"};
}

std::vector<TStructureItem> BranchGeneratorItems(int Branch, int Factor) {
  return {
      {Kind::Replaced, "", "GEN_REPLICACAO_FATOR", "CREATE GENERATOR GEN_REPLICACAO_FATOR;"},
      {Kind::Replaced, "", "GEN_REPLICACAO_ID", "CREATE GENERATOR GEN_REPLICACAO_ID;"},
      {Kind::Replaced, "", "GEN_REPLICACAO_ID",
       "ALTER SEQUENCE GEN_REPLICACAO_ID RESTART WITH " + std::to_string(Branch)},
      {Kind::Replaced, "", "GEN_REPLICACAO_FATOR",
       "ALTER SEQUENCE GEN_REPLICACAO_FATOR RESTART WITH " + std::to_string(Factor)},
  };
}

std::string QualifyingColumnsQuery(const std::string& table) {
  return Join(
      {
          "select                                                                          "
          "     s.rdb$field_name AS PK,                                                    "
          "      i.rdb$relation_name as TABELA                                             "
          "   from                                                                         "
          "        rdb$indices i                                                           "
          "     left join rdb$index_segments s on i.rdb$index_name = s.rdb$index_name      "
          "      left join rdb$relation_constraints rc on rc.rdb$index_name = i.rdb$index_n"
          "ame    where                                                                    "
          "            rc.rdb$constraint_type = 'PRIMARY KEY' AND                          "
          "           i.rdb$relation_name = ",
          QuotedStr(table),
          "                         ",
          " AND NOT EXISTS ",
          " ( ",
          "   SELECT NULL ",
          "   FROM RDB$INDICES I2 ",
          "   LEFT JOIN RDB$INDEX_SEGMENTS S2 ON I2.RDB$INDEX_NAME = S2.RDB$INDEX_NAME ",
          "   LEFT JOIN RDB$RELATION_CONSTRAINTS RC2 ON RC2.RDB$INDEX_NAME = I2.RDB$INDEX_NAME ",
          "   WHERE   S2.RDB$FIELD_NAME = S.RDB$FIELD_NAME ",
          "      AND RC2.RDB$CONSTRAINT_TYPE = 'FOREIGN KEY' ",
          "      AND  I2.RDB$RELATION_NAME = I.RDB$RELATION_NAME ",
          " )",
      },
      "");
}

// A name that fits whole stays as earlier releases made it. A longer one is cut and told apart
// by a hash of the whole table and column: two key columns of one table with a long name
// would otherwise share the cut name, and CREATE OR ALTER would keep only the last trigger.
std::string BranchTriggerName(int Position, const std::string& Table, const std::string& Column) {
  const std::string prefix = "RPL_FTR_" + std::to_string(Position) + "_";
  const std::string whole = Table + "_" + Column;
  if (whole.size() <= kBranchCutNameLength) return prefix + whole;
  // FNV-1a over the whole name: the same name on every database and every run.
  uint32_t hash = 2166136261u;
  for (const unsigned char c : Table + "/" + Column) hash = (hash ^ c) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", hash);
  const size_t room = kMaxNameLength - prefix.size() - 1 - 8;
  return prefix + whole.substr(0, room) + "_" + hex;
}

std::string CutBranchTriggerName(int Position, const std::string& Table,
                                 const std::string& Column) {
  return "RPL_FTR_" + std::to_string(Position) + "_" +
         (Table + "_" + Column).substr(0, kBranchCutNameLength);
}

// The branch trigger rewrites a locally generated key as key * factor + branch. Like the
// capture trigger, it reads a process name the server does not report as "not the replicator":
// otherwise rows of embedded and nameless clients would keep keys that collide across branches.
std::string BranchTrigger(int position, const std::string& table, const std::string& column,
                          const std::string& ApplicationFileName) {
  const std::string application = QuotedStr(ApplicationFileName);
  const std::string target = "new." + QuoteIdentifier(column);
  return Join(
      {
          "  CREATE OR ALTER TRIGGER ",
          QuoteIdentifier(BranchTriggerName(position, table, column)),
          " FOR ",
          QuoteIdentifier(table),
          "          ",
          "  ACTIVE BEFORE INSERT POSITION 99                                              "
          "                 ",
          "  as                                                                            "
          "                 ",
          "  declare variable conexao varchar(1024);                                       "
          "                 ",
          "  begin                                                                         "
          "                 ",
          "  conexao = rdb$get_context('SYSTEM', 'CLIENT_PROCESS'); ",
          "  if (position(",
          application,
          " in (coalesce(:conexao, ''))) <= 0) then ",
          "        Begin                                                                   "
          "                               ",
          "         ",
          target,
          " = (cast(",
          target,
          " as Integer) * GEN_ID(gen_replicacao_fator, 0) ) + GEN_ID(gen_replicacao_id, 0);"
          "         ",
          "        END                                                                     "
          "                               ",
          "  end; ",
      },
      "");
}

const char* const kBancosTable =
    "  CREATE TABLE BANCOS (                    ID             INTEGER NOT NULL,         "
    "DESCRICAO      VARCHAR(60),              HOST           VARCHAR(60),              "
    "PATH           VARCHAR(255),             USUARIO        VARCHAR(60),              "
    "SENHA          VARCHAR(60),              ROLE           VARCHAR(60),              "
    "PORT           INTEGER,                  ENVIAR         INTEGER,                  "
    "RECEBER        INTEGER,                  PRIORIDADE     SMALLINT,                 "
    "TABELASENVIA   VARCHAR(4096),            TABELASEXCETO  VARCHAR(4096),            "
    "TABELASRECEBE  VARCHAR(4096)            );";

const char* const kLingerQuery = "SELECT COALESCE(RDB$LINGER, 0) AS LINGER FROM RDB$DATABASE";
const char* const kKeepOpenWhenIdle = "ALTER DATABASE SET LINGER TO 60";

const char* const kCacheTable =
    "  CREATE TABLE REPLICACAO (                IDBANCO       INTEGER NOT NULL,          "
    "IDRECEIVER    INTEGER NOT NULL,          REGISTROS     VARCHAR(1024) NOT NULL,     "
    "TABELA        VARCHAR(60) NOT NULL,      ACAO          CHAR(1),                   "
    "DATAINCLUSAO  TIMESTAMP NOT NULL,        GUUID         VARCHAR(256) NOT NULL       ); ";

const char* const kBancosKey = "ALTER TABLE BANCOS ADD CONSTRAINT PK_BANCOS PRIMARY KEY (ID);";
const char* const kCacheKey =
    "ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);";

const char* const kBancosIdTrigger =
    "  CREATE OR ALTER TRIGGER BANCOS_BI FOR BANCOS         ACTIVE BEFORE INSERT POSITION 0   "
    "          as                                          begin                              "
    "           if (new.id is null) then                      new.id = "
    "gen_id(gen_bancos_id,1);       end;                                       ";

std::vector<TStructureItem> RegisterGeneratorItems() {
  return {{Kind::Generator, "", "GEN_BANCOS_ID", "CREATE GENERATOR GEN_BANCOS_ID;"}};
}

std::vector<TStructureItem> ReplicatorTableItems() {
  return {
      {Kind::Table, "", "BANCOS", kBancosTable},
      {Kind::Table, "", "REPLICACAO", kCacheTable},
      {Kind::Generator, "", "GEN_REPLICACOES_ID", "CREATE GENERATOR GEN_REPLICACOES_ID;"},
      // The console's register and the master-server refresh key each database by it.
      {Kind::Column, "BANCOS", "COD_SERVIDOR_ENTIDADE",
       "ALTER TABLE BANCOS ADD COD_SERVIDOR_ENTIDADE INTEGER;"},
      SequenceColumn(),
      // Changes that can never be applied as they stand, kept for the operator.
      {Kind::Table, "", "REPLICACAO_REJEITADA",
       "CREATE TABLE REPLICACAO_REJEITADA (IDBANCO INTEGER NOT NULL, IDRECEIVER INTEGER NOT "
       "NULL, REGISTROS VARCHAR(1024) NOT NULL, TABELA VARCHAR(60) NOT NULL, ACAO CHAR(1), "
       "DATAINCLUSAO TIMESTAMP NOT NULL, GUUID VARCHAR(256) NOT NULL, SEQUENCIA BIGINT, "
       "MOTIVO VARCHAR(1024), DATAREJEICAO TIMESTAMP, "
       "CONSTRAINT PK_REPLICACAO_REJEITADA PRIMARY KEY (GUUID));"},
      // Conflicting changes of one key on two databases: who won by which rule, and the
      // losing row as it stood, one "COL = 'value'" line per column, for the operator.
      {Kind::Table, "", "REPLICACAO_CONFLITO",
       "CREATE TABLE REPLICACAO_CONFLITO (ID BIGINT GENERATED BY DEFAULT AS IDENTITY NOT NULL, "
       "TABELA VARCHAR(60) NOT NULL, REGISTROS VARCHAR(1024) NOT NULL, IDVENCEDOR INTEGER NOT "
       "NULL, ACAOVENCEDOR CHAR(1), DATAVENCEDOR TIMESTAMP, IDPERDEDOR INTEGER NOT NULL, "
       "ACAOPERDEDOR CHAR(1), DATAPERDEDOR TIMESTAMP, REGRA VARCHAR(20) NOT NULL, "
       "VALORESPERDEDOR BLOB SUB_TYPE TEXT, DATACONFLITO TIMESTAMP NOT NULL, "
       "CONSTRAINT PK_REPLICACAO_CONFLITO PRIMARY KEY (ID));"},
  };
}

std::vector<TStructureItem> RegisterKeyItems() {
  return {{Kind::Index, "BANCOS", "PK_BANCOS", kBancosKey}};
}

std::vector<TStructureItem> CacheKeyItems() {
  return {
      {Kind::Index, "REPLICACAO", "PK_REPLICACAO", kCacheKey},
      {Kind::Index, "REPLICACAO", "IX_REPLICACAO_PAR",
       "CREATE INDEX IX_REPLICACAO_PAR ON REPLICACAO (IDRECEIVER, IDBANCO, TABELA, ACAO);"},
      KeyTextIndex(),
  };
}

std::vector<TStructureItem> ReplicatorTriggerItems() {
  return {{Kind::Replaced, "", "GET_HEX_UUID", HexUuidProcedure()},
          {Kind::Replaced, "", "BANCOS_BI", kBancosIdTrigger}};
}

std::vector<TStructureItem> CacheTriggerItems() {
  return {{Kind::Replaced, "", "REPLICACOES_BI0", CacheInsertTrigger()}};
}

// Every script and every run gets a 32-digit identifier from GET_HEX_UUID.
std::vector<TStructureItem> ScriptTableItems() {
  const std::string identifier =
      " AS  declare variable UUID  Varchar(32);  begin  execute procedure get_hex_uuid "
      "returning_values :UUID;  New.GUUID = :UUID; ";
  return {
      {Kind::Table, "", "SCRIPTS",
       " CREATE TABLE SCRIPTS (  GUUID VARCHAR(32) NOT NULL,  DESCRICAO VARCHAR(255),  "
       "IDRECEIVER INTEGER,  SCRIPT BLOB SUB_TYPE 1 SEGMENT SIZE 80,  STATUS INTEGER,  DATA "
       "DATE,  HORA TIME) "},
      {Kind::Table, "", "LOG_SCRIPT",
       " CREATE TABLE LOG_SCRIPT (  GUUID VARCHAR(32) NOT NULL,  SCRIPT VARCHAR(32),  "
       "DATAHORAEXEC TIMESTAMP) "},
      {Kind::Index, "SCRIPTS", "PK_SCRIPTS",
       " ALTER TABLE SCRIPTS  ADD CONSTRAINT PK_SCRIPTS  PRIMARY KEY (GUUID) "},
      {Kind::Index, "SCRIPTS", "SCRIPTS_IDX1",
       " CREATE INDEX SCRIPTS_IDX1  ON SCRIPTS (DATA,HORA,IDRECEIVER) "},
      {Kind::Index, "LOG_SCRIPT", "PK_LOG_SCRIPT",
       " ALTER TABLE LOG_SCRIPT  ADD CONSTRAINT PK_LOG_SCRIPT  PRIMARY KEY (GUUID) "},
      {Kind::Replaced, "", "SCRIPTS_BI0",
       " CREATE OR ALTER TRIGGER SCRIPTS_BI0 FOR SCRIPTS  ACTIVE BEFORE INSERT POSITION 0 " +
           identifier + " end "},
      {Kind::Replaced, "", "LOG_SCRIPT_BI0",
       " CREATE OR ALTER TRIGGER LOG_SCRIPT_BI0 FOR LOG_SCRIPT  ACTIVE BEFORE INSERT POSITION 0 " +
           identifier + " New.datahoraexec = current_timestamp;  end "},
  };
}

std::vector<TPlanStep> ReplicatorSteps() {
  return {
      {TStep::RegisterGenerator, RegisterGeneratorItems()},
      {TStep::ReplicatorTables, ReplicatorTableItems()},
      {TStep::RegisterKey, RegisterKeyItems()},
      {TStep::CacheKey, CacheKeyItems()},
      {TStep::ReplicatorTriggers, ReplicatorTriggerItems()},
      {TStep::CacheTrigger, CacheTriggerItems()},
      {TStep::ScriptTables, ScriptTableItems()},
  };
}

std::vector<TStructureItem> ReplicatorPlan() { return PlanItems(ReplicatorSteps()); }

// A database's newer change of a key retires its own older ones, ordered by their capture
// number where both rows have one (rows cached before it existed fall back to the time stamp).
// Another database's change of the key stays: which of two databases' changes stands is a
// conflict, for the rule to decide and record when the pairs meet it. The identifier comes
// from the cache's own generator.
std::string CacheInsertTrigger() {
  const std::string olderFromSender =
      "IDBANCO = NEW.IDBANCO AND (SEQUENCIA < NEW.SEQUENCIA OR ((SEQUENCIA IS NULL OR "
      "NEW.SEQUENCIA IS NULL) AND DATAINCLUSAO < New.datainclusao))";
  const std::vector<std::string> lines = {
      " CREATE OR ALTER TRIGGER REPLICACOES_BI0 FOR REPLICACAO ",
      " ACTIVE BEFORE INSERT POSITION 0 ",
      " AS ",
      " declare variable xID Integer; ",
      " begin ",
      " New.GUUID = lpad(gen_id(GEN_REPLICACOES_ID, 1), 32, '0'); ",
      " delete from REPLICACAO WHERE " + std::string(kSameKey) + " AND " + olderFromSender + "; ",
      " if (New.idreceiver = 0) then ",
      " begin ",
      " FOR SELECT ID FROM BANCOS WHERE ID <> NEW.IDBANCO AND RECEBER = 1 into :xID do ",
      " BEGIN ",
      " INSERT INTO replicacao (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, DATAINCLUSAO, "
      "SEQUENCIA) VALUES (New.idbanco, :xID, NEw.REGISTROS, New.tabela,  New.ACAO, "
      "New.DATAINCLUSAO, New.SEQUENCIA); ",
      " END ",
      " end ",
      " end; ",
  };
  return Join(lines, kCarriageReturn);
}

// The walks start past a receiver or sender at the next value (>= X + 1), not with > X: the
// server starts an exclusive bound on a segment of a compound index at the bound itself and reads
// every entry equal to it before the first one past it.
const char* const kPendingPairTables =
    "EXECUTE BLOCK RETURNS (IDBANCO INTEGER, IDRECEIVER INTEGER, TABELA VARCHAR(60)) AS "
    "DECLARE R INTEGER; DECLARE S INTEGER; DECLARE T VARCHAR(60); DECLARE N VARCHAR(60); "
    "DECLARE I INTEGER; "
    "BEGIN "
    "  R = NULL; "
    "  SELECT FIRST 1 IDRECEIVER FROM REPLICACAO ORDER BY IDRECEIVER INTO :R; "
    "  WHILE (R IS NOT NULL) DO BEGIN "
    "    S = NULL; "
    "    SELECT FIRST 1 IDBANCO FROM REPLICACAO WHERE IDRECEIVER = :R "
    "      ORDER BY IDRECEIVER, IDBANCO INTO :S; "
    "    WHILE (S IS NOT NULL) DO BEGIN "
    "      T = NULL; "
    "      SELECT FIRST 1 TABELA FROM REPLICACAO WHERE IDRECEIVER = :R AND IDBANCO = :S "
    "        ORDER BY IDRECEIVER, IDBANCO, TABELA INTO :T; "
    "      WHILE (T IS NOT NULL) DO BEGIN "
    "        IDRECEIVER = R; IDBANCO = S; TABELA = T; "
    "        SUSPEND; "
    "        N = NULL; "
    "        SELECT FIRST 1 TABELA FROM REPLICACAO WHERE IDRECEIVER = :R AND IDBANCO = :S "
    "          AND TABELA > :T ORDER BY IDRECEIVER, IDBANCO, TABELA INTO :N; "
    "        T = N; "
    "      END "
    "      I = NULL; "
    "      SELECT FIRST 1 IDBANCO FROM REPLICACAO WHERE IDRECEIVER = :R AND IDBANCO >= :S + 1 "
    "        ORDER BY IDRECEIVER, IDBANCO INTO :I; "
    "      S = I; "
    "    END "
    "    I = NULL; "
    "    SELECT FIRST 1 IDRECEIVER FROM REPLICACAO WHERE IDRECEIVER >= :R + 1 "
    "      ORDER BY IDRECEIVER INTO :I; "
    "    R = I; "
    "  END "
    "END";

const char* const kClearOrphanedCacheRows =
    "EXECUTE BLOCK AS "
    "DECLARE R INTEGER; DECLARE I INTEGER; "
    "BEGIN "
    "  R = NULL; "
    "  SELECT FIRST 1 IDRECEIVER FROM REPLICACAO ORDER BY IDRECEIVER INTO :R; "
    "  WHILE (R IS NOT NULL) DO BEGIN "
    "    IF (NOT EXISTS (SELECT 1 FROM BANCOS WHERE ID = :R AND RECEBER = 1)) THEN "
    "      DELETE FROM REPLICACAO WHERE IDRECEIVER = :R; "
    "    I = NULL; "
    "    SELECT FIRST 1 IDRECEIVER FROM REPLICACAO WHERE IDRECEIVER >= :R + 1 "
    "      ORDER BY IDRECEIVER INTO :I; "
    "    R = I; "
    "  END "
    "END";

}  // namespace replicador::replication_sql
