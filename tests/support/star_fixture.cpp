/*
 * Sets up a head office and its stores as real databases, then plays days of changes through them
 * and measures what arrived. The constructor must keep its order: settings file, replicator
 * tables, node databases, capture structure, and then the attachments and the counter. WriteDay
 * derives sale ids and prices from day_, and the filters and missing counts rebuild the same
 * numbers, so these formulas must change together. Three numberings share one order: node i has
 * BANCOS id i + 1 and counter database i + 1, because database 0 is the replicator.
 */
#include "star_fixture.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

#include "cli_process.h"
#include "common/error.h"
#include "common/replicador_settings.h"
#include "reliability_cluster.h"

namespace replicador::test {
namespace {

constexpr const char* kProdutos =
    "CREATE TABLE PRODUTOS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), "
    "PRECO NUMERIC(15,2), ALTERADO TIMESTAMP)";
constexpr const char* kVendas =
    "CREATE TABLE VENDAS (ID BIGINT NOT NULL PRIMARY KEY, LOJA INTEGER, PRODUTO INTEGER, "
    "QTD INTEGER, VALOR NUMERIC(15,2), MOMENTO TIMESTAMP)";
// The catalogue every node starts with; a product's price is its id plus the days gone by.
std::string Catalogue(int products) {
  return "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= " + std::to_string(products) +
         ") DO BEGIN INSERT INTO PRODUTOS VALUES (:I, 'produto ' || :I, :I, CURRENT_TIMESTAMP); "
         "I = I + 1; END END";
}
// Counts every row inserted into the cache, whoever inserts it.
constexpr const char* kCacheCounter = "CREATE GENERATOR GEN_BENCH_CACHE_ROWS";
// A generator is not undone by a rollback, so rows inserted by a transaction that later rolls back
// stay counted.
constexpr const char* kCacheCounterTrigger =
    "CREATE TRIGGER BENCH_CACHE_ROWS FOR REPLICACAO ACTIVE AFTER INSERT POSITION 32000 AS "
    "DECLARE N BIGINT; BEGIN N = GEN_ID(GEN_BENCH_CACHE_ROWS, 1); END";

// Sales ids: day, store and sale number side by side, so that a day's sales of a store are
// one range.
constexpr int64_t kSalesPerStore = 100000;
// On day 2, sale 5 of store 0 gets 2 * 100000000 + 1 * 100000 + 5 = 200100005.
constexpr int64_t kSalesPerDay = 1000 * kSalesPerStore;

// The output is taken by reference because callers fill it through Cli in the same argument list;
// it is read only in the body, after Cli has returned.
void Check(int status, const std::string& action, const std::string& out) {
  if (status != 0) throw Error("replicador-cli " + action + " failed: " + out);
}

}  // namespace

StarFixture::StarFixture(const Shape& shape) : shape_(shape) {
  // These bounds keep each id inside its own block: a larger sale number would run into the next
  // store's range, and store number 1000 into the next day's.
  if (shape.stores < 1 || shape.stores >= 1000 || shape.sales < 1 || shape.sales >= kSalesPerStore)
    throw Error("StarFixture: 1 to 999 stores, 1 to 99999 sales per store and day");
  TConfiguracao settings = SettingsFor(fx_.replicator());
  settings.Limit = shape.limit;
  // Written before the first Cli call, which runs with this folder as its home.
  GravarConfiguracao(settings, folder() + "/Replicador.Ini");
  std::string out;
  Check(Cli({"create-replicator"}, &out), "create-replicator", out);

  for (int i = 0; i <= shape.stores; ++i) {
    const int id = i + 1;
    // The list is complete before the workers start, so it never reallocates while they hold
    // references into it.
    nodes_.push_back(ServerTips(folder() + "/node" + std::to_string(id) + ".fdb", id,
                                i == 0 ? "Matriz" : "Loja " + std::to_string(i)));
  }
  // The server spends most of a database's creation waiting for its disk: a few at a time.
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      // Each next++ claims one index for one worker, so no node is created twice and a slow one
      // holds up only its own thread.
      for (size_t i = next++; i < nodes_.size(); i = next++) {
        try {
          CreateNode(nodes_[i], i == 0);
        } catch (...) {
          // An exception leaving a thread would end the process, so it is kept for the constructor
          // to rethrow. The worker goes on with the next node, and the last failure stored wins.
          std::lock_guard lock(failure_mutex);
          failure = std::current_exception();
        }
      }
    });
  for (std::thread& worker : workers) worker.join();
  // Rethrown only after the joins: destroying a joinable thread would terminate the process.
  if (failure) std::rethrow_exception(failure);
  // Runs once every node has its tables and its BANCOS row. The catalogue was inserted earlier, so
  // those starting rows are not captured as changes.
  Check(Cli({"create-structure"}, &out), "create-structure", out);
  RunSql(fx_.replicator(), kCacheCounter);
  RunSql(fx_.replicator(), kCacheCounterTrigger);

  // Copied by value, so the new process name stays out of nodes_. The name must not contain
  // kApplicationName, or the capture triggers would skip these writes.
  for (TTipsConexao tips : nodes_) {
    tips.ProcessName = "loja-pdv";
    applications_.push_back(std::make_unique<TModelConexao>(tips));
    applications_.back()->Connected(true);
  }
  TTipsConexao replicator = fx_.replicator();
  replicator.ProcessName = "loja-pdv";
  replicator_ = std::make_unique<TModelConexao>(replicator);
  replicator_->Connected(true);
  // The order here fixes the numbers Count takes: 0 the replicator, 1 the head office, i + 2 store
  // i.
  std::vector<TransactionCounter::Database> counted = {{"replicator", fx_.replicator()}};
  for (size_t i = 0; i < nodes_.size(); ++i)
    counted.push_back({i == 0 ? "head office" : "store", nodes_[i]});
  counter_ = std::make_unique<TransactionCounter>(counted);
}

