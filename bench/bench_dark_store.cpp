// A chain with one store off the network, every store behind a link that delays each direction:
// the cycle with nothing to move and the other stores' day, drained by back-to-back
// replicador-cli cycle processes, with one store silent (its address accepts connections and
// never answers) against every store up, in the same run; the time until the other stores' day
// arrived with one store's link frozen in the middle of a cycle (during its capture read, then
// while its copied rows are cleared from it, while a pair writes to it, and right after each
// attach, on the cycle's first question to it) and with it silent from the cycle that first
// meets it (with that cycle's duration); then that store back after days off: how long until it
// is served again, and how fast its backlog drains against the all-up day.
//
//   bench_dark_store [--stores N] [--sales V] [--products P] [--delay MS] [--days D]
//                    [--offline-retry S] [--response-timeout S]
//   default: 10 stores, 1,000 sales a store and day, 1,000 products, 10 ms each way, 3 days
//   dark, OFFLINERETRY 20 s (the default is 120 s: a shorter longest wait keeps the run short),
//   RESPONSETIMEOUT 15 s (the default is 600 s: the frozen store's cycle waits it out).
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "bench_support.h"
#include "cli_process.h"
#include "common/ini_file.h"
#include "common/replicador_settings.h"
#include "model/model_conexao.h"
#include "star_fixture.h"
#include "tcp_proxy.h"

using namespace replicador;
using namespace replicador::bench;
using test::StarFixture;

