/*
 * Runs SQL statements on a Firebird connection and holds their parameters and results. SetText
 * stores the text, Prepare compiles it when it differs from the last one compiled, and then either
 * OpenStatement reads rows block by block or ExecuteRows runs the statement once per parameter
 * row. Both join the connection's current transaction if there is one; otherwise work runs in a
 * transaction started and ended here, or, for reads that ask for it, in the connection's reading
 * transaction. Next, Eof, Field and TakeRows share rows_, position_ and cursor_: an open cursor
 * means that more rows may follow.
 */
#include "model/model_query.h"

#include <iterator>

#include "common/sql_text.h"
#include "model/firebird/fb_upsert.h"
#include "model/firebird/named_params.h"
#include "model/model_log.h"

namespace replicador {

using namespace Firebird;

// Earlier parameters and their values are discarded, so references to them must not be kept across
// a change of text.
void TParams::Reset(const std::vector<std::string>& names) {
  params_.clear();
  for (const std::string& name : names) params_.emplace_back(name);
  array_size_ = 1;
}

void TParams::SetArraySize(size_t rows) {
  array_size_ = rows;
  for (TParam& p : params_) p.Resize(rows);
}

// Ignores case; if a name occurs twice, the first one is returned.
TParam& TParams::ParamByName(const std::string& name) {
  for (TParam& p : params_)
    if (EqualsIgnoreCase(p.Name(), name)) return p;
  throw Error("Parameter '" + name + "' not found");
}

TModelQuery::TModelQuery(std::shared_ptr<FbConnection> connection)
    : connection_(std::move(connection)) {
  connection_->Register(this);
}

TModelQuery::~TModelQuery() {
  ReleaseResources();
  // The connection holds a plain pointer to this object, which must be gone before the object is.
  connection_->Unregister(this);
}

IModelQueryPtr TModelQuery::New(std::shared_ptr<FbConnection> connection) {
  return std::make_shared<TModelQuery>(std::move(connection));
}

void TModelQuery::ReleaseResources() noexcept {
  DropResult();
  block_.reset();
  if (statement_) {
    statement_->release();
    statement_ = nullptr;
  }
  // Forces the next Prepare to compile again. Rows already fetched stay readable.
  prepared_sql_.clear();
}

// The cleanup for error paths: unlike EndCursor it does not throw, and it rolls back instead of
// committing. A transaction that belongs to the connection is only forgotten here, never ended.
void TModelQuery::DropResult() noexcept {
  FbStatus status(connection_->client());
  const FbAwait wait = connection_->Await();
  if (cursor_) {
    cursor_->release();
    cursor_ = nullptr;
  }
  if (cursor_transaction_ && owns_cursor_transaction_) {
    try {
      cursor_transaction_->rollback(&status);
    } catch (const FbException&) {
      cursor_transaction_->release();
    }
  }
  cursor_transaction_ = nullptr;
  owns_cursor_transaction_ = false;
}

void TModelQuery::Fail(const FbException& e) {
  // Give back what the failed step held before the connection decides whether it is lost.
  DropResult();
  connection_->Raise(e, server_sql_);
}

// Call only from inside a catch handler: a bare throw with no exception in flight ends the
// program.
void TModelQuery::Rethrow() {
  try {
    throw;
  } catch (const DbError& e) {
    // Errors raised below the statement (BLOBs, arrays, blocks) name it here.
    if (e.statement().empty()) throw DbError(e.what(), e.code(), e.kind(), server_sql_);
    throw;
  }
}

void TModelQuery::SetText(const std::string& text, bool parse_params) {
  // The old result goes first, while its cursor and transaction are still known. The compiled
  // statement is kept, so setting the same text again costs no new prepare.
  Close();
  sql_ = text;
  // The block executor was built from the old pieces_.
  block_.reset();
  if (parse_params) {
    ParsedStatement parsed = ParseNamedParams(text);
    server_sql_ = std::move(parsed.text);
    pieces_ = std::move(parsed.pieces);
    params_.Reset(parsed.names);
  } else {
    server_sql_ = text;
    pieces_.clear();
    params_.Reset({});
  }
}

IModelQuery& TModelQuery::SQL(const std::string& text) {
  SetText(text, true);
  return *this;
}

IModelQuery& TModelQuery::Block(const std::string& text, const std::vector<std::string>& inputs) {
  SetText(text, false);
  // SetText has just emptied the parameters, so the names must be set after it. The text is not
  // parsed, so colons inside the block reach the server untouched.
  params_.Reset(inputs);
  return *this;
}

IModelQuery& TModelQuery::ParamCheck(bool) { return *this; }

IModelQuery& TModelQuery::ReadsWithoutOwnTransaction(bool value) {
  reads_in_reading_transaction_ = value;
  return *this;
}

void TModelQuery::Prepare(ITransaction* transaction) {
  if (statement_ && prepared_sql_ == server_sql_) return;
  FbStatus status(connection_->client());
  if (statement_) {
    statement_->release();
    // Cleared before preparing, so that a failed prepare leaves no pointer to a released
    // statement.
    statement_ = nullptr;
  }
  // Length 0 tells Firebird that the text is null-terminated.
  statement_ =
      connection_->attachment()->prepare(&status, transaction, 0, server_sql_.c_str(),
                                         SQL_DIALECT_V6, IStatement::PREPARE_PREFETCH_METADATA);
  prepared_sql_ = server_sql_;
}

// Pointers are cleared only after each call succeeds. If close or commit throws, they are still
// set, and DropResult can release or roll back what is left.
void TModelQuery::EndCursor(bool commit) {
  FbStatus status(connection_->client());
  const FbAwait wait = connection_->Await();
  if (cursor_) {
    cursor_->close(&status);
    cursor_ = nullptr;
  }
  if (cursor_transaction_ && owns_cursor_transaction_) {
    if (commit)
      cursor_transaction_->commit(&status);
    else
      cursor_transaction_->rollback(&status);
  }
  cursor_transaction_ = nullptr;
  owns_cursor_transaction_ = false;
}

IModelQuery& TModelQuery::Close() {
  try {
    EndCursor(true);
  } catch (const FbException& e) {
    Fail(e);
  }
  output_.reset();
  names_.clear();
  rows_.clear();
  position_ = 0;
  fetched_ = 0;
  return *this;
}

// Hands over the rows from the current one on: with 5 rows loaded and position_ 2, the caller gets
// 3. Afterwards the block is empty, so Next fetches the following one.
void TModelQuery::TakeRows(std::vector<std::vector<Value>>& rows) {
  if (position_ == 0) {
    rows.swap(rows_);
  } else {
    rows.assign(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(position_)),
                std::make_move_iterator(rows_.end()));
  }
  // After a swap this holds the caller's old rows, which are dropped here.
  rows_.clear();
  position_ = 0;
}

