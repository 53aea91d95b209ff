/*
 * Checks how the hosts in BANCOS are refreshed from a master server, from the pieces of a request
 * up to a whole pass. The first tests cover the token, the URL and the settings, with neither
 * network nor database. The fixture's tests then create a database, fill BANCOS, point config_ at
 * loopback peers and run Refresh(). They compare the lines reported, the failure sentence, the
 * requests the peers saw and the HOST left in each row.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>

#include "common/ini_file.h"
#include "common/program_folder.h"
#include "common/settings_codec.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "net/acessos_entidades.h"
#include "net/gerar_token.h"
#include "net/master_server.h"
#include "net_peers.h"
#include "test_server.h"

namespace replicador {
namespace {

const std::string kFixo = "Dezenove-caracteres";  // the fixed text shared with the master

// The IP is pasted into the JSON unescaped, so it must hold no double quote or backslash.
std::string Conectado(const std::string& ip) {
  return R"({"result":[{"IP":")" + ip + R"(","STATUS":"Conectado"}]})";
}

// Local time, not UTC. The C fields count years from 1900 and months from 0, so March 2024 comes
// as 124 and 2 and leaves as 2024 and 3.
TMomento Momento(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     local.tm_sec};
}

TEST(MasterServerToken, SpreadsTheMomentAroundTheDigest) {
  EXPECT_EQ(GerarMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(GerarMD5("abc"), "900150983CD24FB0D6963F7D28E17F72");

  // The digest is taken over "0", the trimmed user name, the moment as 20240305140709, "000" and
  // the fixed text.
  const std::string d = GerarMD5("0TARVOMIWEBEXT20240305140709000" + kFixo);
  const std::string token = GerarToken("  TARVOMIWEBEXT ", {2024, 3, 5, 14, 7, 9}, kFixo);
  // The 32 digits of the digest plus 15 inserted ones. The moment goes in as two-digit hexadecimal
  // in the order month 03, year 24 as 18, minute 07, day 05, second 09, hour 14 as 0E, followed by
  // "000". The values all differ, so two swapped fields would show.
  ASSERT_EQ(token.size(), 47u);
  EXPECT_EQ(token, d.substr(0, 6) + "03" + d.substr(6, 2) + "18" + "07" + d.substr(8, 3) + "05" +
                       d.substr(11, 1) + "09" + d.substr(12, 5) + "0E" + d.substr(17, 5) + "000" +
                       d.substr(22));
}

TEST(MasterServerUrl, CarriesTheEncodedEntityCode) {
  // The code travels as Base64 in the last path segment: "123" becomes "MTIz".
  EXPECT_EQ(UrlConsultaIPServidor("master.example", 8081, "123"),
            "http://master.example:8081/datasnap/rest/TTarvomiServer/ConsultaIPServidor/MTIz");
  // An empty code leaves the segment empty but keeps the slash before it; the 20 characters
  // compared are "/ConsultaIPServidor/".
  const std::string empty = UrlConsultaIPServidor("master.example", 8081, "");
  EXPECT_EQ(empty.substr(empty.size() - 20), "/ConsultaIPServidor/");
}

TEST(MasterServerSettings, ComeFromTheSettingsFileEncoded) {
  IniFile ini;
  // Without any setting there is no server, yet the port already has its default.
  EXPECT_FALSE(LerServidorMaster(ini).Configurado());
  EXPECT_EQ(LerServidorMaster(ini).Porta, 8081);
  ini.WriteString("CONFIGURACAO", "MASTERSERVER1", CodificarValor("m1.example"));
  ini.WriteString("CONFIGURACAO", "MASTERSERVER2", CodificarValor("10.0.0.2"));
  // The port is stored as plain text, while the servers and the fixed text are encoded.
  ini.WriteString("CONFIGURACAO", "MASTERPORT", "9090");
  ini.WriteString("CONFIGURACAO", "MASTERTOKEN", CodificarValor(kFixo));
  const auto config = LerServidorMaster(ini);
  EXPECT_TRUE(config.Configurado());
  EXPECT_EQ(config.Servidor1, "m1.example");
  EXPECT_EQ(config.Servidor2, "10.0.0.2");
  EXPECT_EQ(config.Porta, 9090);
  EXPECT_EQ(config.TextoFixo, kFixo);
}

// BANCOS on the real server; the master servers are loopback HTTP peers on one port, the
// first on 127.0.0.2 and the second on 127.0.0.1.
class MasterServerRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(folder_.path());
    tips_ = test::ServerTips(folder_.File("replicador.fdb"));
    test::CreateDatabase(tips_);
    test::RunSql(tips_,
                 "CREATE TABLE BANCOS (ID INTEGER NOT NULL PRIMARY KEY, DESCRICAO VARCHAR(60), "
                 "HOST VARCHAR(60), COD_SERVIDOR_ENTIDADE INTEGER)");
    // The configuration has a single Porta for both servers, so only the address tells them apart.
    // A test sets Porta from its peer, whose port is known only once it listens.
    config_.Servidor1 = "127.0.0.2";
    config_.Servidor2 = "127.0.0.1";
    config_.TextoFixo = kFixo;
  }
  void TearDown() override { FlushLog(); }

  // Every row starts with HOST 'typed', so a row the pass left alone can be recognised. An empty
  // code is stored as NULL.
  void AddRow(int id, const std::string& code) {
    test::RunSql(tips_, "INSERT INTO BANCOS (ID, DESCRICAO, HOST, COD_SERVIDOR_ENTIDADE) VALUES (" +
                            std::to_string(id) + ", 'B" + std::to_string(id) + "', 'typed', " +
                            (code.empty() ? "NULL" : code) + ")");
  }
  std::string Host(int id) {
    return test::QueryScalar(tips_, "SELECT HOST FROM BANCOS WHERE ID = " + std::to_string(id));
  }
  // Runs one refresh pass and returns its lines; the failure sentence goes to falha_.
  std::vector<std::string> Refresh(bool expected_result = true) {
    TModelConexao replicador(tips_);
    std::vector<std::string> lines;
    // A test may run several passes; without this the sentence of an earlier one would remain in
    // front.
    falha_.clear();
    EXPECT_EQ(AtualizarAcessosEntidades(
                  replicador, config_, [&lines](const std::string& l) { lines.push_back(l); },
                  [this](const std::string& f) { falha_ += f; }),
              expected_result);
    return lines;
  }

  test::TempFolder folder_;
  TTipsConexao tips_;
  TServidorMaster config_;
  std::string falha_;
};

TEST_F(MasterServerRefreshTest, AnswersRewriteHostAndReportInOrder) {
  AddRow(1, "123");  // connected: HOST rewritten exactly as received
  AddRow(2, "");     // no code: the path ends with "/"
  AddRow(3, "7");    // another status: left as typed, no line
  AddRow(4, "8");    // not JSON
  AddRow(5, "9");    // an IP too long for the column: the write is refused
  // The outer spaces show that nothing is trimmed, and the single quotes would break a statement
  // that pasted the value into its SQL.
  const std::string quoted_ip = " 10.1.2.3:3050 'x' ";
  test::HttpPeer master(
      "127.0.0.1", 0,
      {{"MTIz", {200, Conectado(quoted_ip)}},
       {"", {200, Conectado("192.168.0.20")}},
       {"Nw==", {200, R"({"result":[{"IP":"1.1.1.1","STATUS":"Desconectado"}]})"}},
       {"OA==", {200, "<html>not json</html>"}},
       {"OQ==", {200, Conectado(std::string(61, '9'))}}});
  config_.Servidor1 = "127.0.0.1";
  config_.Porta = master.port();
  // The token depends on the second it was made in, which the test cannot know; these two readings
  // enclose it.
  const std::time_t before = std::time(nullptr);
  const auto lines = Refresh();
  const std::time_t after = std::time(nullptr);

  const std::string conectado = kLinhaConectado;
  // Each of the five answered rows gives the line with its code, whatever the status. Only the
  // unreadable answer (8) and the refused write (9) add the error line, and the pass goes on after
  // the first of these.
  EXPECT_EQ(lines, (std::vector<std::string>{conectado + "123", conectado, conectado + "7",
                                             conectado + "8", kLinhaErroAtualizacao,
                                             conectado + "9", kLinhaErroAtualizacao}));
  EXPECT_EQ(Host(1), quoted_ip);
  EXPECT_EQ(Host(2), "192.168.0.20");
  EXPECT_EQ(Host(3), "typed");
  EXPECT_EQ(Host(4), "typed");
  EXPECT_EQ(Host(5), "typed");

  const auto requests = master.Requests();
  ASSERT_EQ(requests.size(), 5u);  // one request per row: no challenge round trip
  EXPECT_EQ(requests[0].path, "/datasnap/rest/TTarvomiServer/ConsultaIPServidor/MTIz");
  EXPECT_EQ(requests[1].path, "/datasnap/rest/TTarvomiServer/ConsultaIPServidor/");
  for (const auto& request : requests) {
    ASSERT_EQ(request.authorization.rfind("Basic ", 0), 0u) << request.authorization;
    // The Basic credentials are Base64 of "user:token", which DecodificarValor undoes.
    const std::string credentials = DecodificarValor(request.authorization.substr(6));
    const std::string prefix = std::string(kUsuarioServidorMaster) + ":";
    ASSERT_EQ(credentials.rfind(prefix, 0), 0u) << credentials;
    const std::string token = credentials.substr(prefix.size());
    bool matches = false;
    // Tries each second from before to after; one of them must give the token received.
    for (std::time_t t = before; t <= after; ++t)
      matches = matches || token == GerarToken(kUsuarioServidorMaster, Momento(t), kFixo);
    EXPECT_TRUE(matches) << token;
  }
}

TEST_F(MasterServerRefreshTest, FailingFirstServerSendsEachRowToTheSecond) {
  AddRow(1, "1");
  AddRow(2, "2");
  test::HttpPeer second(
      "127.0.0.1", 0, {{"MQ==", {200, Conectado("host-1")}}, {"Mg==", {200, Conectado("host-2")}}});
  config_.Porta = second.port();
  struct Case {
    const char* what;
    int first_status;  // 0: nothing listens on the first server
  };
  for (const Case c : {Case{"connection refused", 0}, Case{"login refused", 401}}) {
    // Lives for one case only, so its address is free again once the case ends.
    std::unique_ptr<test::HttpPeer> first;
    if (c.first_status != 0)
      first = std::make_unique<test::HttpPeer>(
          "127.0.0.2", second.port(),
          std::map<std::string, test::HttpPeer::Answer>{{"*", {c.first_status, ""}}});
    // The second peer serves both cases and its requests add up, so each case counts from here.
    const size_t asked_before = second.Requests().size();
    const auto lines = Refresh();
    const std::string outro = kLinhaOutroServidor;
    const std::string conectado = kLinhaConectado;
    // The line about the other server comes before each row: the first server is tried anew for
    // every row, even after failing for the one before.
    EXPECT_EQ(lines, (std::vector<std::string>{outro, conectado + "1", outro, conectado + "2"}))
        << c.what;
    EXPECT_EQ(second.Requests().size() - asked_before, 2u) << c.what;
    if (first) {
      // One request for each row: a 401 is not asked again at the same server.
      EXPECT_EQ(first->Requests().size(), 2u) << c.what;
    }
    EXPECT_EQ(Host(1), "host-1") << c.what;
    EXPECT_EQ(Host(2), "host-2") << c.what;
  }
}

TEST_F(MasterServerRefreshTest, BothServersFailingEndsThePass) {
  AddRow(1, "1");
  AddRow(2, "2");
  // The second server answers with an empty body: it counts as no answer.
  test::HttpPeer second("127.0.0.1", 0, {{"*", {200, ""}}});
  config_.Porta = second.port();
  const auto lines = Refresh(false);
  // The line with the code is there although the body was empty: it comes before the content is
  // judged. Row 2 leaves no line, as the pass ended at row 1.
  EXPECT_EQ(lines,
            (std::vector<std::string>{kLinhaOutroServidor, std::string(kLinhaConectado) + "1"}));
  EXPECT_EQ(second.Requests().size(), 1u);  // the second row is never asked about
  EXPECT_EQ(Host(1), "typed");
  EXPECT_EQ(Host(2), "typed");
  const std::string port = std::to_string(second.port());
  // A search from the end limited to position 0 tests for a prefix. The text after "(" is left
  // open, while the second server's reason is looked for separately below.
  EXPECT_EQ(falha_.rfind("Não foi possível atualizar os hosts pelo servidor master: 127.0.0.2:" +
                             port + " recusou a conexão (",
                         0),
            0u)
      << falha_;
  EXPECT_NE(falha_.find("; 127.0.0.1:" + port +
                        " respondeu sem conteúdo; os hosts registrados em "
                        "BANCOS foram mantidos."),
            std::string::npos)
      << falha_;
}

// A master that accepts the connection and never answers holds the pass for its own time-out
// only, and the sentence names it.
TEST_F(MasterServerRefreshTest, SilentMasterEndsThePassWithinItsTime) {
  AddRow(1, "1");
  const test::SilentPeer master;
  config_.Servidor1 = "127.0.0.1";
  // With no second server there is only one time-out to wait for.
  config_.Servidor2.clear();
  config_.Porta = master.port();
  config_.PrazoMs = 1000;
  const auto start = std::chrono::steady_clock::now();
  const auto lines = Refresh(false);
  const auto took = std::chrono::steady_clock::now() - start;
  // The time-out is 1 s; the rest is leeway for a slow machine.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The line about another server appears even though none is configured.
  EXPECT_EQ(lines, std::vector<std::string>{kLinhaOutroServidor});
  EXPECT_EQ(falha_.rfind("Não foi possível atualizar os hosts pelo servidor master: 127.0.0.1:" +
                             std::to_string(config_.Porta) + " não respondeu em 1 s (",
                         0),
            0u)
      << falha_;
  EXPECT_EQ(Host(1), "typed");
}

TEST_F(MasterServerRefreshTest, NoServerConfiguredMakesNoRequest) {
  AddRow(1, "1");
  config_.Servidor1.clear();
  config_.Servidor2.clear();
  // Having no server is not a failure: the pass returns true, as Refresh() expects by default, and
  // reports nothing.
  EXPECT_TRUE(Refresh().empty());
  EXPECT_EQ(Host(1), "typed");
}

}  // namespace
}  // namespace replicador
