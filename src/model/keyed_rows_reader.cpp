#include "model/keyed_rows_reader.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "common/error.h"
#include "common/sql_text.h"
#include "model/key_text.h"
#include "model/model_log.h"
#include "model/value_log_lines.h"

namespace replicador {
namespace {

// The provider's reads keep query objects of their own, so a cycle prepares each table's
// statements once instead of making new objects per part.
constexpr int kProviderKeyRead = 5;
constexpr int kProviderPackedRead = 4;
// Keys per select of the provider's rows, by a one-column key and by a composite one.
constexpr size_t kKeysPerRead = 100;
constexpr size_t kCompositeKeysPerRead = 50;

}  // namespace

std::string QuotedList(const std::vector<std::string>& Names) {
  std::vector<std::string> quoted;
  quoted.reserve(Names.size());
  for (const std::string& name : Names) quoted.push_back(QuoteIdentifier(name));
  return Join(quoted, ",");
}

// A part is read in one request: a block that takes the part's keys packed into its input and
// returns their rows (two round trips, where selects of bound keys cost two per hundred keys).
// Keys that cannot travel packed, and tables the block cannot describe (an ARRAY column has no
// PSQL variable), are read in selects of a few keys each: the server's time to prepare and to
// run "K IN (...)" grows faster than the number of keys (1,000 rows: 63 ms in one select of
// 1,000 keys, 12 ms in ten of 100).
TKeyedRowsReader::TKeyedRowsReader(IModelConexaoPtr Provider, const TKeyedRows& Rows)
    : provider_(std::move(Provider)),
      rows_(Rows),
      columns_(QuotedList(Rows.Columns)),
      packed_read_(PackedKeyRead(Rows.Table, Rows.Columns, Rows.ProviderKey)),
      keys_per_select_(std::min(std::max<size_t>(Rows.PartSize, 1), Rows.ProviderKey.size() == 1
                                                                        ? kKeysPerRead
                                                                        : kCompositeKeysPerRead)) {
  select_ = "SELECT " + columns_ + " FROM " + QuoteIdentifier(Rows.Table) +
            BoundKeySelection(Rows.ProviderKey, keys_per_select_);
}

// A read ahead still under way ends before the request it reads goes.
TKeyedRowsReader::~TKeyedRowsReader() {
  if (ahead_.valid()) ahead_.wait();
}

size_t TKeyedRowsReader::PartEnd(size_t begin) const {
  return std::min(rows_.Keys.size(), begin + std::max<size_t>(rows_.PartSize, 1));
}

void TKeyedRowsReader::ReadResult(IModelQuery& Query, std::vector<std::vector<Value>>& Rows) const {
  Query.Open();
  if (Query.FieldCount() != static_cast<int>(rows_.Columns.size()))
    throw Error("Column count differs from the column list of " + rows_.Table);
  Query.TakeAllRows(Rows);
  Query.Close();
}

bool TKeyedRowsReader::ReadPacked(const std::vector<std::string>& Inputs,
                                  std::vector<std::vector<Value>>& Rows) {
  IModelQuery& query = provider_->Query(kProviderPackedRead).ReadsWithoutOwnTransaction(true);
  try {
    if (query.SQLText() != packed_read_) query.Block(packed_read_, {"RPL$P"});
    if (!std::exchange(packed_logged_, true)) GravarLog(packed_read_);
    for (const std::string& input : Inputs) {
      query.Params()[0].SetValue(Value::Text(input));
      ReadResult(query, Rows);
    }
    return true;
  } catch (const DbError& e) {
    if (e.connection_lost()) throw;
    packed_readable_ = false;
    Rows.clear();
    return false;
  }
}

TPartRowsPtr TKeyedRowsReader::Read(size_t begin, size_t end) {
  auto part = std::make_shared<TPartRows>();
  std::vector<std::vector<Value>>& rows = part->Rows;
  const std::optional<std::vector<std::string>> inputs =
      packed_readable_ ? PackKeys(rows_.Keys, begin, end) : std::nullopt;
  if (!inputs || !ReadPacked(*inputs, rows)) {
    // The provider is only read: in its reading transaction, no transaction of its own per read.
    IModelQuery& query = provider_->Query(kProviderKeyRead).ReadsWithoutOwnTransaction(true);
    if (query.SQLText() != select_) query.SQL(select_);
    if (!std::exchange(select_logged_, true)) GravarLog(select_);
    for (size_t from = begin; from < end; from += keys_per_select_) {
      BindKeys(query.Params(), rows_.Keys, from, std::min(end, from + keys_per_select_),
               keys_per_select_);
      ReadResult(query, rows);
    }
  }
  if (LogValues())
    for (const std::vector<Value>& row : rows) AddValueLines(part->Values, rows_.Columns, row);
  return part;
}

TPartRowsPtr TKeyedRowsReader::Part(size_t begin, size_t end) {
  if (!rows_.ReadPart) return Read(begin, end);
  return rows_.ReadPart(begin, end, [this, begin, end] { return Read(begin, end); });
}

void TKeyedRowsReader::ReadAhead(size_t begin) {
  ahead_ = std::async(std::launch::async, [this, begin] { return Part(begin, PartEnd(begin)); });
}

TPartRowsPtr TKeyedRowsReader::Ahead() { return ahead_.get(); }

}  // namespace replicador
