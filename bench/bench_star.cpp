// A chain's star: a head office sends its catalogue to N stores and every store sends its sales
// to the head office. Times a cycle with nothing to move, drains a day's changes (every price
// at the head office, V sales at every store) with back-to-back replicador-cli cycle processes
// and with one replicador-cli run, and counts the cache rows written per delivered row; the
// drains against a plain per-row copy of the same rows measured in the same run. Then the same
// with every store behind a TCP proxy that delays each direction, against the loopback figures
// of the same run.
//
//   bench_star [--quick] [--products P] [--delay MS] [--days D] [--link-all | --no-link]
//              [--hold] [--no-forced-writes] [STORES:SALES ...]
//   Every database has forced writes unless --no-forced-writes; each drain prints the
//   transactions a cycle started and the pages written on the replicator, the head office and a
//   store (mean).
//   default: 10:1000 30:300 with 1,000 products, the first size also behind a link of 10 ms
//   each way, 3 days of each drain (medians); --quick: 3:100 with 100 products, one day.
//   --hold: builds the first star (behind links unless --no-link), prints its folder and keeps
//   it for profiling by hand; each line read then is a command: "day" writes a day, "drained"
//   tells whether everything arrived; an empty line or the end of input ends it.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cli_process.h"
#include "model/firebird/fb_attachment_pool.h"
#include "model/model_conexao.h"
#include "star_fixture.h"
#include "tcp_proxy.h"

using namespace replicador;
using namespace replicador::bench;
using test::StarFixture;

namespace {

struct Options {
  std::vector<StarFixture::Shape> shapes;
  int delay_ms = 10;
  bool link_all = false;
  bool no_link = false;
  int empty_cycles = 5;
  int days = 3;  // drains of each kind; the figures are their medians
  bool hold = false;
};

struct Drain {
  double seconds = 0;
  int cycles = 0;
  int64_t cache_rows = 0;
  int64_t missing = 0;
  bool finished = true;
  // Per cycle and database of each role: transactions started and pages written.
  std::vector<test::TransactionCounter::RoleFigures> transactions;
};

// One column of the closing table: a star on loopback or behind links.
struct Column {
  std::string title;
  int64_t deliveries = 0;
  double empty_process = 0;
  double empty_kept = 0;
  Drain cycles;
  Drain run;
  double plain = 0;  // rows/s
  // Behind links: round trips per store of an empty cycle (process, kept) and of the drain by
  // cycle processes.
  double trips_empty_process = -1, trips_empty_kept = -1, trips_drain = -1;
  const Column* loopback = nullptr;  // for a linked column: the same star on loopback
};

// Cycles with nothing to move as replicador-cli cycle processes: the mean time of the process.
double EmptyCycleProcess(const StarFixture& star, int count) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) star.Cli({"cycle"});
  return Seconds(start) / count;
}

// Cycles with nothing to move in this process with the attachments kept between cycles, as
// replicador-cli run keeps them (the caller keeps them): the mean time of a cycle.
double EmptyCycleKept(const StarFixture& star, int count) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) star.fx().RunCycle(star.shape().limit);
  return Seconds(start) / count;
}

void Finish(StarFixture& star, int64_t cache_rows_before,
            const test::TransactionCounter::Counts& transactions_before, Drain& drain) {
  drain.transactions =
      star.counter().PerRole(transactions_before, star.counter().Read(), drain.cycles);
  drain.cache_rows = star.CacheRowsWritten() - cache_rows_before;
  drain.missing = star.MissingDeliveries();
  if (drain.missing != 0 || !drain.finished)
    std::fprintf(stderr, "warning: day %d: %lld deliveries missing%s\n", star.day(),
                 static_cast<long long>(drain.missing),
                 drain.finished ? "" : ", the drain did not finish");
}

// The day written last, drained by back-to-back cycle processes; only the processes are timed.
Drain DrainByCycles(StarFixture& star) {
  Drain drain;
  const int64_t before = star.CacheRowsWritten();
  const test::TransactionCounter::Counts transactions = star.counter().Read();
  do {
    std::string out;
    const Clock::time_point start = Clock::now();
    const int status = star.Cli({"cycle"}, &out);
    drain.seconds += Seconds(start);
    if (status != 0) std::fprintf(stderr, "cycle exited %d:\n%s\n", status, out.c_str());
    drain.finished = ++drain.cycles < 200;
  } while (drain.finished && !star.Drained());
  Finish(star, before, transactions, drain);
  return drain;
}