// Appends to what `rows` already holds. The first block is swapped in when `rows` is empty, which
// avoids moving each row.
void IModelQuery::TakeAllRows(std::vector<std::vector<Value>>& rows) {
  while (!Eof()) {
    std::vector<std::vector<Value>> block;
    TakeRows(block);
    Next();
    if (rows.empty())
      rows.swap(block);
    else
      rows.insert(rows.end(), std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.end()));
  }
}

void TModelQuery::FetchBlock() {
  rows_.clear();
  position_ = 0;
  if (!cursor_) return;
  FbStatus status(connection_->client());
  const FbAwait wait = connection_->Await();
  const size_t block = fetch_block_;
  // Capped, so that a small result does not reserve room for a full block of 1,000,000 rows.
  rows_.reserve(std::min<size_t>(block, 1024));
  while (rows_.size() < block) {
    if (cursor_->fetchNext(&status, output_->buffer()) != IStatus::RESULT_OK) {
      // The end of the data closes the cursor and commits an own transaction at once. If the rows
      // exactly fill the block, the cursor stays open and the next fetch finds no row.
      EndCursor(true);
      break;
    }
    rows_.emplace_back();
    output_->ReadRow(cursor_transaction_, rows_.back());
  }
  fetched_ += static_cast<int64_t>(rows_.size());
}

