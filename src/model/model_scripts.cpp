#include "model/model_scripts.h"

#include "common/sql_text.h"
#include "model/firebird/fb_client.h"
#include "model/model_log.h"
#include "model/sql_script.h"

namespace replicador {

TReplicadorModelScripts::TReplicadorModelScripts(IModelConexaoPtr Replicator,
                                                 IModelConexaoPtr Destiny)
    : FConexao(std::move(Replicator)), FDestiny(std::move(Destiny)) {}

iModelScriptsPtr TReplicadorModelScripts::New(IModelConexaoPtr Replicator,
                                              IModelConexaoPtr Destiny) {
  return std::make_shared<TReplicadorModelScripts>(std::move(Replicator), std::move(Destiny));
}

iModelScripts& TReplicadorModelScripts::Log(TEvLog Value) {
  FLog = std::move(Value);
  return *this;
}

iModelScripts& TReplicadorModelScripts::EmailErro(TEvLog Value) {
  FEmailErro = std::move(Value);
  return *this;
}

void TReplicadorModelScripts::MsgLog(const std::string& text) {
  if (FLog) FLog(text);
}

namespace {

// The due scripts (of one receiver, or of all), as the union of the four ways a script falls
// due, each giving Columns.
std::string DueScripts(std::optional<int> receiver_id, const std::string& Columns) {
  const std::string receiver =
      receiver_id ? " S.IDRECEIVER = " + std::to_string(*receiver_id) + " AND " : " ";
  const std::string hour_and_status =
      " S.STATUS = 1 AND " + receiver +
      " EXTRACT(HOUR FROM S.HORA) >= EXTRACT(HOUR FROM CURRENT_TIMESTAMP) AND ";
  const std::string same_hour =
      " S.guuid not in (SELECT LS.script FROM LOG_SCRIPT LS WHERE Cast(DATAHORAEXEC as DATE) = "
      "CURRENT_DATE AND EXTRACT(HOUR FROM DATAHORAEXEC) = EXTRACT(HOUR FROM CURRENT_TIMESTAMP)) ";
  return " WITH  A As (  select  *  FROM  SCRIPTS S  WHERE  S.status = 1 AND " + receiver +
         " ((S.data is null) and (S.hora is null))  ),  B AS (  SELECT  *  FROM  SCRIPTS S "
         " WHERE " +
         hour_and_status +
         " S.data = CAST(CURRENT_TIMESTAMP AS DATE) AND  S.guuid not in (SELECT LS.script FROM "
         "LOG_SCRIPT LS WHERE Cast(DATAHORAEXEC as DATE) = CURRENT_DATE)  ),  C AS (  SELECT  *  "
         "FROM  SCRIPTS S  WHERE " +
         hour_and_status + " S.data is null AND " + same_hour +
         " ),  D AS (  SELECT  *  FROM  SCRIPTS S  WHERE " + hour_and_status +
         " S.data = CAST(CURRENT_TIMESTAMP AS DATE) AND " + same_hour + " )  SELECT " + Columns +
         " FROM A  UNION  SELECT " + Columns + " FROM B  UNION  SELECT " + Columns +
         " FROM C  UNION  SELECT " + Columns + " FROM D ";
}

}  // namespace

std::string TReplicadorModelScripts::SelectionText(std::optional<int> receiver_id) {
  return DueScripts(receiver_id, "*");
}

TReplicadorModelScripts& TReplicadorModelScripts::BuscarRegistros() {
  FConexao->Query(1).OpenSQL(SelectionText(FDestiny->ID()));
  return *this;
}

TReplicadorModelScripts& TReplicadorModelScripts::RegistrarExecucao() {
  const std::string guuid = FConexao->Query(1).FieldByName("GUUID").AsString();
  FConexao->Query(2).ExecuteSQL("INSERT INTO LOG_SCRIPT (SCRIPT) VALUES ( " + QuotedStr(guuid) +
                                ")");
  return *this;
}

// A statement that fails leaves a schema change undone, which an operator must learn of: the
// line names the script, the database, the statement's first line and the server's message.
void TReplicadorModelScripts::RunScript(const std::string& description, const std::string& script) {
  IModelQuery& runner = FDestiny->Query(FDestiny->QueryCount());
  for (const std::string& statement : SplitSqlScript(script)) {
    try {
      runner.ExecuteSQL(statement);
    } catch (const Error& e) {
      const auto* db = dynamic_cast<const DbError*>(&e);
      if (db && db->connection_lost()) throw;  // the runner cannot run at all
      GravarLog("ERRO NO SCRIPT: " + std::string(e.what()));
      const std::string firstLine = Trim(statement.substr(0, statement.find_first_of("\r\n")));
      const std::string line = "ERROR: SCRIPT (" + description + ") NO BANCO " +
                               FDestiny->Descrition() + " | " + firstLine + " | " + e.what();
      MsgLog(line);
      try {
        if (FEmailErro) FEmailErro(line);
      } catch (const std::exception&) {
        // A mail that cannot go must not leave the run unrecorded; the mail memory has
        // written its line in the daily log.
      }
    }
  }
}

iModelScripts& TReplicadorModelScripts::Executar() {
  try {
    BuscarRegistros();
    IModelQuery& selection = FConexao->Query(1);
    while (!selection.Eof()) {
      const std::string description = selection.FieldByName("DESCRICAO").AsString();
      MsgLog("EXECUTANDO O SCRIPT (" + description + ") NO BANCO " + FDestiny->Descrition());
      RunScript(description, selection.FieldByName("SCRIPT").AsString());
      RegistrarExecucao();
      selection.Next();
    }
  } catch (const std::exception&) {
    // A pass that cannot go on ends here; the script is due again at the next pass.
  }
  return *this;
}

std::set<int> ReceptoresComScripts(const IModelConexaoPtr& Replicator) {
  std::set<int> receivers;
  try {
    IModelQuery& due = Replicator->Query(1).ReadsWithoutOwnTransaction(true).OpenSQL(
        DueScripts(std::nullopt, "IDRECEIVER"));
    for (; !due.Eof(); due.Next())
      receivers.insert(static_cast<int>(due.FieldByName("IDRECEIVER").AsInteger()));
    due.Close();
  } catch (const DbError& e) {
    // Like a pass, the look-up that cannot run (no script tables yet) holds nothing up.
    if (e.connection_lost()) throw;
  }
  return receivers;
}

}  // namespace replicador
