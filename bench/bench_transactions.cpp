// What a transaction costs on a database with forced writes and on one without, over loopback:
// a read in a read-write transaction of its own (auto-commit), a read in a read-only
// transaction started and ended around it, and a one-row insert committed; with the
// transactions and page writes the server counted for each, so the counter the other
// benchmarks print is checked here too.
//
//   bench_transactions [count]   (default 200 of each)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench_support.h"
#include "model/firebird/fb_connection.h"
#include "model/model_conexao.h"
#include "transaction_counter.h"

using namespace replicador;
using namespace replicador::bench;

namespace {

void Measure(const test::TempFolder& folder, bool forced_writes, int count) {
  const TTipsConexao tips =
      test::ServerTips(folder.File(forced_writes ? "forced.fdb" : "unforced.fdb"));
  test::CreateDatabasesWithForcedWrites(forced_writes);
  test::CreateDatabase(tips);
  test::RunSql(tips, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
  test::TransactionCounter counter({{"database", tips}});
  TModelConexao db(tips);
  db.Connected(true);
  const auto timed = [&](const char* what, const std::function<void(int)>& work) {
    const test::TransactionCounter::Counts before = counter.Read();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; ++i) work(i);
    const double ms = Seconds(start) * 1000 / count;
    std::printf("  %-58s %7.3f ms; per one: %s\n", what, ms,
                counter.Summary(before, counter.Read(), count).c_str());
  };
  std::printf("forced writes %s:\n", forced_writes ? "on" : "off");
  timed("read in a read-write transaction of its own (auto-commit)",
        [&](int) { db.Query(0).OpenSQL("SELECT COUNT(*) FROM T").Close(); });
  timed("read in a read-only transaction started and ended for it", [&](int) {
    db.Query(1).ReadsWithoutOwnTransaction(true).OpenSQL("SELECT COUNT(*) FROM T").Close();
    db.Conexao().EndReading();
  });
  timed("empty read-write transaction started and committed", [&](int) {
    db.StartTransaction();
    db.Commit();
  });
  timed("one-row insert committed",
        [&](int i) { db.Query(2).ExecuteSQL("INSERT INTO T VALUES (" + std::to_string(i) + ")"); });
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  test::TempFolder folder;
  Measure(folder, true, count);
  Measure(folder, false, count);
  return 0;
}
