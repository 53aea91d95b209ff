#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "cli_process.h"
#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "controller/controller_thread_safe.h"
#include "model/firebird/fb_connection.h"
#include "net_peers.h"
#include "replication_fixture.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using namespace std::chrono_literals;
using test::CliProcess;
using test::CliResult;
using test::ReplicationFixture;
using test::RunCli;
namespace fs = std::filesystem;

const std::string kHyphens(66, '-');

// Replicador.Ini in `home` pointing at the replicator database; `encoded` adds keys whose
// values are encoded.
void WriteSettings(const std::string& home, const TTipsConexao& replicator, const std::string& port,
                   const std::map<std::string, std::string>& encoded = {}) {
  IniFile ini;
  for (const auto& [key, value] : encoded)
    ini.WriteString("CONFIGURACAO", key, CodificarValor(value));
  ini.WriteString("CONFIGURACAO", "HOST", CodificarValor(replicator.Server));
  ini.WriteString("CONFIGURACAO", "PORT", CodificarValor(port));
  ini.WriteString("CONFIGURACAO", "PATH", CodificarValor(replicator.Database));
  ini.WriteString("CONFIGURACAO", "USER", CodificarValor(replicator.UserName));
  ini.WriteString("CONFIGURACAO", "PASSWORD", CodificarValor(replicator.Password));
  ini.WriteString("CONFIGURACAO", "INTERVAL", "1");
  ini.Save(home + "/Replicador.Ini");
}

// Every line of standard output carries the time.
void ExpectTimedLines(const std::string& out) {
  static const std::regex timed(R"(\d\d:\d\d:\d\d - .*)");
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) EXPECT_TRUE(std::regex_match(line, timed)) << line;
}

TEST(Cli, ActionsThatCannotRunExitNonZeroWithAMessage) {
  test::TempFolder folder;
  fs::create_directory(folder.File("broken"));
  fs::create_directory(folder.File("broken/Replicador.Ini"));  // not a readable file
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, 2, "no command"},
      {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
      {{"--bogus", "cycle"}, 2, "unknown option"},
      {{"--home"}, 2, "--home needs a folder"},
      {{"cycle", "extra"}, 2, "usage: cycle"},
      {{"backup-full"}, 2, "usage: backup-full ID"},
      {{"backup-full", "x1"}, 2, "whole number"},
      {{"backup-table", "CLIENTES; DROP", "1"}, 2, "plain table name"},
      {{"demo", "--fast"}, 2, "demo takes"},
      {{"status", "--yaml"}, 2, "status takes --json"},
      {{"verify", "--all"}, 2, "verify takes --json"},
      {{"--home", folder.File("broken"), "cycle"}, 3, "cannot read the settings"},
  };
  for (const Case& c : cases) {
    const CliResult r = RunCli(folder.path(), c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
    EXPECT_EQ(r.out, "") << shown;
  }
  EXPECT_EQ(RunCli(folder.path(), {"--help"}).status, 0);
}

