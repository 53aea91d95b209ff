#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/model_log.h"
#include "model/tipificacoes.h"
#include "model/value.h"

namespace replicador {

class FbConnection;
class IModelQuery;
class IModelConexao;
class IModelETL;
using IModelQueryPtr = std::shared_ptr<IModelQuery>;
using IModelConexaoPtr = std::shared_ptr<IModelConexao>;
using IModelETLPtr = std::shared_ptr<IModelETL>;

// One named parameter of a statement; for array execution it holds one value per row.
class TParam {
 public:
  explicit TParam(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  // Sets the value of row 0 (single execution).
  void SetValue(Value value) { SetValue(0, std::move(value)); }
  void SetValue(size_t row, Value value) {
    if (row >= values_.size()) values_.resize(row + 1);
    values_[row] = std::move(value);
  }
  const Value& ValueAt(size_t row) const {
    static const Value kNull;
    return row < values_.size() ? values_[row] : kNull;
  }
  void Resize(size_t rows) { values_.resize(rows); }

 private:
  std::string name_;
  std::vector<Value> values_;
};

// The parameters of one query: owned by the query (through Params) and reset when its text
// changes; ParamByName and operator[] throw for a name or position it does not have.
class TParams {
 public:
  size_t Count() const { return params_.size(); }
  TParam& operator[](size_t i) { return params_.at(i); }
  const TParam& operator[](size_t i) const { return params_.at(i); }
  // The parameter of that name (case-insensitive); throws Error when there is none.
  TParam& ParamByName(const std::string& name);
  size_t ArraySize() const { return array_size_; }
  void SetArraySize(size_t rows);
  void Reset(const std::vector<std::string>& names);

