#include "model/model_block_copy.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "model/scoped_transaction.h"

namespace replicador {
namespace {

// Table and column names stand quoted where they need it; a column whose name cannot be a
// parameter name gets a positional one (rows are bound by position anyway).
std::string UpsertText(const std::string& table, const std::vector<std::string>& columns,
                       std::optional<int> bank_id, const std::vector<std::string>& keys) {
  std::vector<std::string> names, params, matching;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string quoted = QuoteIdentifier(columns[i]);
    names.push_back(quoted);
    params.push_back(":" + (quoted == columns[i] ? columns[i] : "P" + std::to_string(i)));
  }
  for (const std::string& key : keys) matching.push_back(QuoteIdentifier(key));
  std::string name_list = Join(names, ",");
  std::string values = Join(params, ",");
  if (bank_id) {
    name_list += ", RPL_IDFILIAL";
    values += ", " + std::to_string(*bank_id);
  }
  // Without a key of its own the server's refusal (unknown table, no primary key) is the
  // message the operator needs, not a syntax error about an empty MATCHING.
  const std::string match = keys.empty() ? "" : " matching (" + Join(matching, ",") + ")";
  return "UPDATE OR INSERT INTO " + QuoteIdentifier(table) + "(" + name_list + ") VALUES (" +
         values + ")" + match;
}

void LogFailure(const std::string& message) {
  GravarLog("!!!!!!! Erro na Insercao !!!!!!!");
  GravarLog(message);
  GravarLog("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!");
}

// The provider's statement, read on a thread of its own into blocks that wait, at most two
// at a time, for the writer. The provider connection is used by that thread alone while the
// copy runs.
class BlockReader {
 public:
  BlockReader(IModelConexao& provider, const std::string& select, size_t block_rows)
      : block_rows_(block_rows), thread_([this, &provider, select] { Read(provider, select); }) {}

  ~BlockReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The provider's column names, once its statement is open; raises the failure to open it.
  std::vector<std::string> Columns() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_ || finished_; });
    if (!opened_) std::rethrow_exception(error_);
    return columns_;
  }

  // The next block into `rows`; false at the end. A read that failed is raised after every
  // block read before it has been handed out.
  bool Next(std::vector<TRow>& rows) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    rows = std::move(ready_.front());
    ready_.pop_front();
    changed_.notify_all();
    return true;
  }

 private:
  static constexpr size_t kBlocksAhead = 2;

  void Read(IModelConexao& provider, const std::string& select) {
    try {
      IModelQuery& query = provider.Query(2);
      auto* concrete = dynamic_cast<TModelQuery*>(&query);
      // Only a block of rows is held in the query at a time.
      if (concrete) concrete->SetFetchBlock(block_rows_);
      try {
        ReadAll(query, select);
      } catch (...) {
        Restore(query, concrete);
        throw;
      }
      Restore(query, concrete);
    } catch (...) {
      std::lock_guard lock(mutex_);
      error_ = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }

  static void Restore(IModelQuery& query, TModelQuery* concrete) noexcept {
    try {
      query.Close();
    } catch (const std::exception&) {
      // The copy's own outcome is what the caller hears about.
    }
    if (concrete) concrete->SetFetchBlock(TModelQuery::kFetchBlock);
  }

  void ReadAll(IModelQuery& query, const std::string& select) {
    query.OpenSQL(select);
    const int count = query.FieldCount();
    {
      std::lock_guard lock(mutex_);
      for (int c = 0; c < count; ++c) columns_.push_back(query.FieldName(c));
      opened_ = true;
    }
    changed_.notify_all();
    while (!query.Eof()) {
      // The fetch block is the copy's block: taken whole, no value is copied.
      std::vector<TRow> rows;
      query.TakeRows(rows);
      query.Next();
      if (rows.empty()) continue;
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ready_.size() < kBlocksAhead || stop_; });
      if (stop_) return;
      ready_.push_back(std::move(rows));
      changed_.notify_all();
    }
  }

  const size_t block_rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<TRow>> ready_;
  std::vector<std::string> columns_;
  std::exception_ptr error_;
  bool opened_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is in place
};

// Value lines go to the log a few thousand at a time; the strings are kept for the next ones.
constexpr size_t kLinesPerHandOver = 4096;

}  // namespace

TBlockWriter::TBlockWriter(IModelConexao& Destination, const std::string& Table,
                           const std::vector<std::string>& Columns,
                           const std::vector<std::string>& Keys, std::optional<int> BankId)
    : destination_(Destination), query_(Destination.Query(3)) {
  query_.SQL(UpsertText(Table, Columns, BankId, Keys));
  if (query_.Params().Count() != Columns.size())
    throw Error("Parameter count " + std::to_string(query_.Params().Count()) + " does not match " +
                std::to_string(Columns.size()) + " columns");
}