// The day written last, drained by one run process: from its start (every change of the day
// already committed) until nothing waits anywhere, watched every 50 ms.
Drain DrainByRun(StarFixture& star) {
  Drain drain;
  const int64_t before = star.CacheRowsWritten();
  const test::TransactionCounter::Counts transactions = star.counter().Read();
  const Clock::time_point start = Clock::now();
  test::CliProcess run(star.folder(), {"--home", star.folder(), "run"});
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (star.Drained()) break;
    if (Seconds(start) > 600) {
      drain.finished = false;
      break;
    }
  }
  drain.seconds = Seconds(start);
  run.Signal(SIGTERM);
  run.Wait();
  const std::string out = run.StdOut();
  for (size_t at = out.find("INICIANDO CICLO"); at != std::string::npos;
       at = out.find("INICIANDO CICLO", at + 1))
    ++drain.cycles;
  Finish(star, before, transactions, drain);
  return drain;
}

const std::vector<std::string> kProdutosColumns = {"ID", "NOME", "PRECO", "ALTERADO"};
const std::vector<std::string> kVendasColumns = {"ID",  "LOJA",  "PRODUTO",
                                                 "QTD", "VALOR", "MOMENTO"};

// The day's deliveries copied by one client into a database without triggers: for every store,
// the head office's catalogue and that store's sales of the day, each row with a prepared
// UPDATE OR INSERT, in one transaction. The attachments are made before the clock starts.
double PlainCopyOfDay(const StarFixture& star, const TTipsConexao& plain) {
  TModelConexao target(plain);
  target.Connected(true);
  std::vector<std::unique_ptr<TModelConexao>> sources;
  sources.push_back(std::make_unique<TModelConexao>(star.head_office()));
  for (int s = 0; s < star.shape().stores; ++s)
    sources.push_back(std::make_unique<TModelConexao>(star.store(s)));
  for (auto& source : sources) source->Connected(true);

  const Clock::time_point start = Clock::now();
  target.StartTransaction();
  int64_t rows = 0;
  for (int s = 0; s < star.shape().stores; ++s) {
    rows += PlainUpsertRows(*sources.front(), target, "PRODUTOS", kProdutosColumns);
    rows += PlainUpsertRows(*sources[static_cast<size_t>(s) + 1], target, "VENDAS", kVendasColumns,
                            star.DaySalesFilter(s));
  }
  target.Commit();
  const double rate = static_cast<double>(rows) / Seconds(start);
  if (rows != star.Deliveries())
    std::fprintf(stderr, "warning: the plain copy moved %lld rows, the day has %lld\n",
                 static_cast<long long>(rows), static_cast<long long>(star.Deliveries()));
  return rate;
}

void Report(const Column& c) {
  auto drain = [&c](const char* how, const Drain& d) {
    std::printf(
        "  drain, %s: %.2f s in %d cycles = %.0f rows/s, %.2f of the plain copy; "
        "%.2f cache rows per delivery%s\n",
        how, d.seconds, d.cycles, static_cast<double>(c.deliveries) / d.seconds,
        static_cast<double>(c.deliveries) / d.seconds / c.plain,
        static_cast<double>(d.cache_rows) / static_cast<double>(c.deliveries),
        d.missing == 0 && d.finished ? "" : " (INCOMPLETE)");
    std::printf("    per cycle, transactions started (pages written):");
    for (const auto& role : d.transactions)
      std::printf(" %s %.1f (%.0f)", role.role.c_str(), role.started, role.page_writes);
    std::printf("\n");
  };
  std::printf("%s: %lld deliveries a day\n", c.title.c_str(), static_cast<long long>(c.deliveries));
  std::printf(
      "  cycle with nothing to move: %.3f s as a cycle process, %.3f s in-process "
      "with kept attachments\n",
      c.empty_process, c.empty_kept);
  drain("cycle processes", c.cycles);
  drain("one run", c.run);
  std::fflush(stdout);
}

// The median of a day's figures: a shared machine swings from one minute to the next, and so
// do the drain and the plain copy alike.
template <class T, class Key>
T Median(std::vector<T> values, Key key) {
  std::sort(values.begin(), values.end(),
            [&key](const T& a, const T& b) { return key(a) < key(b); });
  return values[values.size() / 2];
}

