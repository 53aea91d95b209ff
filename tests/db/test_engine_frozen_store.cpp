#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "common/sql_text.h"
#include "controller/bancos_fora_da_rede.h"
#include "controller/controller_factory.h"
#include "fault_before.h"
#include "model/firebird/fb_connection.h"
#include "model/model_conexao.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using Lines = std::vector<std::string>;

const char* const kLoja1Perdida = "-- ATENÇÃO -- BANCO LOJA 1 ESTÁ FORA DA REDE";

// The lines of a cycle as they come, readable while it runs.
class LiveLines {
 public:
  TEvLog Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  Lines Get() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Has(const std::string& line) const {
    const Lines lines = Get();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

 private:
  mutable std::mutex mutex_;
  Lines lines_;
};

int64_t Count(const TTipsConexao& db, const std::string& sql) {
  TModelConexao connection(db);
  return connection.Query(0).OpenSQL(sql).Field(0).AsInteger();
}

// A head office that takes the sales of two stores, 100 each, the first store in priority
// registered through a link of its own; the tips reach each database directly.
struct TwoStores {
  test::ReplicationFixture fx;
  TTipsConexao matriz = fx.AddNode({"MATRIZ", 1, 1, false, true});
  TTipsConexao loja1 = fx.AddNode({"LOJA 1", 2, 2, true, false});
  TTipsConexao loja2 = fx.AddNode({"LOJA 2", 3, 3, true, false});
  test::TcpProxy link{loja1.Server, std::stoi(loja1.Port)};