TEST(Cli, CycleAgainstTheServerPrintsTimedLinesAndReplicates) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'um')");
  const std::string home = fx.folder() + "/home";
  fs::create_directory(home);
  WriteSettings(home, fx.replicator(), fx.replicator().Port);

  // verify sees the row that has not travelled yet, and agrees once the cycle has run.
  const CliResult before = RunCli(fx.folder(), {"--home", home, "verify"});
  EXPECT_EQ(before.status, 1) << before.out << before.err;

  const CliResult r = RunCli(fx.folder(), {"--home", home, "cycle"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ExpectTimedLines(r.out);
  EXPECT_NE(r.out.find(" - INICIANDO CICLO DE REPLICAÇÃO\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" - " + kHyphens + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT NOME FROM T WHERE ID = 1"), "um");
  // The cycle's own writes were not captured again, and its files went to --home.
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM REPLICACAO"), "0");
  EXPECT_TRUE(fs::exists(home + "/LOG"));
  EXPECT_FALSE(fs::exists(fx.folder() + "/ThreadSafe.tsf"));
  const CliResult after = RunCli(fx.folder(), {"--home", home, "verify"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;

  const CliResult status = RunCli(fx.folder(), {"--home", home, "status"});
  EXPECT_EQ(status.status, 0) << status.out << status.err;
  EXPECT_NE(status.out.find("Status: healthy"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Last cycle: "), std::string::npos) << status.out;
}

nlohmann::json StatusJson(const std::string& folder, const std::string& home, int expected) {
  const CliResult r = RunCli(folder, {"--home", home, "status", "--json"});
  EXPECT_EQ(r.status, expected) << r.out << r.err;
  return nlohmann::json::parse(r.out);
}

const nlohmann::json& Database(const nlohmann::json& status, const std::string& description) {
  for (const nlohmann::json& db : status["databases"])
    if (db["description"] == description) return db;
  throw std::runtime_error("no database " + description + " in " + status.dump());
}

// A and B sending and receiving table T, two new rows on A, and C registered at a port nothing
// listens on; Replicador.Ini in the fixture's folder.
void AddTwoStoresAndOneDown(ReplicationFixture& fx) {
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  fx.RegisterRow({"C", 3, 3}, fx.folder() + "/nowhere.fdb", std::to_string(test::ClosedPort()));
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'um')");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (2, 'dois')");
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
}

TEST(Cli, StatusShowsReachabilityAndWhatIsPendingWhere) {
  ReplicationFixture fx;
  AddTwoStoresAndOneDown(fx);

  // Before any cycle: the changes wait in A's capture table; C cannot be reached.
  nlohmann::json status = StatusJson(fx.folder(), fx.folder(), 1);
  EXPECT_EQ(status["healthy"], false);
  EXPECT_EQ(status["replicator"]["reachable"], true);
  EXPECT_EQ(status["replicator"]["pending_cache"], 0);
  EXPECT_EQ(Database(status, "A")["pending_capture"], 2);
  EXPECT_EQ(Database(status, "B")["pending_capture"], 0);
  EXPECT_EQ(Database(status, "C")["reachable"], false);
  EXPECT_TRUE(Database(status, "C")["error"].is_string());
  EXPECT_TRUE(status["last_cycle"].is_null());
  EXPECT_EQ(status["run_lock"]["held"], false);

  // After a cycle: B has them, the copies for C wait in the cache under C's id.
  RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  status = StatusJson(fx.folder(), fx.folder(), 1);
  EXPECT_EQ(Database(status, "A")["pending_capture"], 0);
  EXPECT_EQ(Database(status, "B")["pending_cache"], 0);
  EXPECT_EQ(Database(status, "C")["pending_cache"], 2);
  EXPECT_EQ(status["replicator"]["pending_cache"], 2);
  ASSERT_TRUE(status["last_cycle"].is_object()) << status.dump();
  EXPECT_EQ(status["last_cycle"]["program"], "replicador-cli");
  // A branch off the network fails no cycle (it is a problem of the report, not of the cycle).
  EXPECT_EQ(status["last_cycle"]["outcome"], "ok");
  EXPECT_EQ(status["last_cycle"]["failures"], 0);

  const CliResult text = RunCli(fx.folder(), {"--home", fx.folder(), "status"});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("Status: UNHEALTHY"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("database C unreachable"), std::string::npos) << text.out;
}

// A store that keeps failing is remembered from one cycle process to the next: the second
// cycle does not try it, says so and until when, and status shows the same. A new address in
// BANCOS is tried at once; a damaged record holds nothing back.
TEST(Cli, StoreOffTheNetworkWaitsAcrossCycleProcessesAndStatusShowsIt) {
  ReplicationFixture fx;
  AddTwoStoresAndOneDown(fx);
  const std::string record = fx.folder() + "/FORA_DA_REDE.ini";
  const auto cycle = [&fx] {
    const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  };
  const auto tried = [](const std::string& out) {
    return out.find(" - -- ATENÇÃO -- BANCO C ESTÁ FORA DA REDE\n") != std::string::npos &&
           out.find(" - MOTIVO: conexão recusada") != std::string::npos &&
           out.find(" - FORA DA REDE DESDE ") != std::string::npos;
  };
  const auto waited = [](const std::string& out) {
    return out.find(" - -- ATENÇÃO -- BANCO C ESTÁ FORA DA REDE DESDE ") != std::string::npos &&
           out.find(": NÃO TENTADO NESTE CICLO | PRÓXIMA TENTATIVA: ") != std::string::npos &&
           out.find("MOTIVO:") == std::string::npos;
  };

  std::string out = cycle();
  EXPECT_TRUE(tried(out)) << out;
  EXPECT_TRUE(fs::exists(record));
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "2");

  const nlohmann::json status = StatusJson(fx.folder(), fx.folder(), 1);
  const nlohmann::json& offline = Database(status, "C")["offline"];
  ASSERT_TRUE(offline.is_object()) << status.dump(2);
  EXPECT_EQ(offline["failed_attaches"], 1);
  EXPECT_NE(offline["reason"].get<std::string>().find("conexão recusada"), std::string::npos);
  EXPECT_TRUE(offline["since"].is_string());
  EXPECT_TRUE(offline["next_try"].is_string());
  EXPECT_TRUE(Database(status, "A")["offline"].is_null());
  const CliResult text = RunCli(fx.folder(), {"--home", fx.folder(), "status"});
  EXPECT_NE(text.out.find("  C: off the network since "), std::string::npos) << text.out;

  out = cycle();
  EXPECT_TRUE(waited(out)) << out;

  test::RunSql(fx.replicator(), "UPDATE BANCOS SET PORT = '" + std::to_string(test::ClosedPort()) +
                                    "' WHERE ID = 3");
  out = cycle();
  EXPECT_TRUE(tried(out)) << out;

  std::ofstream(record, std::ios::trunc) << "[3\nALVO\x01=\n\xff";
  out = cycle();
  EXPECT_TRUE(tried(out)) << out;
  EXPECT_EQ(IniFile::Load(record).Sections(), std::vector<std::string>{"3"});
}

// Two registered stores at addresses that accept connections and never answer: the report
// waits one STATUSTIMEOUT for both at once, not a connect time-out per store.
TEST(Cli, StatusWithSilentStoresEndsWithinItsTimeOutAndNamesThem) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  test::SilentPeer silent_c, silent_d;
  fx.RegisterRow({"C", 3, 3}, "/silent/c.fdb", std::to_string(silent_c.port()));
  fx.RegisterRow({"D", 4, 4}, "/silent/d.fdb", std::to_string(silent_d.port()));
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
  IniFile ini = IniFile::Load(fx.folder() + "/Replicador.Ini");
  ini.WriteString("CONFIGURACAO", "STATUSTIMEOUT", "3");
  ini.Save(fx.folder() + "/Replicador.Ini");

  const auto start = std::chrono::steady_clock::now();
  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "status"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 4s) << std::chrono::duration<double>(took).count() << " s\n" << r.out;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("database C unreachable: no answer within "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("database D unreachable: no answer within "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("database A unreachable"), std::string::npos) << r.out;
}

// Verify's three outcomes per pair and table, and its exit status: a store that is down leaves
// its pairs not compared (exit 2), a real difference still exits 1 with its keys.
TEST(Cli, VerifyTellsNotComparedFromDivergent) {
  ReplicationFixture fx;
  AddTwoStoresAndOneDown(fx);
  RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  ASSERT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "2");

  const CliResult down = RunCli(fx.folder(), {"--home", fx.folder(), "verify"});
  EXPECT_EQ(down.status, 2) << down.out << down.err;
  EXPECT_EQ(down.err, "");
  for (const char* line : {"TABELA T: A -> B: IGUAIS", "TABELA T: B -> A: IGUAIS",
                           "TABELA T: A -> C: NÃO COMPARADA: banco C fora da rede (",
                           "TABELA T: C -> B: NÃO COMPARADA: banco C fora da rede (",
                           "COMPARAÇÃO INCOMPLETA, SEM DIVERGÊNCIAS"})
    EXPECT_NE(down.out.find(line), std::string::npos) << line << "\n" << down.out;
  EXPECT_EQ(down.out.find("DIVERGENTES"), std::string::npos) << down.out;

  const CliResult json = RunCli(fx.folder(), {"--home", fx.folder(), "verify", "--json"});
  EXPECT_EQ(json.status, 2) << json.out << json.err;
  const nlohmann::json report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["outcome"], "incomplete");
  std::map<std::string, std::string> outcomes;  // "T A->B": outcome
  for (const nlohmann::json& pair : report["pairs"]) {
    outcomes[pair["table"].get<std::string>() + " " + pair["sender"].get<std::string>() + "->" +
             pair["receiver"].get<std::string>()] = pair["outcome"];
    if (pair["outcome"] == "not_compared") {
      EXPECT_NE(pair["reason"].get<std::string>().find("banco C fora da rede"), std::string::npos);
    }
  }
  const std::map<std::string, std::string> expected = {
      {"T A->B", "equal"},        {"T B->A", "equal"},        {"T A->C", "not_compared"},
      {"T B->C", "not_compared"}, {"T C->A", "not_compared"}, {"T C->B", "not_compared"}};
  EXPECT_EQ(outcomes, expected) << json.out;

  // A change on B behind the cycle's back: divergence wins over what was not compared.
  test::RunSql(fx.node(1), "DELETE FROM T WHERE ID = 2");
  test::RunSql(fx.node(1), "UPDATE T SET NOME = 'outro' WHERE ID = 1");
  const CliResult diverged = RunCli(fx.folder(), {"--home", fx.folder(), "verify"});
  EXPECT_EQ(diverged.status, 1) << diverged.out << diverged.err;
  EXPECT_NE(diverged.out.find("TABELA T: A -> B: DIVERGENTES: 1 FALTANDO, 0 SOBRANDO, 1 "
                              "DIFERENTE(S) (FALTANDO: ID = '2') (DIFERENTES: ID = '1')"),
            std::string::npos)
      << diverged.out;
  EXPECT_NE(diverged.out.find("BANCOS DIVERGENTES"), std::string::npos) << diverged.out;
}