namespace {

struct Options {
  StarFixture::Shape shape;
  int delay_ms = 10;
  int days = 3;
  int offline_retry = 20;
  int response_timeout = 15;
  int empty_cycles = 5;
};

// Cycle processes run one after the other; only the processes are timed.
struct Cycles {
  double seconds = 0;
  double last = 0;  // the last cycle's
  int count = 0;
  bool finished = true;
};

// Runs cycle processes back to back until done() (at most 200), pausing `pause` between them.
Cycles CycleUntil(const StarFixture& star, const std::function<bool(const std::string&)>& done,
                  std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  Cycles cycles;
  for (;;) {
    std::string out;
    const Clock::time_point start = Clock::now();
    star.Cli({"cycle"}, &out);
    cycles.last = Seconds(start);
    cycles.seconds += cycles.last;
    ++cycles.count;
    if (done(out)) return cycles;
    if (cycles.count >= 200) {
      cycles.finished = false;
      std::fprintf(stderr, "warning: still not done after 200 cycles:\n%s\n", out.c_str());
      return cycles;
    }
    std::this_thread::sleep_for(pause);
  }
}

double EmptyCycle(const StarFixture& star, int count) {
  int left = count;
  return CycleUntil(star, [&left](const std::string&) { return --left == 0; }).seconds / count;
}

// Deliveries to and from the stores other than `dark` that have not arrived (-1: none dark).
int64_t OthersMissing(StarFixture& star, int dark) {
  int64_t missing = 0;
  for (int s = 0; s < star.shape().stores; ++s)
    if (s != dark) missing += star.MissingDeliveries(s, 1);
  return missing;
}

// The day written now, drained for every store but `dark`.
Cycles DrainOthers(StarFixture& star, int dark) {
  star.WriteDay();
  return CycleUntil(star, [&](const std::string&) { return OthersMissing(star, dark) == 0; });
}

int64_t Deliveries(const StarFixture::Shape& shape, int stores) {
  return static_cast<int64_t>(shape.products + shape.sales) * stores;
}

void SetSetting(const StarFixture& star, const std::string& key, int value) {
  const std::string path = star.folder() + "/" + kArquivoConfiguracao;
  IniFile ini = IniFile::Load(path);
  ini.WriteString(kSecaoConfiguracao, key, std::to_string(value));
  ini.Save(path);
}

// The catch-up's pace against two baselines of the same run. The all-up day's whole pace moves
// every store's pairs side by side, while the store back from the dark has only its own two
// pairs to move: the fair baseline is that store's own share of the all-up day, its changes
// over the time the day took to arrive.
void PrintCatchUpBaselines(double catch_up_rate, double all_up_rate, int stores) {
  const double own_share = all_up_rate / stores;
  std::printf(
      "  catch-up against the same store's changes in the all-up day (%.0f changes/s, one of %d "
      "stores): %.2f; against the whole day's pace of every store: %.2f\n",
      own_share, stores, catch_up_rate / own_share, catch_up_rate / all_up_rate);
}

// The other stores' day with the first store's link frozen mid-cycle.
struct Frozen {
  double others = 0;       // seconds from the day written until the others' day arrived
  double first_cycle = 0;  // seconds the first cycle process took
  bool fired = false;      // the link froze where asked
  bool deferred = false;   // a cycle went on without the frozen store's capture read
  bool clearing = false;   // a cycle went on without the frozen store's clearing
  bool late = false;       // a cycle went on without the frozen store's attach
  int64_t lost = 0;        // the frozen store's deliveries missing once it thawed and drained
};

// Writes a day and runs cycle processes back to back until the other stores' day arrived; the
// first store's link freezes (`freeze`, by default it stalls) at the first line of a cycle's
// output that `when` picks out (no `when`: before the first cycle, which then meets a silent
// store). The cycle under way is then waited for (the frozen store's wait is bounded by
// RESPONSETIMEOUT, or the connect time-out), the link thaws, and cycles run until everything has
// drained.
Frozen FreezeMidCycle(StarFixture& star, test::TcpProxy& link,
                      const std::function<bool(const std::string&)>& when,
                      std::function<void()> freeze = nullptr) {
  if (!freeze) freeze = [&link] { link.Stall(true); };
  star.WriteDay();
  Frozen frozen;
  if (!when) {
    freeze();
    frozen.fired = true;
  }
  const Clock::time_point start = Clock::now();
  while (frozen.others == 0) {
    test::CliProcess cycle(star.folder(), {"--home", star.folder(), "cycle"});
    auto ended = std::async(std::launch::async, [&cycle] { return cycle.Wait(); });
    // Polls until the cycle process ends (bounded by its own waits): the output often, so that
    // the link freezes close to the line; the others' deliveries less often, as they cost
    // requests of their own.
    for (int poll = 0; ended.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready;
         ++poll) {
      if (!frozen.fired && when(cycle.StdOut())) {
        freeze();
        frozen.fired = true;
      }
      if (frozen.others == 0 && poll % 20 == 0 && OthersMissing(star, 0) == 0)
        frozen.others = Seconds(start);
    }
    ended.get();
    if (frozen.first_cycle == 0) frozen.first_cycle = Seconds(start);
    if (frozen.others == 0 && OthersMissing(star, 0) == 0) frozen.others = Seconds(start);
    frozen.deferred =
        frozen.deferred || cycle.StdOut().find("NÃO RESPONDEU À LEITURA") != std::string::npos;
    frozen.clearing = frozen.clearing ||
                      cycle.StdOut().find("NÃO RESPONDEU À EXCLUSÃO") != std::string::npos;
    frozen.late =
        frozen.late || cycle.StdOut().find("NÃO RESPONDEU À CONEXÃO") != std::string::npos;
  }
  link.Stall(false);
  link.SilentAfter(-1);
  // Bounded: the store comes back after its back-off.
  CycleUntil(
      star, [&](const std::string&) { return star.Drained(); }, std::chrono::milliseconds(1000));
  frozen.lost = star.MissingDeliveries(0, 1);
  return frozen;
}

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::max(1, std::atoi(argv[i + 1]));
    if (arg == "--stores")
      options.shape.stores = value;
    else if (arg == "--sales")
      options.shape.sales = value;
    else if (arg == "--products")
      options.shape.products = value;
    else if (arg == "--delay")
      options.delay_ms = value;
    else if (arg == "--days")
      options.days = value;
    else if (arg == "--offline-retry")
      options.offline_retry = value;
    else if (arg == "--response-timeout")
      options.response_timeout = value;
    else
      argc = 0;
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: bench_dark_store [--stores N] [--sales V] [--products P] [--delay MS] "
                 "[--days D] [--offline-retry S] [--response-timeout S]\n");
    std::exit(2);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  StarFixture star(o.shape);
  SetSetting(star, "OFFLINERETRY", o.offline_retry);
  SetSetting(star, "RESPONSETIMEOUT", o.response_timeout);
  auto links = star.LinkStores(std::chrono::milliseconds(o.delay_ms));
  test::TcpProxy& dark = *links.front();  // Loja 1
  std::printf(
      "bench_dark_store: a head office and %d stores behind %d ms round-trip links, %d products, "
      "%d sales a store and day, LIMIT %d, OFFLINERETRY %d s, RESPONSETIMEOUT %d s; replicador-cli "
      "cycle processes\n",
      o.shape.stores, 2 * o.delay_ms, o.shape.products, o.shape.sales, o.shape.limit,
      o.offline_retry, o.response_timeout);

  // Every store up. The first cycle attaches and prepares what the others reuse: left out.
  star.Cli({"cycle"});
  const double empty_up = EmptyCycle(star, o.empty_cycles);
  const Cycles day_up = DrainOthers(star, -1);
  const double rate_up = static_cast<double>(Deliveries(o.shape, o.shape.stores)) / day_up.seconds;

  // Loja 1 frozen mid-cycle: once its capture read has begun, once a pair writes to it.
  const Frozen frozen_read = FreezeMidCycle(star, dark, [](const std::string& out) {
    return out.find("REGISTROS EM CACHE NO REPLICADOR") != std::string::npos;
  });
  // Once its batch is being copied into the cache: its next request is its clearing.
  const Frozen frozen_clearing = FreezeMidCycle(star, dark, [](const std::string& out) {
    return out.find("BUSCANDO REGISTROS NO BANCO: LOJA 1 ") != std::string::npos;
  });
  const Frozen frozen_write = FreezeMidCycle(star, dark, [](const std::string& out) {
    return out.find("-> Loja 1 | ") != std::string::npos;
  });
  // Loja 1 silent from the cycle that first meets it, with a day to move.
  const Frozen silent_first = FreezeMidCycle(star, dark, nullptr);
  // Loja 1's link freezing right after each attach, on the cycle's first question to it.
  TTipsConexao through_link = star.store(0);
  through_link.Port = std::to_string(dark.port());
  const long long before_attach = dark.round_trips();
  { TModelConexao probe(through_link); }
  const int attach_answers = static_cast<int>(dark.round_trips() - before_attach);
  const Frozen frozen_question = FreezeMidCycle(
      star, dark, nullptr, [&dark, attach_answers] { dark.SilentAfter(attach_answers); });

  // Loja 1 silent: the cycle that finds it so, then the cycles while it waits.
  dark.Stall(true);
  Clock::time_point start = Clock::now();
  star.Cli({"cycle"});
  const double finding = Seconds(start);
  const int tries_before = dark.accepted();
  const double empty_dark = EmptyCycle(star, o.empty_cycles);
  const Cycles day_dark = DrainOthers(star, 0);
  const double rate_dark =
      static_cast<double>(Deliveries(o.shape, o.shape.stores - 1)) / day_dark.seconds;
  const int tries_meanwhile = dark.accepted() - tries_before;

  // More days off, the others served; then its link comes back.
  for (int day = 1; day < o.days; ++day) DrainOthers(star, 0);
  dark.Stall(false);
  start = Clock::now();
  const Cycles waiting = CycleUntil(
      star,
      [](const std::string& out) { return out.find("LOJA 1 ESTÁ FORA") == std::string::npos; },
      std::chrono::milliseconds(1000));
  const double back_after = Seconds(start);
  // The catch-up counts from the serving cycle, the last of those.
  const int64_t left_after_first = star.MissingDeliveries(0, o.days);
  Cycles catch_up{.seconds = waiting.last, .last = waiting.last, .count = 1, .finished = true};
  if (!star.Drained()) {
    const Cycles more = CycleUntil(star, [&](const std::string&) { return star.Drained(); });
    catch_up = {.seconds = catch_up.seconds + more.seconds,
                .last = more.last,
                .count = catch_up.count + more.count,
                .finished = more.finished};
  }
  const int64_t changes = static_cast<int64_t>(o.shape.products + o.shape.sales) * o.days;
  const double rate_back = static_cast<double>(changes) / catch_up.seconds;
  const int64_t lost = star.MissingDeliveries(0, o.days);

  std::printf("\n%-58s %10s %10s %8s\n", "", "all up", "1 silent", "ratio");
  std::printf("%-58s %10.3f %10.3f %8.2f\n", "cycle with nothing to move (s)", empty_up, empty_dark,
              empty_dark / empty_up);
  std::printf("%-58s %10.0f %10.0f %8.2f\n", "others' day drained (rows/s)", rate_up, rate_dark,
              rate_dark / rate_up);
  std::printf("%-58s %10.2f %10.2f\n", "  seconds", day_up.seconds, day_dark.seconds);
  std::printf("%-58s %10d %10d\n", "  cycles", day_up.count, day_dark.count);
  std::printf("%-58s %10s %10s %8s\n", "others' day arrived, one store frozen or silent (s)",
              "all up", "frozen", "ratio");
  for (const auto& [name, frozen] :
       {std::pair{"  frozen during its capture read", frozen_read},
        std::pair{"  frozen while its copied rows are cleared from it", frozen_clearing},
        std::pair{"  frozen while a pair writes to it", frozen_write}})
    std::printf("%-58s %10.2f %10.2f %8.2f%s%s%s; its own day missing after it thawed: %lld\n",
                name, day_up.seconds, frozen.others, frozen.others / day_up.seconds,
                frozen.fired ? "" : " (never froze)", frozen.deferred ? " (its read deferred)" : "",
                frozen.clearing ? " (its clearing deferred)" : "",
                static_cast<long long>(frozen.lost));
  std::printf("%-58s %10.2f %10.2f %8.2f%s; its own day missing after: %lld\n",
              "  silent from the cycle that first meets it", day_up.seconds, silent_first.others,
              silent_first.others / day_up.seconds, silent_first.late ? " (its attach late)" : "",
              static_cast<long long>(silent_first.lost));
  std::printf(
      "    that first cycle took %.2f s, against %.2f s for an all-up cycle of the day (%.2f)\n",
      silent_first.first_cycle, day_up.seconds / day_up.count,
      silent_first.first_cycle / (day_up.seconds / day_up.count));
  std::printf("%-58s %10.2f %10.2f %8.2f%s; its own day missing after: %lld\n",
              "  frozen on the first question after each attach", day_up.seconds,
              frozen_question.others, frozen_question.others / day_up.seconds,
              frozen_question.late ? " (its attach late)" : "",
              static_cast<long long>(frozen_question.lost));
  std::printf("    that first cycle took %.2f s\n", frozen_question.first_cycle);
  std::printf("the empty cycle that finds the store silent: %.2f s\n", finding);
  std::printf("attaches tried on the silent store during the %d empty cycles and the day: %d\n",
              o.empty_cycles, tries_meanwhile);
  std::printf(
      "back after %d days off: served again %.1f s after its link came back (%d cycles, one a "
      "second); %lld of its %lld changes left after that first cycle\n",
      o.days, back_after, waiting.count, static_cast<long long>(left_after_first),
      static_cast<long long>(changes));
  std::printf(
      "  its backlog drained in %.2f s, %d cycle(s): %.0f changes/s; missing at the end: %lld\n",
      catch_up.seconds, catch_up.count, rate_back, static_cast<long long>(lost));
  PrintCatchUpBaselines(rate_back, rate_up, o.shape.stores);
  return lost == 0 && frozen_read.lost == 0 && frozen_write.lost == 0 && silent_first.lost == 0 &&
                 day_dark.finished && catch_up.finished
             ? 0
             : 1;
}
