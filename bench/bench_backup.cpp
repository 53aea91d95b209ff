// Prints, in one run: the rate of BackupTable on a 1,200,000-row table (every row checked on
// arrival), once with row values traced in the daily log and once without, with the process's
// peak memory, next to a gbak backup plus restore of the same database through the service
// manager.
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
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "replication_fixture.h"

using namespace replicador;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRows = 1200000;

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

// Runs BackupTable of BIG from ORIGEM to DESTINO on a worker thread, as the component does,
// into an empty table, and prints its rate against the gbak round trip.
bool TimedBackup(const test::ReplicationFixture& fx, const TTipsConexao& origem,
                 const TTipsConexao& destino, bool values, double gbakRate) {
  test::RunSql(destino, "DROP TABLE BIG");
  test::RunSql(destino, kTable);
  ConfigurarLog({.Values = values, .Days = 30});
  const auto start = Clock::now();
  std::thread([&] {
    IControllerReplicatorPtr controller = fx.NewController();
    controller->Log([](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    controller->BackupTable("Replicador.exe", "BIG", 1);
  }).join();
  FlushLog();
  const double seconds = Seconds(start);
  const std::string arrived = test::QueryScalar(destino, "SELECT COUNT(*) FROM BIG");
  const char* const kChecksum =
      "SELECT SUM(ID) || '/' || SUM(SALDO) || '/' || MAX(DATA) || '/' || MAX(NOME) FROM BIG";
  const bool match = test::QueryScalar(destino, kChecksum) == test::QueryScalar(origem, kChecksum);
  const double rate = kRows / seconds;
  std::printf("BackupTable, values %s: %d rows in %.1f s: %.0f rows/s (%s rows arrived, %s)\n",
              values ? "logged" : "left out", kRows, seconds, rate, arrived.c_str(),
              match ? "values match" : "MISMATCH");
  std::printf(
      "  / gbak round trip: %.2f (goal >= %.1f); peak memory so far: %.0f MB (goal < 300)\n",
      rate / gbakRate, values ? 0.5 : 0.8, PeakMegabytes());
  return arrived == std::to_string(kRows) && match;
}

}  // namespace

int main() {
  test::ReplicationFixture fx;
  const TTipsConexao origem = fx.AddNode({"ORIGEM", 1, 1, true, false});
  const TTipsConexao destino = fx.AddNode({"DESTINO", 2, 2, false, true});
  test::RunSql(origem, kTable);
  test::RunSql(destino, kTable);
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
  std::printf("peak memory before the backups: %.0f MB\n", PeakMegabytes());

  const bool logged = TimedBackup(fx, origem, destino, true, gbakRate);
  const bool left_out = TimedBackup(fx, origem, destino, false, gbakRate);
  return logged && left_out ? 0 : 1;
}