// A cycle whose row transfer fails on the receiver: the cycle writes an ERROR line, mails it
// and is recorded as failed.
TEST(Cli, CycleThatReportsAnErrorExitsOneSaysWhetherItMailedAndIsRecordedFailed) {
  for (const bool mail_server_up : {true, false}) {
    SCOPED_TRACE(mail_server_up ? "mail server up" : "mail server down");
    // Started before the fixture moves to its folder: the peer's script is found from here.
    std::unique_ptr<test::SmtpReceiver> smtp;
    if (mail_server_up) smtp = std::make_unique<test::SmtpReceiver>();
    ReplicationFixture fx;
    fx.AddNode({"A", 1, 1});
    fx.AddNode({"B", 2, 2, false, true});
    fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, VALOR INTEGER)", "T", {"ID"});
    test::RunSql(fx.node(1), "ALTER TABLE T ADD CONSTRAINT CK_VALOR CHECK (VALOR < 10)");
    test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 500)");
    const int port = smtp ? smtp->port() : test::ClosedPort();
    WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port,
                  {{"MAILTO", "suporte@example.com"},
                   {"SMTPHOST", "127.0.0.1"},
                   {"SMTPPORT", std::to_string(port)},
                   {"CTP", "segredo-da-conta"}});

    const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(" - ERROR: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("cycle reported a failure: ERROR: "), std::string::npos) << r.err;
    const std::string where = "to suporte@example.com via 127.0.0.1:" + std::to_string(port);
    if (mail_server_up) {
      EXPECT_NE(r.out.find("replicador-cli: error mailed " + where), std::string::npos) << r.out;
      EXPECT_EQ(smtp->Messages(1).size(), 1u);
    } else {
      EXPECT_NE(r.err.find("error mail " + where + " could not be sent"), std::string::npos)
          << r.err;
    }
    EXPECT_EQ((r.out + r.err).find("segredo-da-conta"), std::string::npos);

    const nlohmann::json status = StatusJson(fx.folder(), fx.folder(), 1);
    EXPECT_EQ(status["last_cycle"]["outcome"], "failed");
    EXPECT_NE(status["last_cycle"]["failure"].get<std::string>().find("ERROR: "),
              std::string::npos);
    EXPECT_EQ(status["last_cycle"]["failures"], 1);  // the mail that could not go is no failure
    EXPECT_EQ(status["last_cycle"]["aborted"], false);
  }
}

