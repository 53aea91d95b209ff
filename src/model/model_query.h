#pragma once
#include <memory>

#include "model/firebird/fb_block.h"
#include "model/firebird/fb_connection.h"
#include "model/firebird/fb_message.h"
#include "model/interfaces.h"

namespace replicador {

// One statement object on one connection. Results are fetched in blocks of 1,000,000 rows, so
// the row count right after opening is the size of any result up to that many rows.
class TModelQuery : public IModelQuery, private FbResourceHolder {
 public:
  static constexpr size_t kFetchBlock = 1000000;

  explicit TModelQuery(std::shared_ptr<FbConnection> connection);
  ~TModelQuery() override;
  static IModelQueryPtr New(std::shared_ptr<FbConnection> connection);

  IModelQuery& SQL(const std::string& text) override;
  const std::string& SQLText() const override { return sql_; }
  IModelQuery& Block(const std::string& text, const std::vector<std::string>& inputs) override;
  IModelQuery& Open() override;
  const Value& FieldByName(const std::string& name) const override;
  bool Eof() const override;
  IModelQuery& Next() override;
  IModelQuery& OpenSQL(const std::string& text) override;
  TParams& Params() override { return params_; }
  IModelQuery& Close() override;
  IModelQuery& ExecSQL() override;
  int FieldCount() const override { return static_cast<int>(names_.size()); }
  const std::string& FieldName(int index) const override { return names_.at(index); }
  const Value& Field(int index) const override;
  int64_t RecordCount() const override { return fetched_; }
  IModelQuery& ExecuteSQL(const std::string& text) override;
  IModelQuery& ParamCheck(bool value) override;
  IModelQuery& ReadsWithoutOwnTransaction(bool value) override;
  IModelQuery& Execute(size_t ArraySize, size_t Position = 0) override;

  // Rows per fetch block; lowered by tests to exercise block boundaries.
  void SetFetchBlock(size_t rows) { fetch_block_ = rows; }
  void TakeRows(std::vector<std::vector<Value>>& rows) override;
  // Whether Execute may send many rows per request (on by default; benchmarks compare).
  void SetBlockExecution(bool on) { block_execution_ = on; }

 private:
  void SetText(const std::string& text, bool parse_params);
  void Prepare(Firebird::ITransaction* transaction);
  void OpenStatement();
  void ExecuteRows(size_t first, size_t count);
  // Runs rows [first, first + count) in `transaction` (no commit, no rollback).
  void ExecuteIn(Firebird::ITransaction* transaction, size_t first, size_t count);
  // An UPDATE OR INSERT that writes ARRAY columns cannot be prepared by Firebird 3: it runs
  // as two statements instead (see FbUpsertSplit). Returns false for any other statement.
  bool PlanArrayUpsert(Firebird::ITransaction* transaction);
  void ExecuteSplit(Firebird::ITransaction* transaction, size_t first, size_t count);
  void FetchBlock();
  void EndCursor(bool commit);
  void ReleaseResources() noexcept override;
  void DropResult() noexcept;
  [[noreturn]] void Fail(const Firebird::FbException& e);
  // Rethrows the exception being handled, naming this statement in a database error.
  [[noreturn]] void Rethrow();

  std::shared_ptr<FbConnection> connection_;
  std::string sql_;
  std::string server_sql_;
  std::vector<std::string> pieces_;  // the text cut at its parameter markers
  TParams params_;
  std::unique_ptr<FbBlockExecutor> block_;
  size_t fetch_block_ = kFetchBlock;
  bool block_execution_ = true;

  Firebird::IStatement* statement_ = nullptr;
  std::string prepared_sql_;

  std::string split_for_;  // the text the split below stands in for
  std::unique_ptr<TModelQuery> split_upsert_, split_update_;
  std::vector<size_t> split_upsert_markers_, split_update_markers_;

  Firebird::IResultSet* cursor_ = nullptr;
  Firebird::ITransaction* cursor_transaction_ = nullptr;  // auto-commit work of this result
  bool owns_cursor_transaction_ = false;
  bool reads_in_reading_transaction_ = false;
  std::unique_ptr<FbOutputMessage> output_;
  std::vector<std::string> names_;
  std::vector<std::vector<Value>> rows_;
  size_t position_ = 0;
  int64_t fetched_ = 0;
};

}  // namespace replicador