// Members are destroyed in reverse order of declaration, so the counter and the attachments go
// before fx_ and its folder.
StarFixture::~StarFixture() = default;

void StarFixture::CreateNode(const TTipsConexao& tips, bool head_office) {
  CreateDatabase(tips);
  CreateTables(tips);
  RunSql(tips, Catalogue(shape_.products));
  // The first table list is what the node receives, the second what it sends. The id doubles as
  // the priority.
  fx_.RegisterRow({tips.Descrition, tips.ID, tips.ID, true, true,
                   head_office ? "VENDAS" : "PRODUTOS", head_office ? "PRODUTOS" : "VENDAS"},
                  tips.Database, tips.Port);
}

void StarFixture::CreateTables(const TTipsConexao& db) {
  RunSql(db, kProdutos);
  RunSql(db, kVendas);
}

int64_t StarFixture::Deliveries() const {
  return static_cast<int64_t>(shape_.products + shape_.sales) * shape_.stores;
}

std::string StarFixture::DaySalesFilter(int store) const { return SalesFilter(store, 1); }

// Builds one id range per day, joined with OR. On day 3 with 1000 sales, store 0 and two days give
// 200100001 to 200101000 and 300100001 to 300101000. Callers pass at least one day, since zero
// yields an empty condition.
std::string StarFixture::SalesFilter(int store, int days) const {
  std::string filter;
  for (int day = day_ - days + 1; day <= day_; ++day) {
    const int64_t first = day * kSalesPerDay + (store + 1) * kSalesPerStore;
    filter += std::string(filter.empty() ? "" : " OR ") + "(ID > " + std::to_string(first) +
              " AND ID <= " + std::to_string(first + shape_.sales) + ")";
  }
  return filter;
}

