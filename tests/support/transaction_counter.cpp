/*
 * Measures load as the difference between two readings: Read takes a snapshot of each database,
 * PerRole subtracts an earlier snapshot from a later one and averages by role, and Summary prints
 * those means. Databases, connections, own-transaction counts and the vectors in Counts all share
 * one index, so their order must stay the same. Every statement sent through the counter's
 * attachments has to be added to own_, or it would show up as someone else's work.
 */
#include "transaction_counter.h"

#include <algorithm>
#include <cstdio>

namespace replicador::test {
namespace {

// Both figures in one statement, so that one transaction (whose start makes the monitoring
// snapshot) reads them.
constexpr const char* kCounts =
    "SELECT D.MON$NEXT_TRANSACTION, I.MON$PAGE_WRITES FROM MON$DATABASE D "
    "JOIN MON$IO_STATS I ON I.MON$STAT_ID = D.MON$STAT_ID";

}  // namespace

TransactionCounter::TransactionCounter(const std::vector<Database>& databases)
    : databases_(databases), own_(databases.size(), 0) {
  for (const Database& database : databases_) {
    TTipsConexao tips = database.tips;
    tips.ProcessName = "bench-transaction-counter";
    connections_.push_back(std::make_unique<TModelConexao>(tips));
    connections_.back()->Connected(true);
  }
}

TransactionCounter::~TransactionCounter() = default;

TransactionCounter::Counts TransactionCounter::Read() {
  Counts counts;
  for (size_t i = 0; i < connections_.size(); ++i) {
    // Statements outside a transaction each run in one of their own, started here.
    IModelQuery& query = connections_[i]->Query(0);
    query.SQL(kCounts).Open();
    // Counted before the subtraction because this query's own transaction is already in the number
    // it reads. If the first reading shows 100, it stores 100 - 1 = 99; after five foreign
    // transactions the second shows 106 and stores 106 - 2 = 104, a difference of 5.
    ++own_[i];
    counts.started.push_back(query.Field(0).AsInteger() - own_[i]);
    counts.page_writes.push_back(query.Field(1).AsInteger());
    query.Close();
  }
  return counts;
}

int64_t TransactionCounter::Scalar(size_t index, const std::string& sql) {
  // at() throws on a bad index before own_ is touched.
  IModelQuery& query = connections_.at(index)->Query(0);
  query.SQL(sql).Open();
  ++own_[index];
  const int64_t value = query.Eof() ? 0 : query.Field(0).AsInteger();
  query.Close();
  return value;
}

std::vector<TransactionCounter::RoleFigures> TransactionCounter::PerRole(const Counts& before,
                                                                         const Counts& after,
                                                                         int cycles) const {
  std::vector<RoleFigures> roles;
  std::vector<int> databases;
  for (size_t i = 0; i < databases_.size(); ++i) {
    const auto found = std::find_if(roles.begin(), roles.end(), [&](const RoleFigures& figures) {
      return figures.role == databases_[i].role;
    });
    // Taken before push_back, which may invalidate found. For a new role it equals the old size,
    // which is the index the new entry gets.
    const size_t r = static_cast<size_t>(found - roles.begin());
    if (found == roles.end()) {
      roles.push_back({databases_[i].role});
      databases.push_back(0);
    }
    roles[r].started += static_cast<double>(after.started[i] - before.started[i]);
    roles[r].page_writes += static_cast<double>(after.page_writes[i] - before.page_writes[i]);
    ++databases[r];
  }
  for (size_t r = 0; r < roles.size(); ++r) {
    // Two databases of one role with 60 transactions between them over 10 cycles give 60 / (2 *
    // 10) = 3.0. The max keeps a cycle count of zero from dividing by zero.
    const double per = static_cast<double>(databases[r]) * std::max(cycles, 1);
    roles[r].started /= per;
    roles[r].page_writes /= per;
  }
  return roles;
}

std::string TransactionCounter::Summary(const Counts& before, const Counts& after,
                                        int cycles) const {
  std::string text;
  for (const RoleFigures& figures : PerRole(before, after, cycles)) {
    char part[160];
    // snprintf cuts a part at 159 characters, so a very long role name shortens the line but
    // cannot overrun the buffer.
    std::snprintf(part, sizeof part, "%s%s %.1f (%.0f pages)", text.empty() ? "" : ", ",
                  figures.role.c_str(), figures.started, figures.page_writes);
    text += part;
  }
  return text;
}

}  // namespace replicador::test
