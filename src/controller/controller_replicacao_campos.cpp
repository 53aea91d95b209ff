/*
 * Settles which columns, statement and tables a copy uses, from ini files in the program folder,
 * the Firebird catalogue and the receiver's own list. The backups build each table's SELECT from
 * the first two; the third step deletes the cached changes of one sender and receiver pair that
 * the receiver does not take.
 */
#include <filesystem>

#include "common/comma_list.h"
#include "common/error.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/controller_replicacao.h"

namespace replicador {

std::string TControllerReplicacao::BuscarCampos(IModelConexao& Conexao, const std::string& Tabela) {
  std::string campos = "*";
  const std::string arquivo = ProgramFile("FIELDS.ini");
  if (std::filesystem::exists(arquivo))
    campos = IniFile::Load(arquivo).ReadString(Conexao.Descrition(), Tabela, "*");
  // A "*" written in the file counts as no entry, so it too leads to the catalogue query.
  if (campos != "*") return campos;

  std::string sql = "SELECT ";
  sql += "lIST(trim(FF.RDB$FIELD_NAME)) as FIELDS ";
  sql += "FROM ";
  sql += "RDB$FIELDS F ";
  sql += "INNER JOIN RDB$RELATION_FIELDS FF ON FF.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME ";
  sql += "INNER JOIN RDB$RELATIONS T ON T.RDB$RELATION_NAME = FF.RDB$RELATION_NAME ";
  sql += "WHERE ";
  if (FInjectBankId) sql += "FF.RDB$FIELD_NAME <> " + QuotedStr("RPL_IDFILIAL") + " AND ";
  sql += "FF.RDB$FIELD_NAME <> " + QuotedStr("UPDATE") + " AND ";
  // An exact match, so Tabela must be spelled as in the catalogue; the backups pass the name
  // CatalogueName found.
  sql += "FF.RDB$RELATION_NAME = " + QuotedStr(Tabela) + " AND ";
  sql += "((T.RDB$SYSTEM_FLAG IS NULL)OR ";
  sql += "(T.RDB$SYSTEM_FLAG <> 1))AND ";
  sql += "(T.RDB$VIEW_BLR IS NULL) AND ";
  sql += "(F.RDB$COMPUTED_SOURCE IS NULL) ";
  return Conexao.Query(2).OpenSQL(sql).FieldByName("FIELDS").AsString();
}

// Returns an empty string when nothing is configured, which BackupFull takes as the cue to build
// the SELECT from BuscarCampos.
std::string TControllerReplicacao::BuscarSQLTabela(int Index, const std::string& Tabela) {
  std::string sql;
  const std::string arquivo = ProgramFile("SQLTABLE.ini");
  if (std::filesystem::exists(arquivo))
    sql = IniFile::Load(arquivo).ReadString(Banco(Index).Descrition(), Tabela, "");
  std::erase(sql, '^');
  return sql;
}

// Sender and Receiver are register positions; the DELETE uses the IDs behind them.
void TControllerReplicacao::RemoverTabelasNaoRecebidas(int Sender, int Receiver) {
  IModelConexao& R = Banco(Receiver);
  std::vector<std::string> tabelas = SplitCommaList(R.TableReceive());
  if (tabelas.empty()) tabelas = R.TableOrder("I");
  // Blank names (doubled commas, order-file lines without a table) accept nothing: a list made
  // only of them is no list, and must not make every cached change of the pair look unwanted.
  std::vector<std::string> aceitas;
  for (const std::string& tabela : tabelas)
    if (!Trim(tabela).empty()) aceitas.push_back(QuotedStr(tabela));
  const std::string lista = Join(aceitas, ",");
  // Thrown before the DELETE, so the cache stays untouched; an empty NOT IN () would be invalid
  // SQL.
  if (lista.empty()) throw Error("Não foram configuradas tabelas para replicação");
  Banco(0).Query(1).ExecuteSQL(std::string("DELETE FROM ") + "REPLICACAO " + "WHERE " +
                               "IDRECEIVER = " + std::to_string(R.ID()) + " AND " +
                               "IDBANCO = " + std::to_string(Banco(Sender).ID()) + " AND " +
                               "TABELA NOT IN (" + lista + "); ");
}

}  // namespace replicador