// A conflict is no failure: the cycle exits 0, says which side won (by the setting's rule) in
// its output and daily log, and conflicts lists the record with the losing row.
TEST(Cli, ConflictsAreReportedListedAndNotFailures) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 'um')");
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
  IniFile ini = IniFile::Load(fx.folder() + "/Replicador.Ini");
  ini.WriteString("CONFIGURACAO", "CONFLITO", "RECENTE");
  ini.Save(fx.folder() + "/Replicador.Ini");
  ASSERT_EQ(RunCli(fx.folder(), {"--home", fx.folder(), "cycle"}).status, 0);
  test::RunSql(fx.node(0), "UPDATE T SET NOME = 'de A' WHERE ID = 1");
  std::this_thread::sleep_for(50ms);
  test::RunSql(fx.node(1), "UPDATE T SET NOME = 'de B' WHERE ID = 1");

  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" - CONFLITO: T | ID = '1' | B sobre A\n"), std::string::npos) << r.out;
  EXPECT_NE(fx.LogText().find("CONFLITO: T | ID = '1' | B sobre A"), std::string::npos);
  EXPECT_EQ(test::QueryScalar(fx.node(0), "SELECT NOME FROM T"), "de B");

  const CliResult text = RunCli(fx.folder(), {"--home", fx.folder(), "conflicts"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("T | ID = '1' | B sobre A (RECENTE; U "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n    NOME = 'de A'\n"), std::string::npos) << text.out;
  const CliResult json = RunCli(fx.folder(), {"--home", fx.folder(), "conflicts", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json list = nlohmann::json::parse(json.out);
  ASSERT_EQ(list.size(), 1u) << json.out;
  EXPECT_EQ(list[0]["winner"]["database"], "B");
  EXPECT_EQ(list[0]["loser"]["id"], 1);
  EXPECT_EQ(list[0]["rule"], "RECENTE");
  EXPECT_EQ(list[0]["losing_values"], "ID = '1'\nNOME = 'de A'");
  EXPECT_EQ(RunCli(fx.folder(), {"--home", fx.folder(), "conflicts", "--all"}).status, 2);
}

TEST(Cli, CycleThatFindsTheRunLockHeldSaysByWhomAndExitsZero) {
  ReplicationFixture fx;  // the test's current directory: the lock below is the CLI's too
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
  TControllerThreadSafe lock;
  lock.Enter();

  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::regex line(R"(\d\d:\d\d:\d\d - replicador-cli: cycle not started: the run lock is )"
                        R"(held since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d by db_tests \(pid )" +
                        std::to_string(getpid()) + R"(\)\n)");
  EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
  EXPECT_EQ(r.err, "");

  const nlohmann::json status = StatusJson(fx.folder(), fx.folder(), 0);
  EXPECT_EQ(status["run_lock"]["held"], true);
  EXPECT_EQ(status["run_lock"]["pid"], getpid());
  EXPECT_TRUE(status["last_cycle"].is_null()) << "a cycle stopped at the lock is no cycle";
  lock.Release();
}

TEST(Cli, ActionThatFailsInsideExitsNonZero) {
  ReplicationFixture fx;
  WriteSettings(fx.folder(), fx.replicator(), "1");  // nothing listens on port 1
  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "clear-cache"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("clear-cache failed: "), std::string::npos) << r.err;
}

TEST(Cli, RunStopsCleanlyOnSigterm) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
  CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (run.StdOut().find(kHyphens) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(run.StdOut().find(kHyphens), std::string::npos) << run.StdErr();
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_NE(run.StdOut().find("replicador-cli: stopped"), std::string::npos);
  EXPECT_FALSE(fs::exists(fx.folder() + "/ThreadSafe.tsf"));
}

// A backlog larger than one cycle's limit drains in cycles back to back, not one per interval,
// over attachments kept from one cycle to the next; stopping closes them all. A backlog that
// fails waits for the interval instead of being retried at once.
class CliRunBacklog : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.AddNode({"A", 1, 1});
    fx_.AddNode({"B", 2, 2});
    fx_.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))", "T",
                    {"ID"});
    test::RunSql(fx_.node(0),
                 "EXECUTE BLOCK AS DECLARE I INT = 1; BEGIN WHILE (I <= 120) DO BEGIN "
                 "INSERT INTO T VALUES (:I, 'x'); I = I + 1; END END");
    WriteSettings(fx_.folder(), fx_.replicator(), fx_.replicator().Port);
    const std::string ini_path = fx_.folder() + "/Replicador.Ini";
    IniFile ini = IniFile::Load(ini_path);
    ini.WriteString("CONFIGURACAO", "LIMIT", "50");
    ini.WriteString("CONFIGURACAO", "INTERVAL", "60");  // minutes: only a drain ends soon
    ini.Save(ini_path);
  }
  // Attachments to receiver B other than the caller's own.
  std::string AttachmentsOnB() const {
    return test::QueryScalar(fx_.node(1),
                             "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                             "MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  }
  ReplicationFixture fx_;
};

