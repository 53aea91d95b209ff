#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model_conexao.h"

namespace replicador::test {

// Counts, on each of a set of databases, the transactions that others start and the pages the
// server writes, from the monitoring tables read through an attachment of the counter's own
// (MON$DATABASE's next transaction number, the database's MON$IO_STATS). The counter's own
// transactions are left out: it knows how many it starts, one per statement. A benchmark reads
// the counts before and after what it measures; what others do meanwhile is counted with it.
class TransactionCounter {
 public:
  struct Database {
    std::string role;  // e.g. "replicator", "store": the summary gives each role's mean
    TTipsConexao tips;
  };
  // Per database, in the order given: transactions started and pages written so far, from an
  // origin of the counter's own (only differences mean something).
  struct Counts {
    std::vector<int64_t> started;
    std::vector<int64_t> page_writes;
  };

  explicit TransactionCounter(const std::vector<Database>& databases);
  ~TransactionCounter();
  TransactionCounter(const TransactionCounter&) = delete;
  TransactionCounter& operator=(const TransactionCounter&) = delete;

  Counts Read();
  // A one-value read of the caller's through the counter's attachment to database `index`, its
  // transaction left out of the counts (0 for no row).
  int64_t Scalar(size_t index, const std::string& sql);
  // Each role's mean per database and per cycle between two readings, roles in the order of
  // their first database.
  struct RoleFigures {
    std::string role;
    double started = 0;
    double page_writes = 0;
  };
  std::vector<RoleFigures> PerRole(const Counts& before, const Counts& after, int cycles) const;
  // The same as one line, e.g. "replicator 12.0 (40 pages), store 3.0 (6 pages)".
  std::string Summary(const Counts& before, const Counts& after, int cycles) const;

 private:
  std::vector<Database> databases_;
  std::vector<std::unique_ptr<TModelConexao>> connections_;
  std::vector<int64_t> own_;  // transactions the counter started on each database
};

}  // namespace replicador::test
