// Prints, in one run: the rate of BackupTable on a 1,200,000-row table (every row checked on
// arrival) with the process's peak memory, next to a gbak backup plus restore of the same
// database through the service manager and to the plain one-request-per-row copy rate.
// Needs the local Firebird server (scripts/firebird-start.sh) and gbak on the PATH.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "common/program_folder.h"
#include "model/model_block_copy.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "replication_fixture.h"

using namespace replicador;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 1200000;
constexpr int kPerRowSample = 20000;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Peak resident memory of this process so far, in MB.
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

const char* const kTable =
    "CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), SALDO NUMERIC(12,2), "
    "DATA DATE)";

// Runs gbak with the given arguments; the credentials travel in its environment only.
double RunGbak(const std::vector<std::string>& args) {
  const test::TestServer& server = test::TestServer::Get();
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("ISC_USER", server.user.c_str(), 1);
    setenv("ISC_PASSWORD", server.password.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("gbak"));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("gbak", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "gbak failed (status %d)\n", status);
    std::exit(1);
  }
  return Seconds(start);
}

}  // namespace

int main() {
  test::ReplicationFixture fx;
  const TTipsConexao origem = fx.AddNode({"ORIGEM", 1, 1, true, false});
  const TTipsConexao destino = fx.AddNode({"DESTINO", 2, 2, false, true});
  test::RunSql(origem, kTable);
  test::RunSql(destino, kTable);
  test::RunSql(destino,
               "CREATE TABLE BIG_ROW (ID INTEGER NOT NULL PRIMARY KEY, NOME "
               "VARCHAR(40), SALDO NUMERIC(12,2), DATA DATE)");
  auto start = Clock::now();
  test::RunSql(
      origem, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                  ") DO BEGIN INSERT INTO BIG VALUES (:I, 'cliente numero ' || :I, :I * "
                  "1.37, DATEADD(MOD(:I, 3650) DAY TO DATE '2015-01-01')); I = I + 1; "
                  "END END");
  std::printf("filled %d rows in %.1f s\n", kRows, Seconds(start));
  const std::string server = test::TestServer::Get().host + "/" + test::TestServer::Get().port;

  // gbak round trip of the origin database.
  const std::string backupFile = fx.folder() + "/origem.fbk";
  const std::string restored = fx.folder() + "/restaurado.fdb";
  const double gbakBackup =
      RunGbak({"-b", "-se", server + ":service_mgr", origem.Database, backupFile});
  const double gbakRestore = RunGbak({"-c", "-se", server + ":service_mgr", backupFile, restored});
  const double gbakRate = kRows / (gbakBackup + gbakRestore);
  std::printf("gbak -se backup %.1f s + restore %.1f s: %.0f rows/s\n", gbakBackup, gbakRestore,
              gbakRate);

  // Plain copy, one request per row, on a sample.
  double perRowRate = 0;
  {
    IModelConexaoPtr provider = TModelConexao::New(origem);
    IModelConexaoPtr destination = TModelConexao::New(destino);
    dynamic_cast<TModelQuery&>(destination->Query(3)).SetBlockExecution(false);
    start = Clock::now();
    CopyRowsInBlocks(*provider, *destination,
                     {.Select = "SELECT ID, NOME, SALDO, DATA FROM BIG WHERE ID <= " +
                                std::to_string(kPerRowSample),
                      .Table = "BIG_ROW"});
    FlushLog();
    perRowRate = kPerRowSample / Seconds(start);
    std::printf("per-row copy: %d rows: %.0f rows/s\n", kPerRowSample, perRowRate);
  }

  const double peakBefore = PeakMegabytes();
  start = Clock::now();
  std::thread([&] {
    IControllerReplicatorPtr controller = fx.NewController();
    controller->Log([](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    controller->BackupTable("Replicador.exe", "BIG", 1);
  }).join();
  FlushLog();
  const double seconds = Seconds(start);
  const std::string arrived = test::QueryScalar(destino, "SELECT COUNT(*) FROM BIG");
  const std::string checksum = test::QueryScalar(
      destino, "SELECT SUM(ID) || '/' || SUM(SALDO) || '/' || MAX(DATA) FROM BIG");
  const std::string expected =
      test::QueryScalar(origem, "SELECT SUM(ID) || '/' || SUM(SALDO) || '/' || MAX(DATA) FROM BIG");
  const double rate = kRows / seconds;
  std::printf("BackupTable: %d rows in %.1f s: %.0f rows/s (%s rows arrived, %s)\n", kRows, seconds,
              rate, arrived.c_str(), checksum == expected ? "values match" : "MISMATCH");
  std::printf("peak memory: %.0f MB (%.0f MB before the backup)\n", PeakMegabytes(), peakBefore);
  std::printf("BackupTable / gbak round trip: %.2f (goal >= 0.5); / per-row copy: %.1fx\n",
              rate / gbakRate, rate / perRowRate);
  return arrived == std::to_string(kRows) && checksum == expected ? 0 : 1;
}
