// Private links: encryption required beyond the loopback, SRP only unless the settings allow the
// legacy plugin, the link as each server reports it, and a password that shows nowhere.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli_process.h"
#include "common/ini_file.h"
#include "common/settings_codec.h"
#include "model/model_log.h"
#include "net_peers.h"
#include "reliability_cluster.h"
#include "replication_fixture.h"
#include "test_server.h"

namespace replicador {
namespace {

using test::CliProcess;
using test::CliResult;
using test::ReplicationFixture;
using test::RunCli;
namespace fs = std::filesystem;

// Replicador.Ini for the fixture's replicator database plus plain keys; no metrics served.
void WriteSettings(const ReplicationFixture& fx, std::map<std::string, std::string> plain,
                   const std::map<std::string, std::string>& encoded = {}) {
  plain["METRICS"] = "";
  test::WriteCliSettings(fx.folder(), fx.replicator(), plain, encoded);
}

nlohmann::json Status(const ReplicationFixture& fx) {
  const CliResult r = RunCli(fx.folder(), {"--home", fx.folder(), "status", "--json"});
  return nlohmann::json::parse(r.out);
}

const nlohmann::json& Database(const nlohmann::json& status, const std::string& description) {
  for (const nlohmann::json& db : status["databases"])
    if (db["description"] == description) return db;
  throw std::runtime_error("no database " + description + " in " + status.dump());
}

// An address of this machine other than the loopback (empty when it has none).
std::string OwnAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    found = inet_ntop(AF_INET, &address, text, sizeof text);
  }
  freeifaddrs(list);
  return found;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A store whose server cannot encrypt and only knows the legacy authentication, reached at an
// address other than the loopback: refused by default with a reason that says what to change,
// accepted once the settings allow both, and then shown as what it is.
TEST(PrivateLinks, OldServerIsRefusedByDefaultAndShownPlainWhenAllowed) {
  const std::string address = OwnAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address besides the loopback";
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  const int port = test::ClosedPort();
  test::SecondServer old_server(port, fx.folder() + "/old-server", true);
  TTipsConexao old = test::ServerTips(fx.folder() + "/old.fdb", 2, "OLD");
  old.Server = address;
  old.Port = std::to_string(port);
  old.WireCrypt = "Enabled";  // the fixture's own set-up talks to it as the relaxed settings do
  old.LegacyAuth = true;
  fx.AddNodeAt({"OLD", 2, 2}, old);
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1)");

  WriteSettings(fx, {});
  nlohmann::json status = Status(fx);
  EXPECT_EQ(Database(status, "OLD")["reachable"], false) << status.dump(2);
  EXPECT_NE(Database(status, "OLD")["error"].get<std::string>().find("wire encryption"),
            std::string::npos)
      << status.dump(2);
  CliResult cycle = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  EXPECT_NE(cycle.out.find("BANCO OLD ESTÁ FORA DA REDE"), std::string::npos) << cycle.out;
  EXPECT_NE(cycle.out.find("MOTIVO: a conexão não pôde ser cifrada"), std::string::npos)
      << cycle.out;
  EXPECT_NE(cycle.out.find("WIRECRYPT=Enabled"), std::string::npos) << cycle.out;
  // The store on the loopback talks SRP over an encrypted link.
  const nlohmann::json& a_link = Database(status, "A")["link"];
  EXPECT_EQ(a_link["encrypted"], true) << status.dump(2);
  EXPECT_EQ(a_link["auth_method"], "Srp") << status.dump(2);

  // Encryption relaxed but SRP still required: the legacy-only server is still refused.
  WriteSettings(fx, {{"WIRECRYPT", "Enabled"}});
  status = Status(fx);
  EXPECT_EQ(Database(status, "OLD")["reachable"], false) << status.dump(2);

  WriteSettings(fx, {{"WIRECRYPT", "Enabled"}, {"LEGACYAUTH", "True"}});
  status = Status(fx);
  const nlohmann::json& link = Database(status, "OLD")["link"];
  EXPECT_EQ(Database(status, "OLD")["reachable"], true) << status.dump(2);
  EXPECT_EQ(link["encrypted"], false);
  EXPECT_EQ(link["auth_method"], "Legacy_Auth");
  const CliResult text = RunCli(fx.folder(), {"--home", fx.folder(), "status"});
  EXPECT_NE(text.out.find("NOT ENCRYPTED, Legacy_Auth"), std::string::npos) << text.out;

