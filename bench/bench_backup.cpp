// Prints, in one run: the rate of BackupTable on a 1,200,000-row table (every row checked on
// arrival), once with row values traced in the daily log and once without, with the process's
// peak memory, next to a gbak backup plus restore of the same database through the service
// manager; and the block copy with one writer attachment against two.
// Needs the local Firebird server (scripts/firebird-start.sh) and gbak on the PATH.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "common/program_folder.h"
#include "model/model_block_copy.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "replication_fixture.h"

using namespace replicador;
using namespace replicador::bench;

namespace {

constexpr int kRows = 1200000;

// Peak resident memory of this process so far, in MB.
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// CPU time of the local Firebird server so far (every thread), in seconds; 0 when there is no
// process named firebird. On a shared machine the wall times swing with the load; CPU time shows
// where the work goes.
double ServerCpuSeconds() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name != "firebird") continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

// Wall and CPU time of one timed piece of work.
struct Timer {
  Clock::time_point start = Clock::now();
  double cpu = CpuSeconds();
  double server = ServerCpuSeconds();
  std::string Cpu() const {
    char text[96];
    std::snprintf(text, sizeof text, "CPU: this process %.1f s, server %.1f s", CpuSeconds() - cpu,
                  ServerCpuSeconds() - server);
    return text;
  }
};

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
// into an empty table; returns its time in seconds, or a negative time when rows are missing
// or differ.
double TimedBackup(const test::ReplicationFixture& fx, const TTipsConexao& origem,
                   const TTipsConexao& destino, bool values) {
  test::RunSql(destino, "DROP TABLE BIG");
  test::RunSql(destino, kTable);
  ConfigurarLog({.Values = values, .Days = 30});
  const Timer timer;
  std::thread([&] {
    IControllerReplicatorPtr controller = fx.NewController();
    controller->Log([](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    controller->BackupTable("Replicador.exe", "BIG", 1);
  }).join();
  FlushLog();
  const double seconds = Seconds(timer.start);
  const std::string arrived = test::QueryScalar(destino, "SELECT COUNT(*) FROM BIG");
  const char* const kChecksum =
      "SELECT SUM(ID) || '/' || SUM(SALDO) || '/' || MAX(DATA) || '/' || MAX(NOME) FROM BIG";
  const bool match = test::QueryScalar(destino, kChecksum) == test::QueryScalar(origem, kChecksum);
  std::printf(
      "BackupTable, values %s: %d rows in %.1f s: %.0f rows/s (%s rows arrived, %s); "
      "%s, peak memory so far %.0f MB\n",
      values ? "logged" : "left out", kRows, seconds, kRows / seconds, arrived.c_str(),
      match ? "values match" : "MISMATCH", timer.Cpu().c_str(), PeakMegabytes());
  return arrived == std::to_string(kRows) && match ? seconds : -1;
}

// The block copy of BIG with one and with two writer attachments, alternated so that a change
// of the machine's load falls on both; values left out of the log.
void CompareWriters(const TTipsConexao& origem, const TTipsConexao& destino) {
  ConfigurarLog({.Values = false, .Days = 30});
  double seconds[2] = {0, 0};
  for (int round = 0; round < 2; ++round) {
    for (const size_t writers : {size_t{1}, size_t{2}}) {
      test::RunSql(destino, "DROP TABLE BIG");
      test::RunSql(destino, kTable);
      const IModelConexaoPtr provider = TModelConexao::New(origem);
      const IModelConexaoPtr destination = TModelConexao::New(destino);
      const Timer timer;
      CopyRowsInBlocks(
          *provider, *destination,
          {.Select = "SELECT ID, NOME, SALDO, DATA FROM BIG", .Table = "BIG", .Writers = writers});
      seconds[writers - 1] += Seconds(timer.start);
      std::printf("block copy, %zu writer(s): %.1f s (%s)\n", writers, Seconds(timer.start),
                  timer.Cpu().c_str());
    }
  }
  std::printf("block copy, two writers / one writer: %.0f / %.0f rows/s = %.2f\n",
              2 * kRows / seconds[1], 2 * kRows / seconds[0], seconds[0] / seconds[1]);
}

}  // namespace

int main() {
  test::ReplicationFixture fx;
  const TTipsConexao origem = fx.AddNode({"ORIGEM", 1, 1, true, false});
  const TTipsConexao destino = fx.AddNode({"DESTINO", 2, 2, false, true});
  test::RunSql(origem, kTable);
  test::RunSql(destino, kTable);
  const auto start = Clock::now();
  test::RunSql(
      origem, "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= " + std::to_string(kRows) +
                  ") DO BEGIN INSERT INTO BIG VALUES (:I, 'cliente numero ' || :I, :I * "
                  "1.37, DATEADD(MOD(:I, 3650) DAY TO DATE '2015-01-01')); I = I + 1; "
                  "END END");
  std::printf("filled %d rows in %.1f s\n", kRows, Seconds(start));
  const std::string server = test::TestServer::Get().host + "/" + test::TestServer::Get().port;

  // gbak round trip of the origin database, before and after the backups: on a shared machine
  // the load changes within a run, and the mean of the two stands for the whole run.
  int round = 0;
  const auto gbakRoundTrip = [&] {
    const std::string backupFile = fx.folder() + "/origem" + std::to_string(round) + ".fbk";
    const std::string restored = fx.folder() + "/restaurado" + std::to_string(round++) + ".fdb";
    const Timer timer;
    const double backup =
        RunGbak({"-b", "-se", server + ":service_mgr", origem.Database, backupFile});
    const double restore = RunGbak({"-c", "-se", server + ":service_mgr", backupFile, restored});
    std::printf("gbak -se backup %.1f s + restore %.1f s: %.0f rows/s (%s)\n", backup, restore,
                kRows / (backup + restore), timer.Cpu().c_str());
    return backup + restore;
  };
  const double gbakBefore = gbakRoundTrip();
  std::printf("peak memory before the backups: %.0f MB\n", PeakMegabytes());

  const double logged = TimedBackup(fx, origem, destino, true);
  const double left_out = TimedBackup(fx, origem, destino, false);
  CompareWriters(origem, destino);
  const double gbakRate = kRows / ((gbakBefore + gbakRoundTrip()) / 2);
  std::printf("gbak round trip, mean of both: %.0f rows/s\n", gbakRate);
  std::printf(
      "BackupTable / gbak round trip: values logged %.2f (goal >= 0.5), values left out "
      "%.2f (goal >= 0.8); peak memory %.0f MB (goal < 300)\n",
      kRows / logged / gbakRate, kRows / left_out / gbakRate, PeakMegabytes());
  return logged > 0 && left_out > 0 ? 0 : 1;
}