void TModelQuery::OpenStatement() {
  Close();
  connection_->EnsureOpen();
  ITransaction* transaction = connection_->transaction();
  bool own = false;
  if (!transaction && reads_in_reading_transaction_) {
    transaction = connection_->ReadingTransaction();
  } else if (!transaction) {
    transaction = connection_->StartOwnTransaction();
    own = true;
  }
  // Recorded before anything can fail, so that the handlers below can roll back an own transaction
  // through DropResult.
  cursor_transaction_ = transaction;
  owns_cursor_transaction_ = own;
  const FbAwait wait = connection_->Await();
  try {
    FbStatus status(connection_->client());
    Prepare(transaction);
    IMessageMetadata* in_described = statement_->getInputMetadata(&status);
    FbInputMessage input(*connection_, in_described, params_, 0, 1);
    in_described->release();
    IMessageMetadata* out_described = statement_->getOutputMetadata(&status);
    output_ = std::make_unique<FbOutputMessage>(*connection_, out_described);
    out_described->release();
    names_ = output_->names();
    unsigned char* in_buffer = input.Fill(0, transaction);
    const unsigned type = statement_->getType(&status);
    if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
      cursor_ = statement_->openCursor(&status, transaction, input.metadata(), in_buffer,
                                       output_->metadata(), 0);
      FetchBlock();
    } else {
      // A statement that returns at most one row (EXECUTE PROCEDURE, RETURNING).
      statement_->execute(&status, transaction, input.metadata(), in_buffer, output_->metadata(),
                          output_->buffer());
      // Without output columns there is no row to read, and Eof is true at once.
      if (!names_.empty()) {
        rows_.emplace_back();
        output_->ReadRow(transaction, rows_.back());
        fetched_ = 1;
      }
      EndCursor(true);
    }
  } catch (const FbException& e) {
    Fail(e);
  } catch (...) {
    DropResult();
    Rethrow();
  }
}

IModelQuery& TModelQuery::Open() {
  OpenStatement();
  return *this;
}

IModelQuery& TModelQuery::OpenSQL(const std::string& text) {
  SetText(text, false);
  // Logged before running, so that a failing statement is in the log too.
  GravarLog(text);
  OpenStatement();
  return *this;
}

// A bad index throws, but having no current row gives a shared null value. The reference points
// into the loaded block and does not outlive a new fetch, Close or TakeRows.
const Value& TModelQuery::Field(int index) const {
  static const Value kNull;
  if (index < 0 || static_cast<size_t>(index) >= names_.size())
    throw Error("Field index " + std::to_string(index) + " out of range");
  if (position_ >= rows_.size()) return kNull;
  return rows_[position_][static_cast<size_t>(index)];
}

const Value& TModelQuery::FieldByName(const std::string& name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (EqualsIgnoreCase(names_[i], name)) return Field(static_cast<int>(i));
  throw Error("Field '" + name + "' not found");
}

// An empty block with an open cursor is not the end: Next has to fetch first.
bool TModelQuery::Eof() const { return position_ >= rows_.size() && !cursor_; }

IModelQuery& TModelQuery::Next() {
  if (position_ < rows_.size()) ++position_;
  if (position_ >= rows_.size() && cursor_) {
    try {
      FetchBlock();
    } catch (const FbException& e) {
      Fail(e);
    } catch (const DbError&) {
      Rethrow();
    }
  }
  return *this;
}

IModelQuery& TModelQuery::ExecSQL() {
  Close();
  ExecuteRows(0, 1);
  return *this;
}

IModelQuery& TModelQuery::ExecuteSQL(const std::string& text) {
  Close();
  SetText(text, false);
  GravarLog(text);
  ExecuteRows(0, 1);
  return *this;
}

// Position is the first parameter row and ArraySize the number of rows: Execute(3, 2) runs rows 2,
// 3 and 4.
IModelQuery& TModelQuery::Execute(size_t ArraySize, size_t Position) {
  Close();
  ExecuteRows(Position, ArraySize);
  return *this;
}

namespace {
bool IsPlainDml(unsigned type) {
  return type == isc_info_sql_stmt_insert || type == isc_info_sql_stmt_update ||
         type == isc_info_sql_stmt_delete;
}
}  // namespace