TEST_F(CliRunBacklog, DrainsBackToBackOverKeptAttachments) {
  CliProcess run(fx_.folder(), {"--home", fx_.folder(), "run"});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (test::QueryScalar(fx_.node(1), "SELECT COUNT(*) FROM T") != "120" &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(test::QueryScalar(fx_.node(1), "SELECT COUNT(*) FROM T"), "120") << run.StdOut();
  EXPECT_EQ(AttachmentsOnB(), "1");  // the engine's, outliving its cycle
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(AttachmentsOnB(), "0");
}

TEST_F(CliRunBacklog, FailingBacklogWaitsForTheInterval) {
  test::RunSql(fx_.node(1), "ALTER TABLE T ADD CONSTRAINT CK_T CHECK (NOME <> 'x')");
  CliProcess run(fx_.folder(), {"--home", fx_.folder(), "run"});
  std::this_thread::sleep_for(4s);
  run.Signal(SIGTERM);
  EXPECT_EQ(run.Wait(), 0);
  const std::string out = run.StdOut();
  size_t cycles = 0;
  for (size_t at = out.find(kHyphens); at != std::string::npos; at = out.find(kHyphens, at + 1))
    ++cycles;
  EXPECT_EQ(cycles, 1u) << out;
}

// A cycle that waits on a database, in its attach or in a statement, ends within seconds of
// SIGTERM, says what it abandoned and leaves the run lock free; run stops the same way.
TEST(Cli, SigtermEndsAWaitOnADatabaseWithinSeconds) {
  struct Case {
    const char* command;
    int answers;  // what the link to B relays before it goes silent
    int status;
  };
  // Four answers complete the attach: the question that follows it waits.
  for (const Case& c : {Case{"cycle", 1, 1}, Case{"cycle", 4, 1}, Case{"run", 2, 0}}) {
    SCOPED_TRACE(std::string(c.command) + " after " + std::to_string(c.answers));
    ReplicationFixture fx;
    fx.AddNode({"A", 1, 1});
    TTipsConexao b = fx.AddNode({"B", 2, 2});
    test::TcpProxy proxy(b.Server, std::stoi(b.Port));
    proxy.SilentAfter(c.answers);
    b.Port = std::to_string(proxy.port());
    test::RunSql(fx.replicator(), "UPDATE BANCOS SET PORT = " + b.Port + " WHERE ID = 2");
    WriteSettings(fx.folder(), fx.replicator(), fx.replicator().Port);
    CliProcess p(fx.folder(), {"--home", fx.folder(), c.command});
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (proxy.accepted() == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(50ms);
    std::this_thread::sleep_for(500ms);
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), c.status) << p.StdOut() << p.StdErr();
    // Well within the connect time-out (10 s) that would otherwise end an attach.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
    EXPECT_NE(p.StdOut().find("cycle abandoned while waiting on " +
                              FbConnection::ConnectionString(b) + " for "),
              std::string::npos)
        << p.StdOut();
    EXPECT_FALSE(fs::exists(fx.folder() + "/ThreadSafe.tsf"));
  }
}

TEST(Cli, DemoEndsWithAllNodesAgreeing) {
  test::TempFolder folder;
  const CliResult r = RunCli(folder.path(), {"demo"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("RESULT: all 3 nodes agree"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace replicador