// The empty cycles and both drains of one star as it is routed now, over options.days days
// each; with `plain`, also the baseline: the rows of the day drained by cycle processes are
// copied by the plain copy just before that drain, those of the day drained by the run just after
// it, and the day's baseline is the mean of the two. Every figure is the median of its days.
// trips: the links' round trips so far, per store (nothing on loopback).
void Measure(StarFixture& star, const Options& options, Column& column, const TTipsConexao* plain,
             const std::function<double()>& trips = nullptr) {
  auto counted = [&](double& per_store, int count, auto&& work) {
    const double before = trips ? trips() : 0;
    work();
    if (trips) per_store = (trips() - before) / count;
  };
  column.deliveries = star.Deliveries();
  // The first cycle of each kind attaches and prepares what the others reuse: it is left out.
  star.Cli({"cycle"});
  counted(column.trips_empty_process, options.empty_cycles,
          [&] { column.empty_process = EmptyCycleProcess(star, options.empty_cycles); });
  {
    FbKeepAttachments keep;
    star.fx().RunCycle(star.shape().limit);
    counted(column.trips_empty_kept, 2 * options.empty_cycles,
            [&] { column.empty_kept = EmptyCycleKept(star, 2 * options.empty_cycles); });
  }
  std::vector<Drain> cycles;
  std::vector<Drain> runs;
  std::vector<double> plains;
  double drain_trips = 0;  // of the drains by cycle processes, per store
  for (int day = 0; day < options.days; ++day) {
    star.WriteDay();
    const double before = plain ? PlainCopyOfDay(star, *plain) : 0;
    double trips_of_day = 0;
    counted(trips_of_day, 1, [&] { cycles.push_back(DrainByCycles(star)); });
    drain_trips += trips_of_day;
    star.WriteDay();
    runs.push_back(DrainByRun(star));
    // The machine's pace drifts from one minute to the next: the day's baseline is the mean of
    // a copy just before its two drains and one just after them.
    if (plain) plains.push_back((before + PlainCopyOfDay(star, *plain)) / 2);
  }
  if (trips) column.trips_drain = drain_trips / options.days;
  const auto seconds = [](const Drain& d) { return d.seconds; };
  column.cycles = Median(cycles, seconds);
  column.run = Median(runs, seconds);
  if (plain) column.plain = Median(plains, [](double rate) { return rate; });
}

// Puts every store of the star behind a link of its own that delays each direction.
std::vector<std::unique_ptr<test::TcpProxy>> Link(StarFixture& star, int delay_ms) {
  return star.LinkStores(std::chrono::milliseconds(delay_ms));
}

// The star kept for profiling by hand (--hold).
void HoldStar(const StarFixture::Shape& shape, const Options& options) {
  StarFixture star(shape);
  std::vector<std::unique_ptr<test::TcpProxy>> links;
  if (!options.no_link) links = Link(star, options.delay_ms);
  std::printf("star of %d stores%s in %s: replicador-cli --home %s cycle\n", shape.stores,
              links.empty() ? "" : " behind links", star.folder().c_str(), star.folder().c_str());
  std::fflush(stdout);
  std::string line;
  for (int c; (c = std::getchar()) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (line.empty()) break;
    if (line == "day") star.WriteDay();
    std::printf("%s\n", line == "day" ? "written" : star.Drained() ? "drained" : "pending");
    std::fflush(stdout);
    line.clear();
  }
  if (!links.empty()) star.RouteStores({});
}

void RunStar(const StarFixture::Shape& shape, bool linked, const Options& options,
             std::vector<std::unique_ptr<Column>>& columns) {
  const Clock::time_point built = Clock::now();
  StarFixture star(shape);
  std::printf("star of %d stores built in %.1f s (%s)\n", shape.stores, Seconds(built),
              star.folder().c_str());
  const TTipsConexao plain = test::ServerTips(star.folder() + "/plain.fdb");
  test::CreateDatabase(plain);
  StarFixture::CreateTables(plain);

  auto& loopback = *columns.emplace_back(std::make_unique<Column>());
  loopback.title = std::to_string(shape.stores) + " stores, V = " + std::to_string(shape.sales);
  Measure(star, options, loopback, &plain);
  Report(loopback);
  if (!linked) return;

  std::vector<std::unique_ptr<test::TcpProxy>> links = Link(star, options.delay_ms);
  auto& behind = *columns.emplace_back(std::make_unique<Column>());
  behind.title = loopback.title + ", " + std::to_string(2 * options.delay_ms) + " ms link";
  behind.loopback = &loopback;
  behind.plain = loopback.plain;
  Measure(star, options, behind, nullptr, [&links, &shape] {
    long long trips = 0;
    for (const auto& link : links) trips += link->round_trips();
    return static_cast<double>(trips) / shape.stores;
  });
  star.RouteStores({});
  Report(behind);
  int relayed = 0;
  for (const auto& link : links) relayed += link->accepted();
  std::printf("  connections relayed by the links: %d\n", relayed);
}

std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