  TwoStores() {
    fx.CreateTable("create table VENDAS (ID integer not null primary key, LOJA integer)", "VENDAS",
                   {"ID"});
    test::RunSql(fx.replicator(),
                 "update BANCOS set PORT = " + std::to_string(link.port()) + " where ID = 2");
    for (const auto& [loja, first] : {std::pair{loja1, 1}, std::pair{loja2, 1001}})
      test::RunSql(loja,
                   "execute block as declare i integer = 0; begin while (i < 100) do begin "
                   "insert into VENDAS values (" +
                       std::to_string(first) + " + :i, " + std::to_string(first / 1000 + 1) +
                       "); i = i + 1; end end");
  }
  // The first store as the register reaches it.
  TTipsConexao Loja1ViaLink() const {
    TTipsConexao tips = loja1;
    tips.Port = std::to_string(link.port());
    return tips;
  }
  // The first store's link freezes right before the first statement whose text holds `sql`.
  test::FaultBefore FreezeLoja1Before(std::string sql) {
    return test::FaultBefore(
        [sql = std::move(sql)](const std::string& text) { return text.find(sql) != text.npos; },
        [this] { link.Stall(true); });
  }
  // A cycle on a thread of its own, its lines into `lines`.
  std::future<void> StartCycle(int response_timeout, LiveLines& lines) const {
    TTipsConexao replicador = fx.replicator();
    replicador.ResponseTimeout = response_timeout;
    return std::async(std::launch::async, [replicador, &lines] {
      IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(replicador);
      controller->Log(lines.Sink());
      controller->Replicate(1000, "", false);
    });
  }
};

// A head office that takes the sales of two stores, the first store in priority reached over a
// link that freezes once the collection is over, while the stores' rows are read for their
// pairs: the second store's sales reach the head office while the first store's read still
// waits out the response time-out, and nothing of the first store's is lost.
TEST(EngineFrozenStore, AStoreFrozenWhileItsPairReadsHoldsOnlyItsOwnPairs) {
  TwoStores stores;
  test::TcpProxy& link = stores.link;
  // The first read of a store's sales for a pair (the collection and the cache name the table
  // in their parameters only).
  test::FaultBefore freeze(
      [](const std::string& text) {
        return text.find("RPL$O") != text.npos && text.find("VENDAS") != text.npos;
      },
      [&] { link.Stall(true); });
  LiveLines lines;
  auto cycle = stores.StartCycle(15, lines);
  // Bounded by the cycle itself, which ends once the frozen read has waited out its time-out.
  const std::string loja2_na_matriz = "select count(*) from VENDAS where LOJA = 2";
  bool chegou = false, loja1_perdida_antes = false;
  while (!chegou && cycle.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    loja1_perdida_antes = lines.Has(kLoja1Perdida);
    chegou = Count(stores.matriz, loja2_na_matriz) == 100;
  }
  cycle.get();
  EXPECT_TRUE(freeze.fired());
  EXPECT_TRUE(chegou) << "the second store's sales arrived only after the cycle";
  EXPECT_FALSE(loja1_perdida_antes) << "the second store's sales waited for the first store";
  const Lines fim = lines.Get();
  EXPECT_TRUE(lines.Has(kLoja1Perdida));
  EXPECT_EQ(std::count_if(fim.begin(), fim.end(),
                          [](const std::string& l) { return l.find("Ciclo Abortado") != l.npos; }),
            0);
  EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS where LOJA = 1"), 0);

  // Nothing of the frozen store's was lost: once its link answers, its day arrives.
  link.Stall(false);
  stores.fx.RunCycle(1000);
  EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS"), 200);
}

// Each row of the test: how the first store's link behaves once it froze during its capture read.
struct CaptureFreeze {
  const char* name;
  bool thaws;  // answers again once the others' pairs are done: merely slow
};

// What a cycle with the first store's link frozen showed while it ran.
struct WhileFrozen {
  bool arrived = false;        // the second store's sales reached the head office
  bool first_resolved = false;  // before that, the first store was lost or its sales arrived
};

// Watches the cycle until it ends: whether the second store's sales reached the head office
// without waiting for the first store. A store that thaws does so only once they have.
WhileFrozen WatchWhileFrozen(TwoStores& stores, std::future<void>& cycle, const LiveLines& lines,
                             bool thaws) {
  WhileFrozen seen;
  // Bounded by the cycle itself, which ends once the frozen call has waited out its time-out.
  while (cycle.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (seen.arrived) {
      if (thaws) stores.link.Stall(false);
      continue;
    }
    seen.first_resolved = lines.Has(kLoja1Perdida) ||
                          Count(stores.matriz, "select count(*) from VENDAS where LOJA = 1");
    seen.arrived = Count(stores.matriz, "select count(*) from VENDAS where LOJA = 2") == 100;
  }
  cycle.get();
  return seen;
}

// A head office that takes the sales of two stores, the first store in priority reached over a
// link that freezes while its capture rows are read: the second store's sales reach the head
// office without waiting for the first store's read, whose pairs come at the end of the cycle
// once it answers, or wait for the next cycle when it does not; nothing is lost or repeated.
TEST(EngineFrozenStore, AStoreFrozenDuringItsCaptureReadHoldsOnlyItsOwnPairs) {
  for (const CaptureFreeze c : {CaptureFreeze{"frozen until its time-out", false},
                                CaptureFreeze{"answers again after the grace", true}}) {
    SCOPED_TRACE(c.name);
    TwoStores stores;
    test::TcpProxy& link = stores.link;
    // The collection's first statement, on the replicator: the stores were asked whether they
    // hold changes right after their attaches, so the first store's next request is its read.
    const test::FaultBefore freeze =
        stores.FreezeLoja1Before("SELECT COUNT(*) AS TOTAL FROM REPLICACAO");
    LiveLines lines;
    auto cycle = stores.StartCycle(12, lines);
    const auto adiada = [&] {
      for (const std::string& l : lines.Get())
        if (l.starts_with("-- ATENÇÃO -- BANCO LOJA 1 NÃO RESPONDEU À LEITURA DAS ALTERAÇÕES EM "))
          return true;
      return false;
    };
    const WhileFrozen seen = WatchWhileFrozen(stores, cycle, lines, c.thaws);
    EXPECT_TRUE(freeze.fired());
    EXPECT_TRUE(seen.arrived) << "the second store's sales arrived only after the cycle";
    EXPECT_FALSE(seen.first_resolved) << "the second store's sales waited for the first store";
    const Lines fim = lines.Get();
    const auto at = [&](const std::string& prefix) {
      return std::find_if(fim.begin(), fim.end(),
                          [&](const std::string& l) { return l.starts_with(prefix); }) -
             fim.begin();
    };
    // Register order for those that answered; the deferred store's own lines come after them.
    EXPECT_TRUE(adiada());
    EXPECT_LT(at("-- ATENÇÃO -- BANCO LOJA 1 NÃO RESPONDEU"),
              at("BUSCANDO REGISTROS NO BANCO: LOJA 2"));
    EXPECT_EQ(
        std::count_if(fim.begin(), fim.end(),
                      [](const std::string& l) { return l.find("Ciclo Abortado") != l.npos; }),
        0);
    if (c.thaws) {
      EXPECT_FALSE(lines.Has(kLoja1Perdida));
      EXPECT_LT(at("BUSCANDO REGISTROS NO BANCO: LOJA 2"),
                at("BUSCANDO REGISTROS NO BANCO: LOJA 1"));
      EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS where LOJA = 1"), 100)
          << "a store merely slower than the others is served at the end of the cycle";
    } else {
      EXPECT_TRUE(lines.Has(kLoja1Perdida));
      EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS where LOJA = 1"), 0);
      link.Stall(false);
    }

    // Nothing lost or repeated: once its link answers, its day arrives, each change once.
    stores.fx.RunCycle(1000);
    EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS"), 200);
    EXPECT_EQ(Count(stores.loja1, "select count(*) from REPLICACAO"), 0);
    EXPECT_EQ(Count(stores.fx.replicator(), "select count(*) from REPLICACAO"), 0);
  }
}

// The first store's link freezes right after its sales came into the cache, while they are
// cleared from it: the second store's sales reach the head office without waiting for that
// clearing; the first store's pairs come at the end of the cycle once it answers, or wait for the
// next cycle when it does not (its clearing failed, so its rows are read again); each change
// arrives once.
TEST(EngineFrozenStore, AStoreFrozenDuringItsClearingHoldsOnlyItsOwnPairs) {
  for (const CaptureFreeze c : {CaptureFreeze{"frozen until its time-out", false},
                                CaptureFreeze{"answers again after the grace", true}}) {
    SCOPED_TRACE(c.name);
    TwoStores stores;
    test::TcpProxy& link = stores.link;
    // Over a distant link the first store's clearing, which starts first, is still under way
    // when either store's clearing sends its statement.
    link.Delay(std::chrono::milliseconds(20));
    RegistrarTemposDeConexao(stores.fx.folder() + "/" + kArquivoConexoesLentas,
                             {{.Id = 2, .Tempo = std::chrono::milliseconds(1500)}}, {1, 2, 3});
    const test::FaultBefore freeze = stores.FreezeLoja1Before("DELETE FROM REPLICACAO WHERE GUUID");
    LiveLines lines;
    auto cycle = stores.StartCycle(12, lines);
    const WhileFrozen seen = WatchWhileFrozen(stores, cycle, lines, c.thaws);
    EXPECT_TRUE(freeze.fired());
    EXPECT_TRUE(seen.arrived) << "the second store's sales arrived only after the cycle";
    EXPECT_FALSE(seen.first_resolved) << "the second store's sales waited for the first store";
    const Lines fim = lines.Get();
    EXPECT_TRUE(std::any_of(fim.begin(), fim.end(), [](const std::string& l) {
      return l.starts_with(
          "-- ATENÇÃO -- BANCO LOJA 1 NÃO RESPONDEU À EXCLUSÃO DAS ALTERAÇÕES COPIADAS EM ");
    })) << Join(fim, "\n");
    EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS where LOJA = 1"), c.thaws ? 100 : 0);
    EXPECT_EQ(lines.Has(kLoja1Perdida), !c.thaws);
    link.Stall(false);

    stores.fx.RunCycle(1000);
    EXPECT_EQ(Count(stores.matriz, "select count(*) from VENDAS"), 200);
    EXPECT_EQ(Count(stores.loja1, "select count(*) from REPLICACAO"), 0);
    EXPECT_EQ(Count(stores.fx.replicator(), "select count(*) from REPLICACAO"), 0);
  }
}

// Waits up to `bound` for the process's output to hold `text`.
bool OutputShows(const test::CliProcess& p, const std::string& text, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (p.StdOut().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A cycle process that went on without a store frozen in its capture read still ends within
// seconds of SIGTERM (the read waits on a response time-out of 600 s) and names the read it
// abandoned.
TEST(EngineFrozenStore, SigtermEndsACycleThatWentOnWithoutAFrozenCaptureRead) {
  TwoStores stores;
  const test::ReplicationFixture& fx = stores.fx;
  // A distant link: the read is still under way when its link freezes. Its attach, a second or
  // so, is known to be slow, so the cycle waits for it instead of leaving the store out as late.
  stores.link.Delay(std::chrono::milliseconds(100));
  RegistrarTemposDeConexao(fx.folder() + "/" + kArquivoConexoesLentas,
                           {{.Id = 2, .Tempo = std::chrono::milliseconds(1500)}}, {1, 2, 3});
  test::WriteCliSettings(fx.folder(), fx.replicator());

  test::CliProcess p(fx.folder(), {"--home", fx.folder(), "cycle"});
  // The reads start right after this line.
  ASSERT_TRUE(OutputShows(p, "REGISTROS EM CACHE NO REPLICADOR", std::chrono::seconds(30)))
      << p.StdOut() << p.StdErr();
  stores.link.Stall(true);
  ASSERT_TRUE(OutputShows(p, "-- ATENÇÃO -- BANCO LOJA 1 NÃO RESPONDEU À LEITURA DAS ALTERAÇÕES",
                          std::chrono::seconds(30)))
      << p.StdOut() << p.StdErr();
  const auto signalled = std::chrono::steady_clock::now();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 1) << p.StdOut() << p.StdErr();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(8));
  EXPECT_NE(p.StdOut().find("cycle abandoned while waiting on " +
                            FbConnection::ConnectionString(stores.Loja1ViaLink()) + " for "),
            std::string::npos)
      << p.StdOut();
  EXPECT_FALSE(std::filesystem::exists(fx.folder() + "/ThreadSafe.tsf"));
}

}  // namespace
}  // namespace replicador
