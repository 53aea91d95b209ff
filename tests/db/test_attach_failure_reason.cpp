// What the operator reads after a "FORA DA REDE" line: why the attach failed, in Portuguese,
// followed by the client's own message.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/program_folder.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/motivo_falha_conexao.h"
#include "net_peers.h"
#include "tcp_proxy.h"
#include "test_server.h"

namespace replicador {
namespace {

class AttachFailureReasonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(folder_.path());
    tips_ = test::ServerTips(folder_.File("node.fdb"), 1, "NODE");
    test::CreateDatabase(tips_);
  }
  void TearDown() override { FlushLog(); }

  // The reason an entry keeps when its attach fails.
  static std::string Reason(const TTipsConexao& tips) {
    const TModelConexao entry(tips);
    EXPECT_FALSE(entry.ConnectionStatus());
    return entry.MotivoDaFalha();
  }

  test::TempFolder folder_;
  TTipsConexao tips_;
};

TEST_F(AttachFailureReasonTest, EachCauseHasItsOwnPhraseBeforeTheClientsMessage) {
  struct Case {
    const char* what;
    TTipsConexao tips;
    std::string phrase;
  };
  TTipsConexao refused = tips_;
  refused.Port = std::to_string(test::ClosedPort());
  TTipsConexao password = tips_;
  password.Password = "errada";
  TTipsConexao missing = tips_;
  missing.Database = folder_.File("nao-existe.fdb");
  // A server that takes the connection and then says nothing: the connect time-out ends it.
  const test::TestServer& server = test::TestServer::Get();
  test::TcpProxy proxy(server.host, std::stoi(server.port));
  proxy.Stall(true);
  TTipsConexao silent = tips_;
  silent.Port = std::to_string(proxy.port());
  silent.ConnectTimeout = 2;
  for (const Case& c : {Case{"refused", refused, "conexão recusada: nada atende nessa porta ("},
                        Case{"password", password, "usuário ou senha recusados pelo servidor ("},
                        Case{"missing", missing,
                             "arquivo do banco não encontrado no servidor ou sem permissão de "
                             "acesso ("},
                        Case{"silent", silent, "sem resposta do servidor em 2 s ("}}) {
    const std::string reason = Reason(c.tips);
    EXPECT_EQ(reason.rfind(c.phrase, 0), 0u) << c.what << ": " << reason;
    EXPECT_EQ(reason.back(), ')') << c.what;
    EXPECT_EQ(LinhaDoMotivo(reason), "MOTIVO: " + reason);
  }
  const TModelConexao reached(tips_);
  EXPECT_TRUE(reached.MotivoDaFalha().empty());
  // An entry that attached and was lost later has no attach error to show.
  EXPECT_EQ(LinhaDoMotivo(""), "MOTIVO: a conexão caiu durante o ciclo");
}

}  // namespace
}  // namespace replicador
