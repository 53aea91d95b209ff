// Prints, in one run: the rate of BackupTable of a table of 1,000,000 rows (default; the first
// argument sets another count) of four columns into a receiver that keeps a row of its own,
// with row values traced in the daily log and left out, on loopback and through a TCP proxy that
// adds a 20 ms round trip ("loopback" as second argument leaves the link out), with the
// process's peak memory; next to the server's own upsert loop of the same rows (an EXECUTE BLOCK
// of UPDATE OR INSERT ... MATCHING from the table into an empty one of the same database: no
// client, no network) and a gbak backup plus restore through the service manager.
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
#include "controller/controller_factory.h"
#include "model/model_block_copy.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

using namespace replicador;
using namespace replicador::bench;

namespace {

int kRows = 1000000;
// The receiver's own row, which the copy must leave in place.
constexpr const char* kOwnRow = "INSERT INTO BIG VALUES (-1, 'da loja', 1, DATE '2020-01-01')";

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
// into a table that holds only a row of its own; returns its rate in rows/s, or a negative one
// when rows are missing or differ.
double TimedBackup(const test::ReplicationFixture& fx, const TTipsConexao& origem,
                   const TTipsConexao& destino, bool values, const char* where,
                   bool compressed = false) {
  test::RunSql(destino, "DROP TABLE BIG");
  test::RunSql(destino, kTable);
  test::RunSql(destino, kOwnRow);
  ConfigurarLog({.Values = values, .Days = 30});
  const Timer timer;
  std::thread([&] {
    TTipsConexao replicator = fx.replicator();
    replicator.WireCompression = compressed;
    IControllerReplicatorPtr controller = TControllerFactory::New()->Replicator(replicator);
    controller->Log([](const std::string& line) { std::printf("  %s\n", line.c_str()); });
    controller->BackupTable("Replicador.exe", "BIG", 1);
  }).join();
  FlushLog();
  const double seconds = Seconds(timer.start);
  const std::string arrived = test::QueryScalar(destino, "SELECT COUNT(*) FROM BIG WHERE ID > 0");
  const bool own = test::QueryScalar(destino, "SELECT COUNT(*) FROM BIG WHERE ID = -1") == "1";
  const char* const kChecksum =
      "SELECT SUM(ID) || '/' || SUM(SALDO) || '/' || MAX(DATA) || '/' || MAX(NOME) FROM BIG "
      "WHERE ID > 0";
  const bool match = test::QueryScalar(destino, kChecksum) == test::QueryScalar(origem, kChecksum);
  std::printf(
      "BackupTable %s, values %s: %d rows in %.1f s: %.0f rows/s (%s rows arrived, %s%s); "
      "%s, peak memory so far %.0f MB\n",
      where, values ? "logged" : "left out", kRows, seconds, kRows / seconds, arrived.c_str(),
      match ? "values match" : "MISMATCH", own ? "" : ", OWN ROW LOST", timer.Cpu().c_str(),
      PeakMegabytes());
  std::fflush(stdout);
  return arrived == std::to_string(kRows) && match && own ? kRows / seconds : -1;
}

// The server's own upsert of BIG's rows into an empty table of the same database, in rows/s.
double OwnUpsertLoop(const TTipsConexao& origem) {
  test::RunSql(origem,
               "RECREATE TABLE BIG_COPIA (ID INTEGER NOT NULL PRIMARY KEY, NOME "
               "VARCHAR(40), SALDO NUMERIC(12,2), DATA DATE)");
  const Timer timer;
  test::RunSql(
      origem,
      "EXECUTE BLOCK AS DECLARE I INTEGER; DECLARE N VARCHAR(40); DECLARE S NUMERIC(12,2); "
      "DECLARE D DATE; BEGIN FOR SELECT ID, NOME, SALDO, DATA FROM BIG INTO :I, :N, :S, "
      ":D DO UPDATE OR INSERT INTO BIG_COPIA (ID, NOME, SALDO, DATA) VALUES (:I, :N, :S, "
      ":D) MATCHING (ID); END");
  const double seconds = Seconds(timer.start);
  std::printf("server's own upsert loop: %d rows in %.1f s: %.0f rows/s (%s)\n", kRows, seconds,
              kRows / seconds, timer.Cpu().c_str());
  std::fflush(stdout);
  test::RunSql(origem, "DROP TABLE BIG_COPIA");
  return kRows / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  ForcedWritesFromArguments(argc, argv);
  if (argc > 1) kRows = std::atoi(argv[1]);
  const bool link = !(argc > 2 && std::string(argv[2]) == "loopback");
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

  // gbak round trip of the origin database and the server's own loop, before and after the
  // copies: on a shared machine the load changes within a run, and the mean of the two stands
  // for the whole run.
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
    return kRows / (backup + restore);
  };
  const double gbakBefore = gbakRoundTrip();
  const double ownBefore = OwnUpsertLoop(origem);
  std::printf("peak memory before the backups: %.0f MB\n", PeakMegabytes());

  const double logged = TimedBackup(fx, origem, destino, true, "on loopback");
  const double left_out = TimedBackup(fx, origem, destino, false, "on loopback");
  double link_logged = 0, link_left_out = 0, link_compressed = 0;
  if (link) {
    // The receiver's entry points at the proxy: 10 ms each way, 20 ms a round trip.
    test::TcpProxy proxy(test::TestServer::Get().host, std::stoi(test::TestServer::Get().port));
    proxy.Delay(std::chrono::milliseconds(10));
    test::RunSql(fx.replicator(),
                 "UPDATE BANCOS SET PORT = " + std::to_string(proxy.port()) + " WHERE ID = 2");
    link_logged = TimedBackup(fx, origem, destino, true, "over a 20 ms link");
    link_left_out = TimedBackup(fx, origem, destino, false, "over a 20 ms link");
    link_compressed =
        TimedBackup(fx, origem, destino, false, "over a 20 ms link, compressed", true);
    test::RunSql(fx.replicator(),
                 "UPDATE BANCOS SET PORT = " + test::TestServer::Get().port + " WHERE ID = 2");
  }
  const double own = (ownBefore + OwnUpsertLoop(origem)) / 2;
  const double gbak = (gbakBefore + gbakRoundTrip()) / 2;
  std::printf(
      "server's own upsert loop, mean of both: %.0f rows/s; gbak round trip, mean of "
      "both: %.0f rows/s\n",
      own, gbak);
  std::printf(
      "BackupTable / server's own loop: values logged %.2f (goal >= 0.8), values left out %.2f; "
      "BackupTable / gbak round trip: values logged %.2f, left out %.2f\n",
      logged / own, left_out / own, logged / gbak, left_out / gbak);
  std::printf("values logged / left out: %.2f on loopback\n", logged / left_out);
  if (link)
    std::printf(
        "over the 20 ms link / on loopback: values logged %.2f, values left out %.2f (goal >= "
        "0.5); values logged / left out over the link: %.2f\n",
        link_logged / logged, link_left_out / left_out, link_logged / link_left_out);
  if (link)
    std::printf("over the link, values left out: wire compression on / off %.2f\n",
                link_compressed / link_left_out);
  std::printf("peak memory %.0f MB (goal < 300)\n", PeakMegabytes());
  const bool whole =
      logged > 0 && left_out > 0 && (!link || (link_logged > 0 && link_left_out > 0));
  return whole ? 0 : 1;
}