void StarFixture::WriteDay() {
  // Advanced first, so ids and prices belong to the new day: after day n every price is ID + n,
  // which MissingDeliveries relies on.
  ++day_;
  Application(0).Query(0).ExecuteSQL(
      "UPDATE PRODUTOS SET PRECO = PRECO + 1, ALTERADO = CURRENT_TIMESTAMP");
  for (int store = 0; store < shape_.stores; ++store) {
    const int64_t first = day_ * kSalesPerDay + (store + 1) * kSalesPerStore;
    // Node 0 is the head office, hence the + 1. Sale 7, for example, is for product 8, quantity 3
    // and value 29.7.
    Application(static_cast<size_t>(store) + 1)
        .Query(0)
        .ExecuteSQL("EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= " +
                    std::to_string(shape_.sales) + ") DO BEGIN INSERT INTO VENDAS VALUES (" +
                    std::to_string(first) + " + :I, " + std::to_string(store + 1) +
                    ", MOD(:I, 997) + 1, MOD(:I, 5) + 1, (MOD(:I, 5) + 1) * 9.9, "
                    "CURRENT_TIMESTAMP); I = I + 1; END END");
  }
}

int64_t StarFixture::Count(size_t database, const std::string& sql) {
  return counter_->Scalar(database, sql);
}

bool StarFixture::Drained() {
  // EXISTS stops at the first row, so watching a drain costs the server little; the cache is
  // looked at first only to answer early.
  const std::string waiting =
      "SELECT COUNT(*) FROM RDB$DATABASE WHERE EXISTS (SELECT 1 FROM REPLICACAO)";
  // RDB$DATABASE has a single row, so the count is 1 while something waits and 0 otherwise.
  if (Count(0, waiting) != 0) return false;
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (Count(i + 1, waiting) != 0) return false;
  // A change may have moved from a node into the cache after the first look, so the cache must be
  // read again after the nodes.
  return Count(0, waiting) == 0;
}

int64_t StarFixture::MissingDeliveries() {
  int64_t missing = 0;
  for (int store = 0; store < shape_.stores; ++store) missing += MissingDeliveries(store, 1);
  return missing;
}

// Expected minus found, for both directions. With 1000 products of which 990 show today's price,
// and 995 of 1000 sales at the head office, the result is 10 + 5 = 15. A product still at
// yesterday's price counts as missing.
int64_t StarFixture::MissingDeliveries(int store, int days) {
  return shape_.products -
         Count(static_cast<size_t>(store) + 2,
               "SELECT COUNT(*) FROM PRODUTOS WHERE PRECO = ID + " + std::to_string(day_)) +
         shape_.sales * days -
         Count(1, "SELECT COUNT(*) FROM VENDAS WHERE " + SalesFilter(store, days));
}

int64_t StarFixture::CacheRowsWritten() {
  // A step of 0 reads the generator without advancing it.
  return Count(0, "SELECT GEN_ID(GEN_BENCH_CACHE_ROWS, 0) FROM RDB$DATABASE");
}

void StarFixture::RouteStores(const std::vector<int>& ports) {
  const TestServer& server = TestServer::Get();
  for (int store = 0; store < shape_.stores; ++store) {
    // A list shorter than the number of stores throws here, after the earlier stores have already
    // been updated.
    const std::string port =
        ports.empty() ? server.port : std::to_string(ports.at(static_cast<size_t>(store)));
    replicator_->Query(0).ExecuteSQL("UPDATE BANCOS SET PORT = " + port +
                                     " WHERE ID = " + std::to_string(store + 2));
  }
}

// The register rows keep the proxies' ports after the returned links are destroyed; RouteStores
// with an empty list points them back at the server.
std::vector<std::unique_ptr<TcpProxy>> StarFixture::LinkStores(std::chrono::milliseconds one_way) {
  const TestServer& server = TestServer::Get();
  std::vector<std::unique_ptr<TcpProxy>> links;
  std::vector<int> ports;
  for (int s = 0; s < shape_.stores; ++s) {
    links.push_back(std::make_unique<TcpProxy>(server.host, std::stoi(server.port)));
    links.back()->Delay(one_way);
    ports.push_back(links.back()->port());
  }
  RouteStores(ports);
  return links;
}

int StarFixture::Cli(const std::vector<std::string>& args, std::string* out) const {
  std::vector<std::string> all = {"--home", folder()};
  all.insert(all.end(), args.begin(), args.end());
  CliProcess process(folder(), all);
  const int status = process.Wait();
  // Replaces the caller's text, with standard error after standard output, once the process has
  // ended.
  if (out) *out = process.StdOut() + process.StdErr();
  return status;
}

}  // namespace replicador::test
