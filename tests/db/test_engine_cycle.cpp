/*
 * Checks one replication cycle from the outside: the lines it logs, the chart values it reports
 * and the rows it leaves in the databases. A test builds a ReplicationFixture, registers
 * databases, writes to a node and then runs the cycle, either through RunCycle or through a
 * controller with its own callbacks. Databases must be registered and tables created before the
 * writes, so that the writes are captured. The callbacks only append to local vectors, which are
 * compared once the call is over. The cases cover too few databases, a run lock already held, an
 * unreachable database, an unreadable register row and the clearing of the cache.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>

#include "common/error.h"
#include "controller/controller_thread_safe.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using test::ReplicationFixture;
using Lines = std::vector<std::string>;

// Closing line of a cycle. The tests compare it whole, so a change in its length of 66 breaks
// them.
const std::string kHyphens(66, '-');

TEST(EngineCycle, OneRegisteredDatabaseEndsWithTheTwoDatabasesError) {
  ReplicationFixture fx;
  fx.AddNode({"Loja", 1, 1});
  EXPECT_EQ(fx.RunCycle(50), (Lines{"INICIANDO CICLO DE REPLICAÇÃO",
                                    "ERROR: É preciso pelo menos 2 bancos cadastrados para a "
                                    "replicação",
                                    kHyphens}));
  // The lock file must be gone even though the cycle ended in an error, or the next run would find
  // it held.
  EXPECT_FALSE(std::filesystem::exists(TControllerThreadSafe::kFileName));
}

TEST(EngineCycle, HeldRunLockEndsTheCallSilently) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  iControllerThreadSafePtr other = TControllerThreadSafe::New();
  // The lock is taken by a second object before the controller exists, so Replicate meets it
  // already held.
  other->Enter();
  IControllerReplicatorPtr controller = fx.NewController();
  Lines lines;
  controller->Log([&](const std::string& line) { lines.push_back(line); });
  EXPECT_THROW(controller->Replicate(50, "", false), EAbort);
  EXPECT_TRUE(lines.empty());
  // The refused call must leave the file in place, because it belongs to the holder until Release.
  EXPECT_TRUE(std::filesystem::exists(TControllerThreadSafe::kFileName));
  other->Release();
}

TEST(EngineCycle, MessagesOfACycleInOrderWithAnUnreachableDatabase) {
  ReplicationFixture fx;
  fx.AddNode({"Matriz", 1, 1});
  // Only a register row is written here, with a file that does not exist and port 1. Priority 2
  // puts it between Matriz and Loja, so the cycle has to go past a failure to reach the receiver.
  fx.RegisterRow({"Filial Fora", 5, 2}, "nowhere.fdb", "1");
  fx.AddNode({"Loja", 2, 3, false});
  fx.CreateTable("CREATE TABLE CLIENTES (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40))",
                 "CLIENTES", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO CLIENTES VALUES (1, 'Ana')");
  std::vector<std::tuple<std::string, double, bool>> bars;
  IControllerReplicatorPtr controller = fx.NewController();
  Lines lines;
  controller->Log([&](const std::string& line) { lines.push_back(line); });
  controller->ChartValue([&](const std::string& title, double value, bool clear) {
    bars.emplace_back(title, value, clear);
  });
  // The cycle runs on a thread of its own, and join comes before any read of lines and bars, so
  // these need no lock.
  std::thread([&] { controller->Replicate(50, "any", false); }).join();
  // The attach failure is told as it is met: why (nothing listens on port 1), since when, and
  // when it is tried again (every cycle, where no wait is set).
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[2].rfind("MOTIVO: conexão recusada: nada atende nessa porta (", 0), 0u)
      << lines[2];
  EXPECT_TRUE(
      std::regex_match(lines[3], std::regex("FORA DA REDE DESDE \\d\\d/\\d\\d/\\d{4} "
                                            "\\d\\d:\\d\\d:\\d\\d \\| PRÓXIMA TENTATIVA: NO "
                                            "PRÓXIMO CICLO")))
      << lines[3];
  // The two lines checked above carry a system message and a time, so they are taken out and the
  // rest can be compared exactly, order included.
  lines.erase(lines.begin() + 2, lines.begin() + 4);
  EXPECT_EQ(lines, (Lines{"INICIANDO CICLO DE REPLICAÇÃO",
                          "-- ATENÇÃO -- BANCO FILIAL FORA ESTÁ FORA DA REDE",
                          "REGISTROS EM CACHE NO REPLICADOR (0 Registros Pendentes)",
                          "BUSCANDO REGISTROS NO BANCO: MATRIZ (1 Registros Pendentes)",
                          "REPLICANDO Matriz -> Loja | 1 REGISTRO(S) DA TABELA: CLIENTES",
                          "FINALIZADO CICLO DE REPLICAÇÃO", kHyphens}));
  using Bar = std::tuple<std::string, double, bool>;
  // The first entry clears the chart, then come the empty cache with 0 and Matriz with its 1
  // pending row. Neither the unreachable database nor Loja, which does not send, gets a bar.
  EXPECT_EQ(bars, (std::vector<Bar>{Bar{"", 0, true}, Bar{"REPLICADOR", 0, false},
                                    Bar{"Matriz", 1, false}}));
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM CLIENTES WHERE ID = 1"), "Ana");
  // Only the copy for the unreachable receiver waits for a later cycle.
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT LIST(IDRECEIVER) FROM REPLICACAO"), "5");
  // The cycle's own writes were not captured again on the receiver.
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

TEST(EngineCycle, RowWhoseEntryCannotBeAddedIsNotPairedWithAnotherConnection) {
  ReplicationFixture fx;
  // A BANCOS row whose ID cannot be read as a number cannot become a register entry.
  test::RunSql(fx.replicator(), "ALTER TABLE BANCOS DROP CONSTRAINT PK_BANCOS");
  test::RunSql(fx.replicator(), "ALTER TABLE BANCOS ALTER COLUMN ID TYPE VARCHAR(12)");
  // Priority 0 sorts this row before the two good ones. If rows and connections were matched by
  // position, Matriz would be given the wrong connection, which the checks on its pending count
  // and on the row in Loja would show.
  test::RunSql(fx.replicator(),
               "INSERT INTO BANCOS (ID, DESCRICAO, ENVIAR, RECEBER, PRIORIDADE) "
               "VALUES ('9.5', 'Quebrado', 1, 0, 0)");
  fx.AddNode({"Matriz", 1, 1});
  fx.AddNode({"Loja", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (7)");
  const Lines lines = fx.RunCycle(50);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "---- ATENÇÃO ---- BANCO QUEBRADO ESTÁ FORA DA REDE");
  EXPECT_EQ(lines[2], "MOTIVO: o cadastro do banco em BANCOS não pôde ser lido");
  EXPECT_EQ(lines[4], "BUSCANDO REGISTROS NO BANCO: MATRIZ (1 Registros Pendentes)");
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "1");
}

TEST(EngineCycle, LimparCacheEmptiesTheCache) {
  ReplicationFixture fx;
  // The doubled quotes store the key text as ID = '1'. No database is registered, so clearing must
  // work on the replicator's cache alone.
  test::RunSql(
      fx.replicator(),
      "INSERT INTO REPLICACAO (IDBANCO, IDRECEIVER, REGISTROS, TABELA, ACAO, "
      "DATAINCLUSAO, GUUID) VALUES (1, 2, 'ID = ''1''', 'T', 'I', CURRENT_TIMESTAMP, 'x')");
  IControllerReplicatorPtr controller = fx.NewController();
  Lines lines;
  controller->Log([&](const std::string& line) { lines.push_back(line); });
  controller->LimparCache();
  EXPECT_EQ(lines, Lines{"CACHE DE REGISTROS DO REPLICADOR LIMPO COM SUCESSO"});
  EXPECT_EQ(test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO"), "0");
}

}  // namespace
}  // namespace replicador
