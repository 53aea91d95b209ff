#include "model/model_block_copy.h"

#include <atomic>
#include <chrono>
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
#include "model/value_log_lines.h"

namespace replicador {
namespace {

// A column whose name cannot be a parameter name gets a positional one (rows are bound by
// position anyway); the log's value lines show the parameter names.
std::string ParameterName(const std::string& column, size_t index) {
  return QuoteIdentifier(column) == column ? column : "P" + std::to_string(index);
}

// Table and column names stand quoted where they need it.
std::string UpsertText(const std::string& table, const std::vector<std::string>& columns,
                       std::optional<int> bank_id, const std::vector<std::string>& keys) {
  std::vector<std::string> names, params, matching;
  for (size_t i = 0; i < columns.size(); ++i) {
    names.push_back(QuoteIdentifier(columns[i]));
    params.push_back(":" + ParameterName(columns[i], i));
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

// A block of rows as the writer takes it, with its value lines for the log when values are
// logged.
struct Block {
  std::vector<TRow> rows;
  TLogLines lines;
};

// The provider's statement, read on a thread of its own into blocks that wait, at most two
// at a time, for the writer. The provider connection is used by that thread alone while the
// copy runs. The same thread leaves out the columns that the destination fills itself and
// formats the blocks' value lines, so that the writers only write.
class BlockReader {
 public:
  // skip_bank_id: the provider's RPL_IDFILIAL is not written (the copy stamps its own).
  BlockReader(IModelConexao& provider, const std::string& select, size_t block_rows,
              bool skip_bank_id)
      : block_rows_(block_rows),
        skip_bank_id_(skip_bank_id),
        thread_([this, &provider, select] { Read(provider, select); }) {}

  ~BlockReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The destination columns written, once the provider's statement is open; raises the failure
  // to open it.
  std::vector<std::string> Columns() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return opened_ || finished_; });
    if (!opened_) std::rethrow_exception(error_);
    return columns_;
  }

  // The next block into `block`; false at the end. A read that failed is raised after every
  // block read before it has been handed out.
  bool Next(Block& block) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    if (ready_.empty()) {
      if (error_) std::rethrow_exception(error_);
      return false;
    }
    block = std::move(ready_.front());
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
    const size_t provided = static_cast<size_t>(query.FieldCount());
    // A provider column that the destination fills itself is not read twice.
    std::vector<size_t> sources;
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex_);
      for (size_t c = 0; c < provided; ++c) {
        const std::string name = query.FieldName(static_cast<int>(c));
        if (skip_bank_id_ && EqualsIgnoreCase(name, "RPL_IDFILIAL")) continue;
        names.push_back(ParameterName(name, columns_.size()));
        columns_.push_back(name);
        sources.push_back(c);
      }
      opened_ = true;
    }
    changed_.notify_all();
    while (!query.Eof()) {
      // The fetch block is the copy's block: taken whole, no value is copied.
      Block block;
      query.TakeRows(block.rows);
      query.Next();
      if (block.rows.empty()) continue;
      if (sources.size() != provided) Select(block.rows, sources);
      if (LogValues())
        for (const TRow& row : block.rows) AddValueLines(block.lines, names, row);
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return ready_.size() < kBlocksAhead || stop_; });
      if (stop_) return;
      ready_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  // Keeps the sources' values of every row, in their order.
  static void Select(std::vector<TRow>& rows, const std::vector<size_t>& sources) {
    for (TRow& row : rows) {
      TRow kept;
      kept.reserve(sources.size());
      for (size_t source : sources) kept.push_back(std::move(row[source]));
      row = std::move(kept);
    }
  }

  const size_t block_rows_;
  const bool skip_bank_id_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;
  std::vector<std::string> columns_;
  std::exception_ptr error_;
  bool opened_ = false;
  bool finished_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: starts once everything above is in place
};

}  // namespace

TBlockWriter::TBlockWriter(IModelConexao& Destination, const std::string& Table,
                           const std::vector<std::string>& Columns,
                           const std::vector<std::string>& Keys, std::optional<int> BankId)
    : destination_(Destination), query_(Destination.Query(3)) {
  query_.SQL(UpsertText(Table, Columns, BankId, Keys));
  if (query_.Params().Count() != Columns.size())
    throw Error("Parameter count " + std::to_string(query_.Params().Count()) + " does not match " +
                std::to_string(Columns.size()) + " columns");
  head_.Add({"===== Insercao de Registro ====="});
  head_.Add({query_.SQLText(), "\r\n"});
}

void TBlockWriter::Write(std::vector<TRow>& Rows, const TLogLines& ValueLines) {
  if (Rows.empty()) return;
  TParams& params = query_.Params();
  // With several writers, a block's lines stay together between its markers.
  GravarLogLinhas(head_, ValueLines);
  params.SetArraySize(Rows.size());
  for (size_t r = 0; r < Rows.size(); ++r) {
    TRow& row = Rows[r];
    for (size_t p = 0; p < params.Count() && p < row.size(); ++p)
      params[p].SetValue(r, std::move(row[p]));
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

// A destination whose catalogue answer takes longer than this is behind a distant link (a few
// round trips of a wide-area link; on loopback or a local network the answer takes 1 to 3 ms).
constexpr auto kFarAnswer = std::chrono::milliseconds(15);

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
  explicit BlockDispatch(BlockReader& reader) : reader_(reader) {}

  // Writes blocks until the rows run out or a writer fails. `on_full_block` runs once, when a
  // block of `full` rows shows that more may follow.
  void Run(TBlockWriter& writer, std::function<void()> on_full_block = {}, size_t full = 0) {
    try {
      Block block;
      while (!failed_ && reader_.Next(block)) {
        if (on_full_block && block.rows.size() >= full) std::exchange(on_full_block, nullptr)();
        writer.Write(block.rows, block.lines);
        copied_ += static_cast<int64_t>(block.rows.size());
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
  BlockReader& reader_;
  std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_ = false;
  std::atomic<int64_t> copied_ = 0;
};

}  // namespace

int64_t CopyRowsInBlocks(IModelConexao& Provider, IModelConexao& Destination,
                         const TBlockCopy& Copy) {
  const size_t block = std::max<size_t>(Copy.BlockRows, 1);
  const auto asked = std::chrono::steady_clock::now();
  const std::vector<std::string> keys = Destination.GetPrimaryKeys(Copy.Table);
  const bool far = std::chrono::steady_clock::now() - asked > kFarAnswer;
  const size_t wanted = Copy.Writers ? Copy.Writers : far ? TBlockCopy::kFarWriters : 1;
  // Asked before the reader takes the provider's connection for itself.
  const size_t writers = wanted > 1 && KeysAreTheProviders(Provider, keys, Copy) ? wanted : 1;
  BlockReader reader(Provider, Copy.Select, block, Copy.InjectBankId);
  const std::vector<std::string> columns = reader.Columns();
  const std::optional<int> bank_id =
      Copy.InjectBankId ? std::optional<int>(Provider.ID()) : std::nullopt;
  TBlockWriter writer(Destination, Copy.Table, columns, keys, bank_id);

  BlockDispatch dispatch(reader);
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
