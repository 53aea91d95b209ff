#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/model_conexao.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"
#include "transaction_counter.h"

namespace replicador::test {

// A chain's register: a head office and `stores` stores, each with a catalogue (PRODUTOS) and a
// sales table (VENDAS). The head office sends PRODUTOS and receives VENDAS; every store sends
// VENDAS and receives PRODUTOS. The replicator's tables and the capture structure come from
// replicador-cli create-replicator and create-structure, with Replicador.Ini in folder() (the
// home and working directory of the replicator's processes). An application, one attachment
// per node held open throughout (a node in use), writes each day's changes and watches the
// capture tables.
class StarFixture {
 public:
  struct Shape {
    int stores = 10;
    int products = 1000;  // the catalogue, every product's price changes once a day
    int sales = 1000;     // sales per store and day
    int limit = 5000;     // LIMIT of Replicador.Ini
  };

  explicit StarFixture(const Shape& shape);
  // Creates the star's two tables, without any capture, in another database.
  static void CreateTables(const TTipsConexao& db);
  ~StarFixture();
  StarFixture(const StarFixture&) = delete;
  StarFixture& operator=(const StarFixture&) = delete;

  const Shape& shape() const { return shape_; }
  const std::string& folder() const { return fx_.folder(); }
  const ReplicationFixture& fx() const { return fx_; }
  const TTipsConexao& head_office() const { return nodes_.front(); }
  const TTipsConexao& store(int i) const { return nodes_.at(static_cast<size_t>(i) + 1); }
  // Rows a day brings somewhere: the catalogue to every store, every store's sales to the
  // head office.
  int64_t Deliveries() const;

  // The next day, written and committed by the application: every price at the head office
  // changes, every store sells.
  void WriteDay();
  int day() const { return day_; }
  // What SELECTs the day's sales of one store (the head office's rows of that day, once
  // delivered).
  std::string DaySalesFilter(int store) const;
  // The same for the store's sales of the last `days` days.
  std::string SalesFilter(int store, int days) const;
  // Nothing waits in any capture table nor in the cache, so every change written so far has
  // been committed where it goes (capture rows leave a node only once cached, cache rows only
  // once applied; the capture tables are read first).
  bool Drained();
  // Deliveries of the last day that did not arrive.
  int64_t MissingDeliveries();
  // Deliveries to and from one store that did not arrive: today's catalogue at the store and its
  // sales of the last `days` days at the head office.
  int64_t MissingDeliveries(int store, int days);
  // Rows inserted into the replicator's cache so far (a counter bumped by a trigger of the
  // benchmark's own).
  int64_t CacheRowsWritten();
  // Points the stores' register rows at the given ports of 127.0.0.1 (one per store), or back
  // at the server itself when `ports` is empty.
  void RouteStores(const std::vector<int>& ports);
  // Puts every store behind a link of its own (a proxy to the server) that delays each direction
  // by one_way, and routes the stores through them; the caller keeps the links.
  std::vector<std::unique_ptr<TcpProxy>> LinkStores(std::chrono::milliseconds one_way);

  // Counts the transactions and page writes of the replicator ("replicator"), the head office
  // ("head office") and the stores ("store"); the fixture's own watching is left out.
  TransactionCounter& counter() { return *counter_; }

  // Runs replicador-cli with its home in folder(); returns the exit status.
  int Cli(const std::vector<std::string>& args, std::string* out = nullptr) const;

 private:
  // Creates one node's database with the star's tables and the catalogue, and registers it.
  void CreateNode(const TTipsConexao& tips, bool head_office);
  TModelConexao& Application(size_t node) { return *applications_.at(node); }
  // A count on the replicator (database 0) or node i (database i + 1), through the counter.
  int64_t Count(size_t database, const std::string& sql);

  Shape shape_;
  ReplicationFixture fx_;
  std::vector<TTipsConexao> nodes_;  // head office first
  std::vector<std::unique_ptr<TModelConexao>> applications_;
  std::unique_ptr<TModelConexao> replicator_;
  std::unique_ptr<TransactionCounter> counter_;
  int day_ = 0;
};

}  // namespace replicador::test
