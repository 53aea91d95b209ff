// Drains a backlog of updates from one sender to two receivers with back-to-back cycles and
// compares the rate with a plain per-row copy of the same rows into a database without
// triggers, measured in the same run; then times a cycle with nothing to move. Each drain
// prints the transactions a cycle started and the pages written on the replicator, the sender
// and a receiver (mean). Every database has forced writes unless --no-forced-writes.
//
//   bench_cycle [--no-forced-writes] [--limit L] [--shipped] [rows ...]
//   default: 20000 200000, Limits 1000 and 5000 for each (--limit: that one only); bench_cycle 0
//   times the empty cycle only; --shipped drains only by replicador-cli cycle processes and one
//   run, which keeps a run on a busy machine short.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cli_process.h"
#include "common/replicador_settings.h"
#include "controller/replication_sql.h"
#include "model/firebird/fb_attachment_pool.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "reliability_cluster.h"
#include "replication_fixture.h"
#include "transaction_counter.h"

using namespace replicador;
using namespace replicador::bench;
const char* const kTable = kItensTable;
using test::ReplicationFixture;

namespace {

struct Measure {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double Cpu() const { return CpuSeconds() - cpu; }
};

// What create-replicator sets on the database it builds: the server holds it open between
// cycles. (The test fixtures leave it out, so that hundreds of test databases are not held
// open.) The nodes stand for databases that no application holds open.
void KeepOpenWhenIdle(const ReplicationFixture& fx) {
  test::RunSql(fx.replicator(), replication_sql::kKeepOpenWhenIdle);
}

void Fill(const TTipsConexao& db, int rows, const char* verb) {
  test::RunSql(db, std::string("EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= ") +
                       std::to_string(rows) + ") DO BEGIN " + verb + " I = I + 1; END END");
}

const char* const kInsert =
    "INSERT INTO ITENS VALUES (:I, 'item ' || :I, :I * 1.25, :I, CURRENT_TIMESTAMP);";

// Select on the sender, one prepared UPDATE OR INSERT per row on a database without any
// trigger, one transaction.
double PlainCopy(const TTipsConexao& from, const TTipsConexao& to) {
  TModelConexao source(from);
  TModelConexao target(to);
  Measure m;
  target.StartTransaction();
  const int64_t rows =
      PlainUpsertRows(source, target, "ITENS", {"ID", "NOME", "PRECO", "ESTOQUE", "ALTERADO"});
  target.Commit();
  return static_cast<double>(rows) / m.Wall();
}

// How the cycles of a drain find the databases: each `cycle` attaching to nodes that no one
// else holds open, the same with each node held open by an application (nodes in use), or
// `run` keeping its attachments between cycles, all in this process; or the shipped program,
// nodes in use: back-to-back replicador-cli cycle processes, or one replicador-cli run.
enum class Mode { kNewAttachments, kNodesInUse, kKept, kCycleProcesses, kRunProcess };

const char* Describe(Mode mode) {
  switch (mode) {
    case Mode::kNewAttachments:
      return "new attachments per cycle (cycle)";
    case Mode::kNodesInUse:
      return "new attachments per cycle, nodes held open by an application";
    case Mode::kKept:
      return "attachments kept (run)";
    case Mode::kCycleProcesses:
      return "replicador-cli cycle processes, nodes held open by an application";
    case Mode::kRunProcess:
      return "one replicador-cli run, nodes held open by an application";
  }
  return "";
}

bool Drained(test::TransactionCounter& counter) {
  return counter.Scalar(1, "SELECT COUNT(*) FROM REPLICACAO") == 0 &&
         counter.Scalar(0, "SELECT COUNT(*) FROM REPLICACAO") == 0;
}

// One replicador-cli run from its start (the backlog already committed) until nothing waits,
// watched every 50 ms; returns its seconds and counts its cycles.
double DrainByRun(const ReplicationFixture& fx, test::TransactionCounter& counter, int& cycles) {
  const Clock::time_point start = Clock::now();
  test::CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
  // Bounded: a drain that has not ended in ten minutes is reported as such by its figures.
  while (!Drained(counter) && Seconds(start) < 600)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double seconds = Seconds(start);
  run.Signal(SIGTERM);
  run.Wait();
  const std::string out = run.StdOut();
  for (size_t at = out.find("INICIANDO CICLO"); at != std::string::npos;
       at = out.find("INICIANDO CICLO", at + 1))
    ++cycles;
  return seconds;
}

// Receivers that also send (two_way) have changes of their own on the way to the sender, so
// every table of every pair is looked up for conflicts; one-way receivers are not.
double Drain(int rows, int limit, Mode mode, bool two_way = false) {
  ReplicationFixture fx;
  fx.AddNode({"Origem", 1, 1, true, two_way});
  fx.AddNode({"Destino A", 2, 2, two_way, true});
  fx.AddNode({"Destino B", 3, 3, two_way, true});
  fx.CreateTable(kTable, "ITENS", {"ID"});
  KeepOpenWhenIdle(fx);
  // The receivers start with the rows; the backlog is one update of every row.
  for (size_t i = 0; i < fx.node_count(); ++i) {
    Fill(fx.node(i), rows, kInsert);
    test::RunSql(fx.node(i), "DELETE FROM REPLICACAO");
  }
  Fill(fx.node(0), rows,
       "UPDATE ITENS SET NOME = 'alterado ' || :I, PRECO = PRECO + 1, ESTOQUE = ESTOQUE - 1, "
       "ALTERADO = CURRENT_TIMESTAMP WHERE ID = :I;");
  const TTipsConexao plain = test::ServerTips(fx.folder() + "/plain.fdb");
  test::CreateDatabase(plain);
  test::RunSql(plain, kTable);
  Fill(plain, rows, kInsert);

  // The plain copy's rate swings from run to run on a shared machine: it is measured before
  // and after the drain, and the mean of both is the baseline.
  const double plain_before = PlainCopy(fx.node(0), plain);

  // BENCH_CYCLE_TRACE=path: every logged statement of the drain with its time in ms.
  std::ofstream trace;
  if (const char* path = std::getenv("BENCH_CYCLE_TRACE")) {
    trace.open(path, std::ios::app);
    SetLogObserver([&trace, start = std::chrono::steady_clock::now()](const std::string& text) {
      if (text.find(" : ") != std::string::npos && text.size() < 200) return;  // values
      trace << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count()
            << ' ' << text.substr(0, 100) << '\n';
    });
  }
  // kept: the attachments stay open from one cycle to the next, as replicador-cli run keeps them.
  std::optional<FbKeepAttachments> keep;
  if (mode == Mode::kKept) keep.emplace();
  std::vector<std::unique_ptr<TModelConexao>> applications;
  if (mode != Mode::kNewAttachments && mode != Mode::kKept)
    for (size_t i = 0; i < fx.node_count(); ++i) {
      applications.push_back(std::make_unique<TModelConexao>(fx.node(i)));
      applications.back()->Connected(true);
    }
  const bool shipped = mode == Mode::kCycleProcesses || mode == Mode::kRunProcess;
  if (shipped) {
    TConfiguracao settings = test::SettingsFor(fx.replicator());
    settings.Limit = limit;
    GravarConfiguracao(settings, fx.folder() + "/Replicador.Ini");
  }
  test::TransactionCounter counter({{"replicator", fx.replicator()},
                                    {"sender", fx.node(0)},
                                    {"receiver", fx.node(1)},
                                    {"receiver", fx.node(2)}});
  const test::TransactionCounter::Counts before = counter.Read();
  // Only the cycles are timed: the emptiness checks between them stand for the operator.
  double cycle_wall = 0;
  double cycle_cpu = 0;
  int cycles = 0;
  if (mode == Mode::kRunProcess) {
    cycle_wall = DrainByRun(fx, counter, cycles);
  } else {
    while (!Drained(counter)) {
      Measure cycle;
      if (shipped)
        test::CliProcess(fx.folder(), {"--home", fx.folder(), "cycle"}).Wait();
      else
        fx.RunCycle(limit);
      cycle_wall += cycle.Wall();
      cycle_cpu += cycle.Cpu();
      if (++cycles > 3 * rows / limit + 3) break;
    }
  }
  const std::string transactions = counter.Summary(before, counter.Read(), cycles);
  SetLogObserver({});
  keep.reset();
  applications.clear();
  const std::string applied =
      test::QueryScalar(fx.node(2), "SELECT COUNT(*) FROM ITENS WHERE NOME STARTING 'alterado'");
  const double cycle_rate = 2.0 * rows / cycle_wall;
  const double plain_rate = (plain_before + PlainCopy(fx.node(0), plain)) / 2;

  std::printf(
      "backlog %d updates, 1 sender -> 2 receivers%s, Limit %d, %s: %d cycles, %s rows on the "
      "last receiver\n",
      rows, two_way ? " that also send (conflict look-ups)" : "", limit, Describe(mode), cycles,
      applied.c_str());
  std::printf("  cycle drain %.0f receiver-rows/s (wall %.2f s, client CPU %.2f s)\n", cycle_rate,
              cycle_wall, cycle_cpu);
  std::printf("  per cycle, transactions started (pages written): %s\n", transactions.c_str());
  std::printf("  plain copy  %.0f rows/s (mean of one copy before and one after the drain)\n",
              plain_rate);
  std::printf("  ratio drain / plain copy: %.2f\n", cycle_rate / plain_rate);
  std::fflush(stdout);
  return cycle_rate;
}

void EmptyCycle() {
  ReplicationFixture fx;
  fx.AddNode({"Origem", 1, 1});
  fx.AddNode({"Destino A", 2, 2});
  fx.CreateTable(kTable, "ITENS", {"ID"});
  KeepOpenWhenIdle(fx);
  fx.RunCycle(1000);
  constexpr int kCycles = 20;
  Measure m;
  for (int i = 0; i < kCycles; ++i) fx.RunCycle(1000);
  const double cycle = m.Wall() / kCycles;
  // The same with the attachments kept between cycles, as in a running schedule.
  double kept = 0;
  {
    FbKeepAttachments keep;
    fx.RunCycle(1000);
    Measure k;
    for (int i = 0; i < kCycles; ++i) fx.RunCycle(1000);
    kept = k.Wall() / kCycles;
  }
  // Nodes in use, as in production: an application holds each open, so the server does not
  // open the database file afresh for the cycle's attach.
  double in_use = 0;
  {
    TModelConexao origem_app(fx.node(0));
    TModelConexao destino_app(fx.node(1));
    fx.RunCycle(1000);
    Measure u;
    for (int i = 0; i < kCycles; ++i) fx.RunCycle(1000);
    in_use = u.Wall() / kCycles;
  }
  // What no cycle can avoid: attaching the three databases and reading the register.
  Measure a;
  for (int i = 0; i < kCycles; ++i) {
    TModelConexao replicator(fx.replicator());
    replicator.Query(1).OpenSQL("SELECT * FROM BANCOS ORDER BY PRIORIDADE");
    TModelConexao origem(fx.node(0));
    TModelConexao destino(fx.node(1));
  }
  std::printf(
      "cycle with nothing to move (3 databases): %.3f s; attaching the 3 databases and "
      "reading BANCOS alone: %.3f s; with the nodes held open by their applications: %.3f s; "
      "with the attachments kept (run): %.3f s\n",
      cycle, a.Wall() / kCycles, in_use, kept);
}

}  // namespace

int main(int argc, char** argv) {
  ForcedWritesFromArguments(argc, argv);
  std::vector<int> sizes;
  std::vector<int> limits = {1000, 5000};
  bool shipped_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--limit" && i + 1 < argc)
      limits = {std::max(1, std::atoi(argv[++i]))};
    else if (arg == "--shipped")
      shipped_only = true;
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {20000, 200000};
  if (!shipped_only) EmptyCycle();
  for (int rows : sizes)
    if (rows > 0)
      for (int limit : limits) {
        if (shipped_only) {
          for (Mode mode : {Mode::kCycleProcesses, Mode::kRunProcess}) Drain(rows, limit, mode);
          continue;
        }
        double one_way = 0;
        for (Mode mode : {Mode::kNewAttachments, Mode::kNodesInUse, Mode::kKept,
                          Mode::kCycleProcesses, Mode::kRunProcess})
          if (const double rate = Drain(rows, limit, mode); mode == Mode::kKept) one_way = rate;
        const double two_way = Drain(rows, limit, Mode::kKept, true);
        std::printf("  ratio drain with conflict look-ups / without (run): %.2f\n",
                    two_way / one_way);
      }
  return 0;
}
