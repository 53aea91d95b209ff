// Drains a backlog of updates from one sender to two receivers with back-to-back cycles and
// compares the rate with a plain per-row copy of the same rows.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "model/model_conexao.h"
#include "replication_fixture.h"

using namespace replicador;
using test::ReplicationFixture;

namespace {

constexpr int kRows = 20000;
constexpr int kLimit = 1000;

const char* const kTable =
    "CREATE TABLE ITENS (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(60), "
    "PRECO NUMERIC(15,2), ESTOQUE INTEGER, ALTERADO TIMESTAMP)";

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Measure {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = CpuSeconds();
  double Wall() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
  }
  double Cpu() const { return CpuSeconds() - cpu; }
};

void Fill(const TTipsConexao& db, const char* verb) {
  test::RunSql(db, std::string("EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= ") +
                       std::to_string(kRows) + ") DO BEGIN " + verb + " I = I + 1; END END");
}

// Select on the sender, one prepared UPDATE OR INSERT per row on the receiver, one transaction.
double PlainCopy(const TTipsConexao& from, const TTipsConexao& to) {
  TModelConexao source(from);
  TModelConexao target(to);
  Measure m;
  IModelQuery& select =
      source.Query(0).OpenSQL("SELECT ID, NOME, PRECO, ESTOQUE, ALTERADO FROM ITENS");
  IModelQuery& upsert = target.Query(0);
  upsert.SQL(
      "UPDATE OR INSERT INTO ITENS (ID, NOME, PRECO, ESTOQUE, ALTERADO) VALUES "
      "(:ID, :NOME, :PRECO, :ESTOQUE, :ALTERADO) MATCHING (ID)");
  target.StartTransaction();
  int rows = 0;
  for (; !select.Eof(); select.Next(), ++rows) {
    for (int i = 0; i < 5; ++i) upsert.Params()[static_cast<size_t>(i)].SetValue(select.Field(i));
    upsert.Execute(1, 0);
  }
  target.Commit();
  return rows / m.Wall();
}

}  // namespace

int main() {
  ReplicationFixture fx;
  fx.AddNode({"Origem", 1, 1, true, false});
  fx.AddNode({"Destino A", 2, 2, false, true});
  fx.AddNode({"Destino B", 3, 3, false, true});
  fx.CreateTable(kTable, "ITENS", {"ID"});
  // The receivers start with the rows; the backlog is one update of every row. The capture
  // table's duplicate check scans the whole table per captured row, so it is switched off
  // while the backlog is made (every capture row differs anyway) and on again for the cycles.
  for (size_t i = 0; i < fx.node_count(); ++i)
    test::RunSql(fx.node(i), "ALTER TRIGGER REPLICACAO_BI0 INACTIVE");
  for (size_t i = 0; i < fx.node_count(); ++i)
    Fill(fx.node(i),
         "INSERT INTO ITENS VALUES (:I, 'item ' || :I, :I * 1.25, :I, CURRENT_TIMESTAMP);");
  test::RunSql(fx.node(0), "DELETE FROM REPLICACAO");
  Fill(fx.node(0),
       "UPDATE ITENS SET NOME = 'alterado ' || :I, PRECO = PRECO + 1, ESTOQUE = ESTOQUE - 1, "
       "ALTERADO = CURRENT_TIMESTAMP WHERE ID = :I;");
  for (size_t i = 0; i < fx.node_count(); ++i)
    test::RunSql(fx.node(i), "ALTER TRIGGER REPLICACAO_BI0 ACTIVE");

  Measure cycle;
  int cycles = 0;
  while (test::QueryScalar(fx.node(0), "SELECT COUNT(*) FROM REPLICACAO") != "0" ||
         test::QueryScalar(fx.replicator(), "SELECT COUNT(*) FROM REPLICACAO") != "0") {
    fx.RunCycle(kLimit);
    if (++cycles > 3 * kRows / kLimit) break;
  }
  const double cycle_wall = cycle.Wall();
  const double cycle_cpu = cycle.Cpu();
  const std::string applied =
      test::QueryScalar(fx.node(2), "SELECT COUNT(*) FROM ITENS WHERE NOME STARTING 'alterado'");
  const double cycle_rate = 2.0 * kRows / cycle_wall;

  Measure plain;
  const double plain_rate = PlainCopy(fx.node(0), fx.node(1));
  const double plain_cpu = plain.Cpu();
  const double plain_wall = plain.Wall();

  std::printf("backlog: %d updates, 1 sender -> 2 receivers, Limit %d, %d cycles\n", kRows, kLimit,
              cycles);
  std::printf("rows applied on the last receiver: %s\n", applied.c_str());
  std::printf(
      "cycle drain:  %.0f rows/s (per receiver row), wall %.2f s, client CPU %.2f s "
      "(%.1f%% of wall)\n",
      cycle_rate, cycle_wall, cycle_cpu, 100.0 * cycle_cpu / cycle_wall);
  std::printf("plain copy:   %.0f rows/s, wall %.2f s, client CPU %.2f s (%.1f%% of wall)\n",
              plain_rate, plain_wall, plain_cpu, 100.0 * plain_cpu / plain_wall);
  std::printf("ratio cycle / plain copy: %.2f\n", cycle_rate / plain_rate);
  return 0;
}