void TBlockWriter::Write(std::vector<TRow>& Rows) {
  if (Rows.empty()) return;
  TParams& params = query_.Params();
  const bool values = LogValues();
  GravarLog("===== Insercao de Registro =====");
  GravarLog(query_.SQLText() + "\r\n");
  params.SetArraySize(Rows.size());
  size_t pending = 0;
  for (size_t r = 0; r < Rows.size(); ++r) {
    TRow& row = Rows[r];
    for (size_t p = 0; p < params.Count() && p < row.size(); ++p) {
      if (values && row[p].ShowsAsText()) {
        if (pending == lines_.size()) lines_.emplace_back();
        std::string& line = lines_[pending++];
        line = params[p].Name();
        line += " : ";
        line += row[p].AsString();
      }
      params[p].SetValue(r, std::move(row[p]));
    }
    if (pending >= kLinesPerHandOver || r + 1 == Rows.size()) {
      lines_.resize(pending);
      GravarLogLinhas(lines_);
      pending = 0;
    }
  }
  try {
    TScopedTransaction transaction(destination_);
    query_.Execute(Rows.size(), 0);
    transaction.Commit();
  } catch (const std::exception& e) {
    // The transaction has been rolled back on the way here.
    const std::string message = e.what();
    LogFailure(message);
    throw Error(message);
  }
  GravarLog("===== Inserido com Sucesso =====");
}

namespace {

// Whether every row the provider yields has a destination key of its own, so that blocks
// written at the same time never meet on one row (no lock waits, no update conflicts).
bool KeysAreTheProviders(IModelConexao& provider, const std::vector<std::string>& keys,
                         const TBlockCopy& copy) {
  if (keys.empty()) return false;
  std::unordered_set<std::string> own;
  for (const std::string& key : provider.GetPrimaryKeys(copy.Table)) own.insert(ToUpper(key));
  if (own.size() != keys.size()) return false;
  for (const std::string& key : keys) {
    // The stamped id is one value for every row: it tells none apart.
    if (copy.InjectBankId && EqualsIgnoreCase(key, "RPL_IDFILIAL")) return false;
    if (!own.count(ToUpper(key))) return false;
  }
  return true;
}

// Hands the reader's blocks to the writers and keeps the first failure; the other writers end
// after the block they are writing.
class BlockDispatch {
 public:
  BlockDispatch(BlockReader& reader, std::vector<size_t> sources, size_t provided)
      : reader_(reader), sources_(std::move(sources)), provided_(provided) {}

  // Writes blocks until the rows run out or a writer fails. `on_full_block` runs once, when a
  // block of `full` rows shows that more may follow.
  void Run(TBlockWriter& writer, std::function<void()> on_full_block = {}, size_t full = 0) {
    try {
      std::vector<TRow> rows;
      while (!failed_ && reader_.Next(rows)) {
        if (on_full_block && rows.size() >= full) std::exchange(on_full_block, nullptr)();
        Select(rows);
        writer.Write(rows);
        copied_ += static_cast<int64_t>(rows.size());
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }
  void Fail(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = std::move(error);
    failed_ = true;
  }
  int64_t Result() {
    if (error_) std::rethrow_exception(error_);
    return copied_;
  }

 private:
  // Leaves out the provider columns that the destination fills itself.
  void Select(std::vector<TRow>& rows) const {
    if (sources_.size() == provided_) return;
    for (TRow& row : rows) {
      TRow kept;
      kept.reserve(sources_.size());
      for (size_t source : sources_) kept.push_back(std::move(row[source]));
      row = std::move(kept);
    }
  }

  BlockReader& reader_;
  const std::vector<size_t> sources_;
  const size_t provided_;
  std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_ = false;
  std::atomic<int64_t> copied_ = 0;
};

}  // namespace

int64_t CopyRowsInBlocks(IModelConexao& Provider, IModelConexao& Destination,
                         const TBlockCopy& Copy) {
  const size_t block = std::max<size_t>(Copy.BlockRows, 1);
  const std::vector<std::string> keys = Destination.GetPrimaryKeys(Copy.Table);
  // Asked before the reader takes the provider's connection for itself.
  const size_t writers =
      Copy.Writers > 1 && KeysAreTheProviders(Provider, keys, Copy) ? Copy.Writers : 1;
  BlockReader reader(Provider, Copy.Select, block);
  const std::vector<std::string> provided = reader.Columns();

  // A provider column that the destination fills itself is not read twice.
  std::vector<std::string> columns;
  std::vector<size_t> sources;
  for (size_t c = 0; c < provided.size(); ++c) {
    if (Copy.InjectBankId && EqualsIgnoreCase(provided[c], "RPL_IDFILIAL")) continue;
    columns.push_back(provided[c]);
    sources.push_back(c);
  }
  const std::optional<int> bank_id =
      Copy.InjectBankId ? std::optional<int>(Provider.ID()) : std::nullopt;
  TBlockWriter writer(Destination, Copy.Table, columns, keys, bank_id);

  BlockDispatch dispatch(reader, sources, provided.size());
  std::vector<std::thread> others;
  // The other attachments are opened only for a table of more than one block: opening one
  // costs more than writing a small table.
  const auto open_others = [&] {
    for (size_t w = 1; w < writers; ++w) {
      others.emplace_back([&] {
        try {
          // A second attachment that cannot be opened leaves the blocks to the others.
          const IModelConexaoPtr twin = TModelConexao::New(Destination.Conexao().tips());
          if (!twin->ConnectionStatus()) return;
          TBlockWriter own(*twin, Copy.Table, columns, keys, bank_id);
          dispatch.Run(own);
        } catch (...) {
          dispatch.Fail(std::current_exception());
        }
      });
    }
  };
  if (writers > 1)
    dispatch.Run(writer, open_others, block);
  else
    dispatch.Run(writer);
  for (std::thread& other : others) other.join();
  return dispatch.Result();
}

}  // namespace replicador