void PrintTable(const std::vector<std::unique_ptr<Column>>& columns) {
  constexpr int kLabel = 52;
  constexpr int kCell = 34;
  auto row = [&columns](const std::string& label, auto cell) {
    std::printf("%-*s", kLabel, label.c_str());
    for (const auto& c : columns) std::printf("| %-*s", kCell - 2, cell(*c).c_str());
    std::printf("\n");
  };
  auto rate = [](const Column& c, const Drain& d) {
    return static_cast<double>(c.deliveries) / d.seconds;
  };
  auto trips = [](double per_store) {
    return per_store < 0 ? std::string("-") : Fixed(per_store, 1);
  };
  auto drain_rows = [&](const char* how, Drain Column::*drain) {
    row(std::string("day's drain, ") + how + ": s (cycles)", [&](const Column& c) {
      const Drain& d = c.*drain;
      return Fixed(d.seconds, 2) + " (" + std::to_string(d.cycles) + ")" +
             (d.missing == 0 && d.finished ? "" : " INCOMPLETE");
    });
    row("  rows/s", [&](const Column& c) { return Fixed(rate(c, c.*drain), 0); });
    row("  ratio to the plain copy",
        [&](const Column& c) { return Fixed(rate(c, c.*drain) / c.plain, 2); });
    row("  cache rows written per delivery", [&](const Column& c) {
      return Fixed(static_cast<double>((c.*drain).cache_rows) / static_cast<double>(c.deliveries),
                   2);
    });
    if (drain == &Column::cycles)
      row("  round trips per store", [&](const Column& c) { return trips(c.trips_drain); });
    const size_t roles = columns.front()->cycles.transactions.size();
    for (size_t r = 0; r < roles; ++r)
      row((r == 0 ? "  transactions per cycle (pages): " : "    ") +
              columns.front()->cycles.transactions[r].role,
          [&](const Column& c) {
            const auto& figures = (c.*drain).transactions;
            return r < figures.size() ? Fixed(figures[r].started, 1) + " (" +
                                            Fixed(figures[r].page_writes, 0) + ")"
                                      : std::string("-");
          });
    row("  linked / loopback drain", [&](const Column& c) {
      return c.loopback ? Fixed(rate(c, c.*drain) / rate(*c.loopback, c.loopback->*drain), 2)
                        : std::string("-");
    });
  };
  std::printf("\n");
  row("", [](const Column& c) { return c.title; });
  row("deliveries a day", [](const Column& c) { return std::to_string(c.deliveries); });
  row("cycle with nothing to move, cycle process (s)",
      [](const Column& c) { return Fixed(c.empty_process, 3); });
  row("  in-process, attachments kept as run (s)",
      [](const Column& c) { return Fixed(c.empty_kept, 3); });
  row("  round trips per store, cycle process / kept", [&](const Column& c) {
    return trips(c.trips_empty_process) + " / " + trips(c.trips_empty_kept);
  });
  drain_rows("cycle processes", &Column::cycles);
  drain_rows("one run", &Column::run);
  row("plain per-row UPDATE OR INSERT copy, rows/s",
      [](const Column& c) { return Fixed(c.plain, 0) + (c.loopback ? " (loopback's)" : ""); });
}

Options Parse(int argc, char** argv) {
  Options options;
  int products = 1000;
  bool quick = false;
  std::vector<std::pair<int, int>> sizes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--link-all") {
      options.link_all = true;
    } else if (arg == "--no-link") {
      options.no_link = true;
    } else if (arg == "--hold") {
      options.hold = true;
    } else if ((arg == "--products" || arg == "--delay" || arg == "--days") && i + 1 < argc) {
      (arg == "--products" ? products
       : arg == "--delay"  ? options.delay_ms
                           : options.days) = std::max(1, std::atoi(argv[++i]));
    } else if (const size_t colon = arg.find(':'); colon != std::string::npos) {
      sizes.emplace_back(std::atoi(arg.c_str()), std::atoi(arg.c_str() + colon + 1));
    } else {
      std::fprintf(stderr,
                   "usage: bench_star [--quick] [--products P] [--delay MS] [--days D] "
                   "[--link-all | --no-link] [--hold] [--no-forced-writes] [STORES:SALES ...]\n");
      std::exit(2);
    }
  }
  if (quick) {
    if (sizes.empty()) sizes = {{3, 100}};
    products = std::min(products, 100);
    options.empty_cycles = 2;
    options.days = 1;
  }
  if (sizes.empty()) sizes = {{10, 1000}, {30, 300}};
  for (const auto& [stores, sales] : sizes)
    options.shapes.push_back({.stores = stores, .products = products, .sales = sales});
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  ForcedWritesFromArguments(argc, argv);
  const Options options = Parse(argc, argv);
  std::printf(
      "bench_star: a head office and N stores on one server, LIMIT %d, values logged; "
      "%d products a day; every node held open by an application; links delay %d ms each way\n",
      options.shapes.front().limit, options.shapes.front().products, options.delay_ms);
  if (options.hold) {
    HoldStar(options.shapes.front(), options);
    return 0;
  }
  std::vector<std::unique_ptr<Column>> columns;
  for (size_t i = 0; i < options.shapes.size(); ++i)
    RunStar(options.shapes[i], !options.no_link && (i == 0 || options.link_all), options, columns);
  PrintTable(columns);
  return 0;
}