// An own transaction covers all rows of the call, so one failing row undoes them all. In the
// connection's transaction nothing is undone here; that is left to whoever controls it.
void TModelQuery::ExecuteRows(size_t first, size_t count) {
  connection_->EnsureOpen();
  ITransaction* transaction = connection_->transaction();
  const bool own = transaction == nullptr;
  if (own) transaction = connection_->StartOwnTransaction();
  const FbAwait wait = connection_->Await();
  auto rollback_own = [&]() noexcept {
    if (!own) return;
    FbStatus rollback_status(connection_->client());
    try {
      transaction->rollback(&rollback_status);
    } catch (const FbException&) {
      transaction->release();
    }
  };
  try {
    ExecuteIn(transaction, first, count);
    FbStatus status(connection_->client());
    if (own) transaction->commit(&status);
  } catch (const FbException& e) {
    rollback_own();
    connection_->Raise(e, server_sql_);
  } catch (...) {
    rollback_own();
    Rethrow();
  }
}

void TModelQuery::ExecuteIn(ITransaction* transaction, size_t first, size_t count) {
  // Once a split is planned for this text, later calls skip the prepare that is known to fail.
  if (split_for_ != server_sql_) {
    try {
      Prepare(transaction);
    } catch (const FbException&) {
      // If no split applies, the caller gets the original prepare error.
      if (!PlanArrayUpsert(transaction)) throw;
    }
  }
  if (split_for_ == server_sql_) {
    ExecuteSplit(transaction, first, count);
    return;
  }
  FbStatus status(connection_->client());
  IMessageMetadata* in_described = statement_->getInputMetadata(&status);
  // Sized for at least one row, even when count is 0 and the loop below runs nothing.
  FbInputMessage input(*connection_, in_described, params_, first, std::max<size_t>(count, 1));
  in_described->release();
  if (count >= 2 && block_execution_ && IsPlainDml(statement_->getType(&status))) {
    if (!block_) block_ = std::make_unique<FbBlockExecutor>(*connection_, pieces_);
    // On false the loop below runs the whole range from `first`, so false must mean that no row
    // took effect.
    if (block_->Execute(transaction, input, first, count)) return;
  }
  for (size_t row = first; row < first + count; ++row) {
    unsigned char* buffer = input.Fill(row, transaction);
    statement_->execute(&status, transaction, input.metadata(), buffer, nullptr, nullptr);
  }
}

bool TModelQuery::PlanArrayUpsert(ITransaction* transaction) {
  const std::optional<std::string> table = UpsertTable(server_sql_);
  if (!table) return false;
  const std::optional<FbUpsertSplit> split =
      SplitArrayUpsert(server_sql_, ArrayColumnsOf(*connection_, transaction, *table));
  if (!split) return false;
  if (!split_upsert_) split_upsert_ = std::make_unique<TModelQuery>(connection_);
  if (!split_update_) split_update_ = std::make_unique<TModelQuery>(connection_);
  // SQL parses named parameters, so the bare markers of the split texts are given names first.
  split_upsert_->SQL(NameMarkers(split->upsert));
  split_update_->SQL(NameMarkers(split->update));
  split_upsert_markers_ = split->upsert_markers;
  split_update_markers_ = split->update_markers;
  // Set last, so that an exception on the way does not leave a half-built split marked as ready.
  split_for_ = server_sql_;
  return true;
}

// Runs the upsert for all rows before the update, which needs the rows to exist. Both use the
// given transaction with no commit between them, so they succeed or are undone together.
void TModelQuery::ExecuteSplit(ITransaction* transaction, size_t first, size_t count) {
  const std::pair<TModelQuery*, const std::vector<size_t>*> parts[] = {
      {split_upsert_.get(), &split_upsert_markers_}, {split_update_.get(), &split_update_markers_}};
  for (const auto& [query, markers] : parts) {
    TParams& params = query->Params();
    params.SetArraySize(count);
    // Parameter i of a part takes its value from parameter markers[i] of the whole statement: with
    // markers {0, 2}, parameter 1 gets params_[2]. Rows are shifted to start at 0, so with first =
    // 2, source row 2 becomes row 0.
    for (size_t i = 0; i < markers->size(); ++i)
      for (size_t row = 0; row < count; ++row)
        params[i].SetValue(row, params_[(*markers)[i]].ValueAt(first + row));
    query->ExecuteIn(transaction, 0, count);
  }
}

}  // namespace replicador
