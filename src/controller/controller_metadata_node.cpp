#include <exception>

#include "common/error.h"
#include "common/sql_text.h"
#include "controller/controller_metadata.h"

namespace replicador {

namespace {

constexpr char kCarriageReturn[] = "\r";

// GET_HEX_UUID: 32 lower-case hexadecimal digits from the server's GEN_UUID. Also installed
// in the replicator database.
std::string HexUuidProcedureText() {
  static const char* const kLines[] = {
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
  };
  std::string text;
  for (const char* line : kLines) text += std::string(line) + kCarriageReturn;
  return text + " suspend; " + " END; ";
}

constexpr char kNodeReplicacaoTable[] =
    "CREATE TABLE REPLICACAO (                       GUUID         VARCHAR(64) NOT NULL,        "
    "REGISTROS     VARCHAR(1024) NOT NULL,       TABELA        VARCHAR(255) NOT NULL,        "
    "ACAO          CHAR(1),                      DATAINCLUSAO  TIMESTAMP NOT NULL        );";

std::string ReplicacaoRpli0Text() {
  return Join(
      {
          "CREATE OR ALTER TRIGGER REPLICACAO_RPLI0 FOR REPLICACAO ",
          " ACTIVE BEFORE INSERT POSITION 0                        ",
          " AS                                                     ",
          " declare variable UUID  Varchar(32); ",
          " begin                                                  ",
          " execute procedure get_hex_uuid returning_values :UUID; ",
          " New.GUUID = :UUID;                  ",
          " end                                                    ",
      },
      kCarriageReturn);
}

std::string ReplicacaoBi0Text() {
  return Join(
      {
          " CREATE OR ALTER TRIGGER REPLICACAO_BI0 FOR REPLICACAO             ",
          " ACTIVE BEFORE INSERT POSITION 0                                   ",
          " AS                                                                ",
          " begin ",
          "  IF (exists(SELECT * FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = "
          "new.tabela AND DATAINCLUSAO = New.datainclusao AND NEW.ACAO = ACAO)) then  ",
          "     DELETE FROM REPLICACAO WHERE REGISTROS = NEW.REGISTROS AND TABELA = new.tabela AND "
          "DATAINCLUSAO = New.datainclusao AND NEW.ACAO = ACAO; ",
          " end;",
      },
      kCarriageReturn);
}

constexpr char kPrimaryKeyQuery[] =
    "select                                                                             "
    "s.rdb$field_name AS PK,                                                          "
    "i.rdb$relation_name as TABELA                                                from       "
    "                                                                          rdb$indices i   "
    "                                                             left join rdb$index_segments "
    "s on i.rdb$index_name = s.rdb$index_name            left join rdb$relation_constraints rc "
    "on rc.rdb$index_name = i.rdb$index_name    where                                          "
    "                                      rc.rdb$constraint_type = 'PRIMARY KEY' AND          "
    "                           i.rdb$relation_name = ";

constexpr size_t kCutNameLength = 18;

}  // namespace

std::string TControllerMetadata::ApplicationFileName(const std::string& ApplicationName) {
  const size_t separator = ApplicationName.find_last_of("/\\");
  return separator == std::string::npos ? ApplicationName : ApplicationName.substr(separator + 1);
}

void TControllerMetadata::createReplicationStructure(const std::string& ApplicationName,
                                                     const std::string& MasterKey) {
  (void)MasterKey;
  createReplicationList();
  for (int node = 1; node < NodeCount(); ++node) {
    createHexUuidProcedure(node);
    announceStructure(node);
    createReplicationTable(node);
    createReplicationIndex(node);
    createReplicationTriggers(node, ApplicationName);
    createFieldsConfig();
    createTablesPriority();
    MsgLog("ESTRUTURA CRIADA COM SUCESSO");
  }
}

void TControllerMetadata::createHexUuidProcedure(int Node) {
  Guarded([&] { this->Node(Node).Query(1).ExecuteSQL(HexUuidProcedureText()); });
}

void TControllerMetadata::announceStructure(int Node) {
  MsgLog("CRIANDO ESTRUTURA DE REPLICAÇÃO NO BANCO: " + this->Node(Node).Descrition());
  Guarded([&] { MsgLog("GENERATOR DE REPLICAÇÃO CRIADA COM SUCESSO"); });
}

void TControllerMetadata::createReplicationTable(int Node) {
  Guarded(
      [&] {
        if (!tableExists(Node, "REPLICACAO")) {
          this->Node(Node).Query(1).ExecuteSQL(kNodeReplicacaoTable);
          MsgLog("TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
        }
        this->Node(Node).Query(1).ExecuteSQL(ReplicacaoRpli0Text());
        MsgLog("TRIGGER TABELA DE REPLICAÇÃO CRIADA COM SUCESSO");
      },
      "");
}

void TControllerMetadata::createReplicationIndex(int Node) {
  Guarded([&] {
    if (indexExists(Node, "PK_REPLICACAO")) return;
    this->Node(Node).Query(1).ExecuteSQL(
        "ALTER TABLE REPLICACAO ADD CONSTRAINT PK_REPLICACAO PRIMARY KEY (GUUID);");
    MsgLog("INDEX DE REPLICAÇÃO CRIADO COM SUCESSO");
  });
}

void TControllerMetadata::createReplicationTriggers(int Node, const std::string& ApplicationName) {
  Guarded([&] {
    if (!sendCaptureTriggers(Node, ApplicationName, true)) return;
    this->Node(Node).Query(1).ExecuteSQL(ReplicacaoBi0Text());
  });
}

bool TControllerMetadata::sendCaptureTriggers(int Node, const std::string& ApplicationName,
                                              bool Active) {
  IModelConexao& node = this->Node(Node);
  if (!node.Send() && !node.Receive()) return false;
  const std::vector<std::string> tables = getSendTables(Node);
  for (size_t position = 0; position < tables.size(); ++position) {
    const std::string& table = tables[position];
    const TKeyExpressions keys = buildKeyExpressions(Node, table);
    if (table == "REPLICACAO" || keys.New.empty()) continue;
    node.Query(1).ExecuteSQL(
        CaptureTriggerText(static_cast<int>(position), table, keys, ApplicationName, Active));
    MsgLog("TRIGGER DA TABELA " + table + " CRIADAS COM SUCESSO");
    if (Active && inject_bank_id_) {
      try {
        node.Query(1).ExecuteSQL("ALTER TABLE " + table + " ADD RPL_IDFILIAL SMALLINT");
        MsgLog("CAMPO FILIAL NA " + table + " CRIADAS COM SUCESSO");
      } catch (const std::exception&) {
        // The column is there from an earlier run.
      }
    }
  }
  return true;
}

TKeyExpressions TControllerMetadata::buildKeyExpressions(int Node, const std::string& Table) {
  const std::string empty = QuotedStr("");
  const std::string quote = QuotedStr("'");
  // A quote inside a key value is doubled, so the key text stays a valid literal that finds
  // the row again (a quote turned into another character would name another row).
  const std::string doubledQuote = QuotedStr("''");
  TKeyExpressions keys;
  IModelQuery& query = this->Node(Node).Query(2);
  query.OpenSQL(kPrimaryKeyQuery + QuotedStr(Table) + std::string(30, ' '));
  while (!query.Eof()) {
    const std::string column = TrimRight(query.FieldByName("PK").AsString());
    query.Next();
    const std::string tail = query.Eof() ? empty : QuotedStr(" AND ") + "||";
    auto part = [&](const char* row) {
      return QuotedStr(column + " = ") + empty + " || Replace(" + row + "." + column + ", " +
             quote + ", " + doubledQuote + ") || " + empty + tail;
    };
    keys.New += part("New");
    keys.Old += part("Old");
  }
  return keys;
}

// The capture trigger. Two departures from a plain "record unless the replicator wrote it":
// a process name the server does not report reads as "not the replicator" (embedded and
// nameless clients would otherwise never be captured), and an update that changes the key
// also records the old key as deleted, so that receivers drop the row they hold under it.
std::string TControllerMetadata::CaptureTriggerText(int Position, const std::string& Table,
                                                    const TKeyExpressions& Keys,
                                                    const std::string& ApplicationName,
                                                    bool Active) {
  const std::string cutName = Table.substr(0, kCutNameLength);
  const std::string application = QuotedStr(ApplicationFileName(ApplicationName));
  const std::string table = QuotedStr(Table);
  const std::vector<std::string> lines = {
      "CREATE OR ALTER TRIGGER RPL_" + std::to_string(Position) + "_" + cutName + "_REG FOR " +
          Table + (Active ? " ACTIVE " : " inactive "),
      "  AFTER INSERT OR UPDATE OR DELETE POSITION 0      ",
      "  AS                                               ",
      "   declare variable conexao varchar(1024);            ",
      std::string("  begin                                            ") + "  select " +
          "M.MON$REMOTE_PROCESS" +
          " from MON$ATTACHMENTS M where M.MON$ATTACHMENT_ID = current_connection into :conexao; ",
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

}  // namespace replicador
