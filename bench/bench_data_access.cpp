// Prints the throughput of the daily log and of array execution, each next to its baseline
// measured in the same run. Needs the local Firebird server (scripts/firebird-start.sh).
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/program_folder.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "test_server.h"

using namespace replicador;
using namespace replicador::bench;

namespace {

// Four threads log 50,000 lines each, so the rate is 200,000 lines over the elapsed time: 0.5 s
// would print 400000 lines/s.
void BenchLog() {
  constexpr int kThreads = 4, kLines = 50000;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < kLines; ++i)
        GravarLog("NOME : valor de uma coluna da linha " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  // Flushed before the clock is read, so lines still queued when the threads end count towards the
  // time.
  FlushLog();
  const double s = Seconds(start);
  std::printf("daily log: %d lines from %d background threads in %.2f s = %.0f lines/s\n",
              kThreads * kLines, kThreads, s, kThreads * kLines / s);
}

void FillRow(TParams& params, size_t row, int id) {
  params[0].SetValue(row, Value::Integer(id));
  params[1].SetValue(row, Value::Text("cliente número " + std::to_string(id)));
  // An unscaled integer with scale -2, matching numeric(15,2): id 3 gives 411, stored as 4.11.
  params[2].SetValue(row, Value::Integer(id * 137, -2));
  // The day stays within 1 to 28, so it is valid in every month: id 30 gives 2024-07-03.
  params[3].SetValue(row, Value::FromDate(2024, 1 + id % 12, 1 + id % 28));
}

// The order of the parameters must match the indexes FillRow uses; %s takes the table name, which
// cannot be a parameter.
const char* kUpsert =
    "update or insert into %s (ID, NOME, SALDO, DATA) values (:ID, :NOME, :SALDO, :DATA) matching "
    "(ID)";

// Binds all rows to one statement before the clock starts, so the rate covers only the
// transaction, the execution and the commit.
double ArrayRate(TModelConexao& db, const char* table, int rows, bool blocks) {
  char sql[256];
  std::snprintf(sql, sizeof sql, kUpsert, table);
  auto& q = dynamic_cast<TModelQuery&>(db.Query(db.QueryCount()));
  q.SQL(sql);
  q.SetBlockExecution(blocks);
  // Sized before the loop, since FillRow writes to row indexes up to rows - 1.
  q.Params().SetArraySize(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) FillRow(q.Params(), static_cast<size_t>(r), r);
  const auto start = Clock::now();
  db.StartTransaction();
  q.Execute(static_cast<size_t>(rows), 0);
  db.Commit();
  return rows / Seconds(start);
}

// The baseline: building the query, setting its SQL and filling its parameters are repeated for
// every row and timed.
double FreshStatementRate(TModelConexao& db, const char* table, int rows) {
  char sql[256];
  std::snprintf(sql, sizeof sql, kUpsert, table);
  const auto start = Clock::now();
  db.StartTransaction();
  for (int r = 0; r < rows; ++r) {
    // The empty deleter lets the query share a connection that db still owns; the default one
    // would delete it after the first row.
    TModelQuery q(std::shared_ptr<FbConnection>(&db.Conexao(), [](FbConnection*) {}));
    q.SQL(sql);
    FillRow(q.Params(), 0, r);
    q.ExecSQL();
  }
  db.Commit();
  return rows / Seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
  ForcedWritesFromArguments(argc, argv);
  test::TempFolder folder;
  SetProgramFolder(folder.path());
  BenchLog();

  const TTipsConexao tips = test::ServerTips(folder.File("bench.fdb"));
  test::CreateDatabase(tips);
  TModelConexao db(tips);
  // One table per variant, so each starts empty and its upserts all insert.
  for (const char* t : {"T_FRESH", "T_ROW", "T_BLOCK"})
    db.Query(0).ExecuteSQL(
        std::string("create table ") + t +
        " (ID integer not null primary key, NOME varchar(60), SALDO numeric(15,2), DATA date)");
  constexpr int kRows = 20000;
  const double fresh = FreshStatementRate(db, "T_FRESH", kRows);
  const double row = ArrayRate(db, "T_ROW", kRows, false);
  const double block = ArrayRate(db, "T_BLOCK", kRows, true);
  std::printf("upsert of %d rows in one transaction over loopback TCP:\n", kRows);
  std::printf("  fresh statement per row      %8.0f rows/s (baseline)\n", fresh);
  std::printf("  one prepared statement/row   %8.0f rows/s (%.2fx)\n", row, row / fresh);
  std::printf("  array execution (blocks)     %8.0f rows/s (%.2fx)\n", block, block / fresh);
  return 0;
}
