// What capture costs the application: a bulk UPDATE of a captured table against the same UPDATE
// of the same table in a database without the capture structure, and one captured insert with
// many changes pending against the same insert with none.
//   bench_capture [ROWS ...]   (default 20000 200000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "model/model_conexao.h"
#include "replication_fixture.h"

using namespace replicador;
using namespace replicador::bench;
const char* const kTable = kItensTable;
using test::ReplicationFixture;

namespace {

constexpr int kPending = 100000;
constexpr int kSingleInserts = 2000;

// An application's attachment: its writes are captured where the structure is installed.
struct Application {
  explicit Application(TTipsConexao tips)
      : connection([&] {
          tips.ProcessName = "/opt/loja/erp";
          return tips;
        }()) {}
  // Runs one statement in its own transaction; returns the seconds it took, commit included.
  double Time(const std::string& sql) {
    const auto start = std::chrono::steady_clock::now();
    connection.Query(0).ExecuteSQL(sql);
    return Seconds(start);
  }
  TModelConexao connection;
};

void Fill(const TTipsConexao& db, int rows) {
  test::RunSql(db, "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= " + std::to_string(rows) +
                       ") DO BEGIN INSERT INTO ITENS VALUES (:I, 'item ' || :I, :I * 1.25, :I, "
                       "CURRENT_TIMESTAMP); I = I + 1; END END");
}

const char* const kBulkUpdate =
    "UPDATE ITENS SET PRECO = PRECO + 1, ESTOQUE = ESTOQUE - 1, ALTERADO = CURRENT_TIMESTAMP";

void BulkUpdate(int rows) {
  ReplicationFixture fx;
  const TTipsConexao& captured = fx.AddNode({"Loja", 1, 1, true, true});
  fx.CreateTable(kTable, "ITENS", {"ID"});
  TTipsConexao plain = test::ServerTips(fx.folder() + "/plain.fdb");
  test::CreateDatabase(plain);
  test::RunSql(plain, kTable);
  Fill(captured, rows);
  Fill(plain, rows);
  test::RunSql(captured, "DELETE FROM REPLICACAO");

  // Alternate the two so that neither profits from a quieter moment of the machine.
  Application app_plain(plain), app_captured(captured);
  double t_plain = 0, t_captured = 0;
  for (int round = 0; round < 2; ++round) {
    t_plain += app_plain.Time(kBulkUpdate);
    t_captured += app_captured.Time(kBulkUpdate);
  }
  const std::string changes = test::QueryScalar(captured, "SELECT COUNT(*) FROM REPLICACAO");
  std::printf(
      "bulk UPDATE of %d rows: uncaptured %.3f s, captured %.3f s (%s capture rows), "
      "ratio %.2f\n",
      rows, t_plain / 2, t_captured / 2, changes.c_str(), t_captured / t_plain);
}

// Average seconds of one single-row insert, each in its own transaction.
double SingleInserts(Application& app, int first) {
  double total = 0;
  for (int i = 0; i < kSingleInserts; ++i)
    total +=
        app.Time("INSERT INTO ITENS (ID, NOME) VALUES (" + std::to_string(first + i) + ", 'novo')");
  return total / kSingleInserts;
}

void InsertWithPending() {
  ReplicationFixture fx;
  const TTipsConexao& node = fx.AddNode({"Loja", 1, 1, true, true});
  fx.CreateTable(kTable, "ITENS", {"ID"});
  Application app(node);
  const double idle = SingleInserts(app, 1000000);
  // A backlog of changes of other rows, as a replicator that is behind leaves it.
  Fill(node, kPending);
  const std::string pending = test::QueryScalar(node, "SELECT COUNT(*) FROM REPLICACAO");
  const double loaded = SingleInserts(app, 2000000);
  std::printf(
      "captured single-row insert: %.1f us with none pending, %.1f us with %s pending, "
      "ratio %.2f\n",
      idle * 1e6, loaded * 1e6, pending.c_str(), loaded / idle);
}

}  // namespace

int main(int argc, char** argv) {
  ForcedWritesFromArguments(argc, argv);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {20000, 200000};
  for (int rows : sizes) BulkUpdate(rows);
  InsertWithPending();
  return 0;
}