 private:
  std::vector<TParam> params_;
  size_t array_size_ = 1;
};

// One SQL statement object on one connection (a numbered query of the connection's pool).
// Every operation that has nothing else to return returns the query itself.
// Contract: owned by its connection (callers hold references, never delete it) and used by the
// connection's one thread. Every operation that reaches the server raises DbError (with its
// kind and the statement, never the bound values) on failure; a lost connection closes the
// attachment, and the next statement on any query of the connection reconnects.
class IModelQuery {
 public:
  virtual ~IModelQuery() = default;
  // The statement text. Named parameters (":NAME") of a text set here are recognised and
  // bound through Params; texts given to OpenSQL and ExecuteSQL reach the server untouched.
  virtual IModelQuery& SQL(const std::string& text) = 0;
  virtual const std::string& SQLText() const = 0;
  // An EXECUTE BLOCK whose inputs are the "?" markers of its head, bound through Params under
  // the names given; the body (with its own ":NAME" variables) reaches the server untouched.
  virtual IModelQuery& Block(const std::string& text, const std::vector<std::string>& inputs) = 0;
  virtual IModelQuery& Open() = 0;
  // Outside an explicit transaction, a result opened from now on is read in the connection's
  // reading transaction (read-only, read committed, kept until the connection closes) instead
  // of a transaction of its own: over a distant link that spares the round trips that start and
  // end a transaction, two of the five or so a read costs. Only for statements that write
  // nothing.
  virtual IModelQuery& ReadsWithoutOwnTransaction(bool value) = 0;
  // The column of the current row; throws Error when the result has no such column.
  virtual const Value& FieldByName(const std::string& name) const = 0;
  virtual bool Eof() const = 0;
  virtual IModelQuery& Next() = 0;
  // Logs the text in the daily log, then opens it (a failing statement is logged already).
  virtual IModelQuery& OpenSQL(const std::string& text) = 0;
  virtual TParams& Params() = 0;
  virtual IModelQuery& Close() = 0;
  virtual IModelQuery& ExecSQL() = 0;
  // The open result: its columns and the number of rows fetched so far (right after opening:
  // the whole result up to one fetch block).
  virtual int FieldCount() const = 0;
  virtual const std::string& FieldName(int index) const = 0;
  virtual const Value& Field(int index) const = 0;
  virtual int64_t RecordCount() const = 0;
  // Moves the fetched rows not yet passed over into `rows` (replacing what it held) and stands
  // after them, so that Next fetches the next block: a reader that takes whole blocks copies
  // no value.
  virtual void TakeRows(std::vector<std::vector<Value>>& rows) = 0;
  // Appends every row still to come to `rows`, block by block, copying no value.
  void TakeAllRows(std::vector<std::vector<Value>>& rows);
  // Closes any result, logs the text, then executes it once, untouched.
  virtual IModelQuery& ExecuteSQL(const std::string& text) = 0;
  // Accepted for the callers' sake; texts run through ExecuteSQL are never parsed anyway.
  virtual IModelQuery& ParamCheck(bool value) = 0;
  // Executes the current text once per parameter row, from row Position, ArraySize rows, in
  // the connection's transaction (or one of its own when none is open).
  virtual IModelQuery& Execute(size_t ArraySize, size_t Position = 0) = 0;
};

// One connection to one Firebird database and what the engine knows about that database.
// Contract: held through IModelConexaoPtr; it owns its numbered queries and closes them with
// the attachment. One thread at a time. A database that cannot be reached gives an
// unconnected entry (ConnectionStatus false), never an exception at construction;
// StartTransaction/Commit/Rollback and Query's statements raise DbError. Transactions are the
// connection's state: prefer TScopedTransaction, which rolls back on every way out.
class IModelConexao {
 public:
  virtual ~IModelConexao() = default;
  virtual FbConnection& Conexao() = 0;
  virtual IModelQuery& Query(int index) = 0;
  virtual IModelConexao& Connected(bool value) = 0;
  virtual IModelConexao& ID(int value) = 0;
  virtual int ID() const = 0;
  virtual const std::string& Descrition() const = 0;
  virtual const std::string& TableReceive() const = 0;
  virtual const std::string& TableSend() const = 0;
  virtual IModelConexao& Descrition(const std::string& value) = 0;
  virtual IModelConexao& TableReceive(const std::string& value) = 0;
  virtual IModelConexao& TableSend(const std::string& value) = 0;
  virtual bool ConnectionStatus() const = 0;
  // Why the attach at construction failed (MotivoDaFalhaDeConexao), or else why the attachment
  // was lost since; empty while neither happened.
  virtual const std::string& MotivoDaFalha() const = 0;
  virtual bool Receive() const = 0;
  virtual bool Send() const = 0;
  virtual IModelConexao& Receive(bool value) = 0;
  virtual IModelConexao& Send(bool value) = 0;
  // "I": tables in insert order, "D": in delete order (from the order files or the catalogue).
  virtual std::vector<std::string> TableOrder(const std::string& Action) = 0;
  virtual IModelConexao& StartTransaction() = 0;
  virtual IModelConexao& Commit() = 0;
  virtual IModelConexao& Rollback() = 0;
  virtual std::vector<std::string> GetPrimaryKeys(const std::string& Table) = 0;
  virtual int QueryCount() const = 0;
};

// A part of the provider's rows as the keyed transfer reads it, with their value lines for the
// daily log.
struct TPartRows {
  std::vector<std::vector<Value>> Rows;
  TLogLines Values;
};
using TPartRowsPtr = std::shared_ptr<const TPartRows>;

// Rows of one table chosen by their primary-key values, to be read from a provider and
// upserted on a destination. Names are catalogue names; the transfer quotes them.
struct TKeyedRows {
  std::string Table;
  std::vector<std::string> Columns;            // columns carried
  std::vector<std::string> ProviderKey;        // key columns the values are given for
  std::vector<std::string> DestinationKey;     // key the upsert matches on
  std::vector<std::vector<std::string>> Keys;  // one entry per row, in ProviderKey order
  // Keys per read: the read statement always names this many (the last key repeated), so
  // it is prepared once however the rows are cut into parts.
  size_t PartSize = 1;
  // Called after the part of Keys [begin, end) was committed on the destination.
  std::function<void(size_t begin, size_t end)> PartDone;
  // When set, a part the destination refuses for its rows' sake is written again in halves,
  // down to single keys, each in a transaction of its own: the rows it takes are committed
  // (PartDone for each piece) and every key whose row it refuses is passed here, and the
  // transfer goes on. Unset, the first failure ends the transfer.
  std::function<void(size_t index, const std::exception& error)> RowRefused;
  // When set, the part of Keys [begin, end) is had through it, with Read reading it from the
  // provider: the caller may hand over the same part read already for another destination, so a
  // sender whose rows go to many receivers is read once. Unset, every part is read.
  std::function<TPartRowsPtr(size_t begin, size_t end, const std::function<TPartRowsPtr()>& Read)>
      ReadPart;
};

// Row transfer between two connections: the writer of a keyed transfer, whose reads are a
// TKeyedRowsReader's (model/keyed_rows_reader.h).
// Contract: holds both connections (shared) and runs on their thread. Each part is written in a
// destination transaction of its own and committed (TKeyedRows::PartDone tells which are
// done); a part the destination refuses for its rows' sake is split down to the refused keys
// (TKeyedRows::RowRefused). On any other failure the part's transaction is rolled back, the
// error block logged and the original error rethrown (message and kind). The provider is read
// on a second thread, one part ahead of the write.
class IModelETL {
 public:
  virtual ~IModelETL() = default;
  virtual IModelETL& Log(TEvLog value) = 0;
  virtual IModelETL& InjectBankId(bool value) = 0;
  // Insert-or-update transfer of the rows with the given keys, values bound, never pasted.
  virtual void ExecutaETL(const TKeyedRows& Rows) = 0;
};

// Makes connections and transfer objects; what it makes belongs to the caller. Any thread;
// an unreachable database gives an unconnected connection, other failures (a client library
// that cannot be loaded) raise Error.
class IModelFactory {
 public:
  virtual ~IModelFactory() = default;
  virtual IModelConexaoPtr NewConexao(const TTipsConexao& TipsConexao) = 0;
  virtual IModelETLPtr NewETL(IModelConexaoPtr ConexaoProvider,
                              IModelConexaoPtr ConexaoDestino) = 0;
};
using IModelFactoryPtr = std::shared_ptr<IModelFactory>;

}  // namespace replicador
