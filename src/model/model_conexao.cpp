/*
 * Opens a database attachment and hands out numbered query objects that all share it, so a
 * transaction started here covers what those queries run. The constructor turns a failed attach
 * into a stored reason instead of an exception, and later calls work on the same attachment.
 * Catalog lookups run through the same query list, each on a newly added object.
 */
#include "model/model_conexao.h"

#include <chrono>
#include <filesystem>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "model/motivo_falha_conexao.h"

namespace replicador {

TModelConexao::TModelConexao(const TTipsConexao& tips)
    : connection_(std::make_shared<FbConnection>(tips)), id_(tips.ID) {
  const auto inicio = std::chrono::steady_clock::now();
  try {
    connection_->Open();
    // Copied only once the attach has succeeded: after a failure send_ and receive_ keep their
    // false defaults and the texts stay empty.
    descrition_ = tips.Descrition;
    table_receive_ = tips.TableReceive;
    table_send_ = tips.TableSend;
    send_ = tips.Send;
    receive_ = tips.Receive;
  } catch (const Error& e) {
    // Unreachable: the entry stays unconnected and takes part in nothing this time; the cycle
    // tells the operator why.
    motivo_da_falha_ = MotivoDaFalhaDeConexao(e, tips.ConnectTimeout,
                                              std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - inicio));
  }
}

TModelConexao::~TModelConexao() {
  // Queries hold server resources of the attachment: give them back before detaching.
  queries_.clear();
  connection_->Close();
}

IModelConexaoPtr TModelConexao::New(const TTipsConexao& tips) {
  return std::make_shared<TModelConexao>(tips);
}

void TModelConexao::GravarLog(const std::string& aString) { replicador::GravarLog(aString); }

IModelQuery& TModelConexao::Query(int index) {
  if (index < 0) throw Error("Invalid query index " + std::to_string(index));
  // Fills every gap up to the index: on an empty list, Query(6) creates objects 0 to 6 and
  // QueryCount() becomes 7. A negative index is refused above, before the cast to size_t could
  // turn it into a huge one.
  while (static_cast<int>(queries_.size()) < index + 1)
    queries_.push_back(TModelQuery::New(connection_));
  return *queries_[static_cast<size_t>(index)];
}

IModelConexao& TModelConexao::Connected(bool value) {
  // Unlike in the constructor, an error from Open is not caught here and reaches the caller.
  if (value)
    connection_->Open();
  else
    connection_->Close();
  return *this;
}

IModelConexao& TModelConexao::StartTransaction() {
  connection_->StartTransaction();
  return *this;
}

IModelConexao& TModelConexao::Commit() {
  connection_->Commit();
  return *this;
}

IModelConexao& TModelConexao::Rollback() {
  connection_->Rollback();
  return *this;
}

std::vector<std::string> TModelConexao::GetPrimaryKeys(const std::string& Table) {
  // QueryCount() is one past the last index, so this adds a new object and leaves the statements
  // and open results of existing ones alone.
  IModelQuery& query = Query(QueryCount());
  query.SQL(
      "select s.rdb$field_name AS PK, i.rdb$relation_name as TABELA from rdb$indices i "
      "left join rdb$index_segments s on i.rdb$index_name = s.rdb$index_name "
      "left join rdb$relation_constraints rc on rc.rdb$index_name = i.rdb$index_name "
      "where rc.rdb$constraint_type = 'PRIMARY KEY' AND i.rdb$relation_name = " +
      QuotedStr(Table));
  query.Open();
  std::vector<std::string> keys;
  // Catalog names can come back padded with blanks, which would spoil comparisons and generated
  // SQL. A table without a primary key yields an empty list.
  for (; !query.Eof(); query.Next()) keys.push_back(TrimRight(query.FieldByName("PK").AsString()));
  return keys;
}

// Any action other than "I" or "D" gives an empty list, and so does a failed read, which is only
// logged; the caller can't tell these apart by the result.
std::vector<std::string> TModelConexao::TableOrder(const std::string& Action) {
  try {
    if (Action == "I") return ReadTableOrder("TABLE_INSERT_ORDER");
    if (Action == "D") return ReadTableOrder("TABLE_DELETE_ORDER");
  } catch (const std::exception& e) {
    replicador::GravarLog(e.what());
  }
  return {};
}

std::vector<std::string> TModelConexao::ReadTableOrder(const std::string& FileName) {
  const std::string path = ProgramFile(FileName + ".ini");
  // An existing file takes precedence and the catalog is not consulted; its section is the
  // connection's descrition_, so changing that changes which list is read.
  if (std::filesystem::exists(path)) return IniFile::Load(path).ReadSectionValues(descrition_);
  IModelQuery& query = Query(QueryCount());
  query.SQL("select rdb$relation_name as tabela from rdb$relations where rdb$system_flag = 0");
  query.Open();
  std::vector<std::string> tables;
  for (; !query.Eof(); query.Next())
    tables.push_back(TrimRight(query.FieldByName("tabela").AsString()));
  return tables;
}

IModelConexaoPtr TModelFactory::NewConexao(const TTipsConexao& TipsConexao) {
  return TModelConexao::New(TipsConexao);
}

}  // namespace replicador