  cycle = RunCli(fx.folder(), {"--home", fx.folder(), "cycle"});
  EXPECT_EQ(cycle.status, 0) << cycle.out << cycle.err;
  EXPECT_EQ(Occurrences(cycle.out, "AUTENTICAÇÃO LEGADA"), 1u) << cycle.out;
  EXPECT_NE(cycle.out.find("EM USO NOS BANCOS: OLD;"), std::string::npos) << cycle.out;
  EXPECT_EQ(test::QueryScalar(old, "SELECT COUNT(*) FROM T"), "1");
}

// Everything a password could leak through, with a password full of quotes, blanks and shell
// characters: a store registered with it (wrong, so its refusal runs every error path) and,
// after, the replicator database's own settings with it.
TEST(PrivateLinks, PasswordShowsNowhere) {
  const std::string secret = "S3nh@ 'x\"y\\z; $(id) `ls` |&<>%*?é#=";
  const std::string encoded = CodificarValor(secret);
  std::unique_ptr<test::SmtpReceiver> smtp = std::make_unique<test::SmtpReceiver>();
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2, false, true});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, VALOR INTEGER)", "T", {"ID"});
  test::RunSql(fx.node(1), "ALTER TABLE T ADD CONSTRAINT CK_VALOR CHECK (VALOR < 10)");
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1, 500)");  // refused by B: an error mail
  fx.RegisterRow({"C", 3, 3}, fx.folder() + "/node1.fdb", fx.replicator().Port, "", secret);
  const std::map<std::string, std::string> mail = {{"MAILTO", "suporte@example.com"},
                                                   {"SMTPHOST", "127.0.0.1"},
                                                   {"SMTPPORT", std::to_string(smtp->port())}};
  WriteSettings(fx, {}, mail);
  // The set-up's own statements (the register row above) are no business of the program's.
  FlushLog();
  fs::remove_all(fx.folder() + "/LOG");

  std::string seen;
  const auto run_all = [&] {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"cycle"},
                                                 {"status"},
                                                 {"status", "--json"},
                                                 {"verify"},
                                                 {"verify", "--json"},
                                                 {"metrics"}}) {
      std::vector<std::string> full = {"--home", fx.folder()};
      full.insert(full.end(), args.begin(), args.end());
      const CliResult r = RunCli(fx.folder(), full);
      seen += r.out + r.err;
    }
    CliProcess run(fx.folder(), {"--home", fx.folder(), "run"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (run.StdOut().find(std::string(66, '-')) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.Signal(SIGTERM);
    run.Wait();
    seen += run.StdOut() + run.StdErr();
  };
  run_all();
  EXPECT_NE(seen.find("BANCO C ESTÁ FORA DA REDE"), std::string::npos) << seen;
  const std::vector<nlohmann::json> mails = smtp->Messages(1);
  ASSERT_FALSE(mails.empty()) << seen;
  for (const nlohmann::json& m : mails) seen += m.dump();

  // Then the replicator database's own password.
  IniFile ini = IniFile::Load(fx.folder() + "/Replicador.Ini");
  ini.WriteString("CONFIGURACAO", "PASSWORD", encoded);
  ini.Save(fx.folder() + "/Replicador.Ini");
  run_all();

  for (const fs::directory_entry& entry : fs::directory_iterator(fx.folder() + "/LOG"))
    seen += test::ReadFile(entry.path().string());
  seen += test::ReadFile(fx.folder() + "/LAST_CYCLE.ini");
  EXPECT_NE(seen.find("MOTIVO: "), std::string::npos);
  for (const std::string& leak : {secret, encoded, std::string("$(id) `ls`")})
    EXPECT_EQ(seen.find(leak), std::string::npos)
        << "found " << leak
        << " in: " << seen.substr(seen.find(leak) - std::min<size_t>(seen.find(leak), 300), 600);
}

}  // namespace
}  // namespace replicador
