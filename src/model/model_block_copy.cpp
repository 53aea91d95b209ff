#include "model/model_block_copy.h"

#include <vector>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/model_log.h"
#include "model/model_query.h"

namespace replicador {
namespace {

// The provider query the copy walks. Its fetch block is lowered to the copy's block while the
// copy runs, so only one block of rows is held at a time.
class ProviderCursor {
 public:
  ProviderCursor(IModelConexao& provider, size_t rows)
      : query_(provider.Query(2)), concrete_(dynamic_cast<TModelQuery*>(&query_)) {
    if (concrete_) concrete_->SetFetchBlock(rows);
  }
  ~ProviderCursor() {
    try {
      query_.Close();
    } catch (const std::exception&) {
      // The copy's own outcome is what the caller hears about.
    }
    if (concrete_) concrete_->SetFetchBlock(TModelQuery::kFetchBlock);
  }
  IModelQuery& query() { return query_; }

 private:
  IModelQuery& query_;
  TModelQuery* concrete_;
};

std::string UpsertText(const std::string& table, const std::vector<std::string>& columns,
                       bool inject, int provider_id, const std::vector<std::string>& keys) {
  std::vector<std::string> params;
  for (const std::string& column : columns) params.push_back(":" + column);
  std::string names = Join(columns, ",");
  std::string values = Join(params, ",");
  if (inject) {
    names += ", RPL_IDFILIAL";
    values += ", " + std::to_string(provider_id);
  }
  // Without a key of its own the server's refusal (unknown table, no primary key) is the
  // message the operator needs, not a syntax error about an empty MATCHING.
  const std::string matching = keys.empty() ? "" : " matching (" + Join(keys, ",") + ")";
  return "UPDATE OR INSERT INTO " + table + "(" + names + ") VALUES (" + values + ")" + matching;
}

void LogFailure(const std::string& message) {
  GravarLog("!!!!!!! Erro na Insercao !!!!!!!");
  GravarLog(message);
  GravarLog("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
}

}  // namespace

int64_t CopyRowsInBlocks(IModelConexao& Provider, IModelConexao& Destination,
                         const TBlockCopy& Copy) {
  const size_t block = std::max<size_t>(Copy.BlockRows, 1);
  ProviderCursor cursor(Provider, block);
  IModelQuery& provider = cursor.query();
  provider.OpenSQL(Copy.Select);

  // A provider column that the destination fills itself is not read twice.
  std::vector<std::string> columns;
  std::vector<int> sources;
  for (int c = 0; c < provider.FieldCount(); ++c) {
    if (Copy.InjectBankId && EqualsIgnoreCase(provider.FieldName(c), "RPL_IDFILIAL")) continue;
    columns.push_back(provider.FieldName(c));
    sources.push_back(c);
  }
  IModelQuery& destination = Destination.Query(3);
  destination.SQL(UpsertText(Copy.Table, columns, Copy.InjectBankId, Provider.ID(),
                             Destination.GetPrimaryKeys(Copy.Table)));
  TParams& params = destination.Params();
  if (params.Count() != columns.size())
    throw Error("Parameter count " + std::to_string(params.Count()) + " does not match " +
                std::to_string(columns.size()) + " columns");

  int64_t copied = 0;
  while (!provider.Eof()) {
    // Background callers do not wait for the log: hold its queue to the block written last,
    // which the log's writer has had the whole of that block's execution to put in the file.
    FlushLog();
    params.SetArraySize(block);
    size_t rows = 0;
    GravarLog("===== Insercao de Registro =====");
    GravarLog(destination.SQLText() + "\r\n");
    for (; rows < block && !provider.Eof(); ++rows, provider.Next()) {
      for (size_t p = 0; p < sources.size(); ++p) {
        const Value& value = provider.Field(sources[p]);
        if (value.ShowsAsText()) GravarLog(params[p].Name() + " : " + value.AsString());
        params[p].SetValue(rows, value);
      }
    }
    params.SetArraySize(rows);
    try {
      Destination.StartTransaction();
      destination.Execute(rows, 0);
      Destination.Commit();
    } catch (const std::exception& e) {
      const std::string message = e.what();
      LogFailure(message);
      try {
        Destination.Rollback();
      } catch (const std::exception&) {
        // The failure above is the one to report.
      }
      throw Error(message);
    }
    GravarLog("===== Inserido com Sucesso =====");
    copied += static_cast<int64_t>(rows);
  }
  return copied;
}

}  // namespace replicador
