#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller_factory.h"
#include "fault_before.h"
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

// A head office that takes the sales of two stores, the first store in priority reached over a
// link that freezes once the collection is over, while the stores' rows are read for their
// pairs: the second store's sales reach the head office while the first store's read still
// waits out the response time-out, and nothing of the first store's is lost.
TEST(EngineFrozenStore, AStoreFrozenWhileItsPairReadsHoldsOnlyItsOwnPairs) {
  test::ReplicationFixture fx;
  const TTipsConexao matriz = fx.AddNode({"MATRIZ", 1, 1, false, true});
  const TTipsConexao loja1 = fx.AddNode({"LOJA 1", 2, 2, true, false});
  const TTipsConexao loja2 = fx.AddNode({"LOJA 2", 3, 3, true, false});
  fx.CreateTable("create table VENDAS (ID integer not null primary key, LOJA integer)", "VENDAS",
                 {"ID"});
  const test::TestServer& server = test::TestServer::Get();
  test::TcpProxy link(server.host, std::stoi(server.port));
  test::RunSql(fx.replicator(),
               "update BANCOS set PORT = " + std::to_string(link.port()) + " where ID = 2");
  for (const auto& [loja, first] : {std::pair{loja1, 1}, std::pair{loja2, 1001}})
    test::RunSql(loja,
                 "execute block as declare i integer = 0; begin while (i < 100) do begin "
                 "insert into VENDAS values (" +
                     std::to_string(first) + " + :i, " + std::to_string(first / 1000 + 1) +
                     "); i = i + 1; end end");

  TTipsConexao replicador = fx.replicator();
  replicador.ResponseTimeout = 15;
  // The first read of a store's sales for a pair (the collection and the cache name the table
  // in their parameters only).
  test::FaultBefore freeze(
      [](const std::string& text) {
        return text.find("RPL$O") != text.npos && text.find("VENDAS") != text.npos;
      },
      [&] { link.Stall(true); });
  LiveLines lines;
  auto cycle = std::async(std::launch::async, [&] {
    IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(replicador);
    controller->Log(lines.Sink());
    controller->Replicate(1000, "", false);
  });
  // Bounded by the cycle itself, which ends once the frozen read has waited out its time-out.
  const std::string loja2_na_matriz = "select count(*) from VENDAS where LOJA = 2";
  bool chegou = false, loja1_perdida_antes = false;
  while (!chegou && cycle.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    loja1_perdida_antes = lines.Has(kLoja1Perdida);
    chegou = Count(matriz, loja2_na_matriz) == 100;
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
  EXPECT_EQ(Count(matriz, "select count(*) from VENDAS where LOJA = 1"), 0);

  // Nothing of the frozen store's was lost: once its link answers, its day arrives.
  link.Stall(false);
  fx.RunCycle(1000);
  EXPECT_EQ(Count(matriz, "select count(*) from VENDAS"), 200);
}

}  // namespace
}  // namespace replicador
