// Every wait on a database ends within its bound, whatever point of the conversation the link
// dies at: the attach and its handshake, the ping of a kept attachment and the detach by the
// connect time-out; and a structure action goes on past a database it cannot reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "model/firebird/fb_attachment_pool.h"
#include "net_peers.h"
#include "proxied_node.h"
#include "structure_test_support.h"
#include "tcp_proxy.h"

namespace replicador {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class BoundedWaitsTest : public test::ProxiedNodeTest {
 protected:
  void SetUp() override {
    ProxiedNodeTest::SetUp();
    tips_.ConnectTimeout = 2;
    tips_.ResponseTimeout = 600;  // far beyond the test's time: only the connect bound may act
  }
};

// The handshake (protocol, authentication, encryption, attach) takes a few answers, as many as
// the link's settings ask (four with SRP and encryption); the link dies after each of them in
// turn. After the last the attach is done and the first statement waits, under the response
// time-out.
TEST_F(BoundedWaitsTest, ALinkThatDiesAfterEachAnswerOfTheAttachHoldsNoCallPastItsBound) {
  tips_.ResponseTimeout = 3;
  long long handshake = proxy_->round_trips();
  {
    TModelConexao probe(tips_);
    ASSERT_TRUE(probe.ConnectionStatus());
    handshake = proxy_->round_trips() - handshake;
  }
  ASSERT_GE(handshake, 3);
  for (int answers = 1; answers <= handshake; ++answers) {
    SCOPED_TRACE(std::to_string(answers) + " answer(s)");
    proxy_->SilentAfter(answers);
    const auto start = Clock::now();
    TModelConexao entry(tips_);
    if (answers < handshake) {
      EXPECT_FALSE(entry.ConnectionStatus());
      EXPECT_LT(Clock::now() - start, 4s);
      EXPECT_EQ(entry.MotivoDaFalha().rfind("sem resposta do servidor em 2 s (", 0), 0u)
          << entry.MotivoDaFalha();
      continue;
    }
    ASSERT_TRUE(entry.ConnectionStatus());
    try {
      entry.Query(0).OpenSQL("select 1 from rdb$database");
      ADD_FAILURE() << "a statement was answered through a dead link";
    } catch (const DbError& e) {
      EXPECT_NE(std::string(e.what()).find("não respondeu em 3 segundos"), std::string::npos)
          << e.what();
    }
    EXPECT_LT(Clock::now() - start, 5s);
    // The entry says why it was lost.
    EXPECT_NE(entry.MotivoDaFalha().find("não respondeu em 3 segundos; a conexão foi encerrada"),
              std::string::npos)
        << entry.MotivoDaFalha();
  }
  // The same link, once it relays everything, attaches.
  proxy_->SilentAfter(-1);
  EXPECT_TRUE(TModelConexao(tips_).ConnectionStatus());
}

TEST_F(BoundedWaitsTest, KeptAttachmentsPingAndDetachAreBoundedByTheConnectTimeout) {
  {
    const FbKeepAttachments keep;
    { ASSERT_TRUE(TModelConexao(tips_).ConnectionStatus()); }  // parked on close
    proxy_->Stall(true);
    // The ping of the kept attachment, then a new attach, each waits one connect time-out.
    const auto start = Clock::now();
    const TModelConexao entry(tips_);
    EXPECT_FALSE(entry.ConnectionStatus());
    EXPECT_LT(Clock::now() - start, 6s);
    proxy_->Stall(false);
  }
  auto entry = std::make_unique<TModelConexao>(tips_);
  ASSERT_TRUE(entry->ConnectionStatus());
  proxy_->Stall(true);
  const auto start = Clock::now();
  entry.reset();  // detaches
  EXPECT_LT(Clock::now() - start, 4s);
}

// Structure actions with one registered database unreachable: every other database is done,
// the unreachable one gets one line with its reason and the action fails; run again once it
// is back, the action completes it.
class StructurePastADarkDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    fx_.Controller()->createReplicationBank("");
    for (const char* name : {"A", "B", "C"}) {
      const TTipsConexao node = fx_.AddNode(static_cast<int>(nodes_.size()) + 1, name, true, true);
      test::RunSql(node, "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))");
      nodes_.push_back(node);
    }
  }
  void Dark(bool on) {
    test::RunSql(fx_.replicator, "UPDATE BANCOS SET PORT = " +
                                     (on ? std::to_string(test::ClosedPort()) : nodes_[2].Port) +
                                     " WHERE ID = 3");
  }
  std::vector<std::string> Triggers(size_t node) {
    return test::StructureFixture::Column(
        nodes_[node],
        "SELECT TRIM(RDB$TRIGGER_NAME) || IIF(RDB$TRIGGER_INACTIVE = 1, ' OFF', '') "
        "FROM RDB$TRIGGERS "
        "WHERE RDB$TRIGGER_NAME STARTING WITH 'RPL_' ORDER BY 1");
  }
  // Runs the action on a fresh controller; its ERROR lines, and whether it failed.
  std::vector<std::string> Run(const std::function<void(TControllerMetadata&)>& action,
                               bool& failed) {
    fx_.lines.clear();
    auto controller = fx_.Controller();
    action(*controller);
    failed = controller->Outcome().Failed();
    std::vector<std::string> errors;
    for (const std::string& line : fx_.lines)
      if (line.rfind("ERROR: ", 0) == 0) errors.push_back(line);
    return errors;
  }

  test::StructureFixture fx_;
  std::vector<TTipsConexao> nodes_;
};

TEST_F(StructurePastADarkDatabase, EveryOtherDatabaseIsDoneAndTheDarkOneLaterCompleted) {
  const std::string app = test::StructureFixture::kApplication;
  const std::vector<std::string> capture = {"RPL_0_T_REG"};
  const std::vector<std::string> off = {"RPL_0_T_REG OFF"};
  const std::vector<std::string> branch = {"RPL_0_T_REG", "RPL_FTR_0_T_ID"};
  struct Case {
    const char* what;
    std::function<void(TControllerMetadata&)> action;
    std::vector<std::string> triggers;  // what the reachable databases then hold
  };
  const Case cases[] = {
      {"create-structure", [&](auto& c) { c.createReplicationStructure(app, ""); }, capture},
      {"disable-structure", [&](auto& c) { c.disableReplicationStructure(app, ""); }, off},
      {"enable-structure", [&](auto& c) { c.enableReplicationStructure(app, ""); }, capture},
      {"create-multibranch", [&](auto& c) { c.createMultiBranchStructure(app, "", 100); }, branch},
      {"remove-structure", [](auto& c) { c.removeReplicationStructure(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dark(true);
    bool failed = false;
    const std::vector<std::string> errors = Run(c.action, failed);
    EXPECT_TRUE(failed);
    ASSERT_EQ(errors.size(), 1u) << testing::PrintToString(fx_.lines);
    EXPECT_EQ(errors[0].rfind("ERROR: BANCO C ESTÁ FORA DA REDE | MOTIVO: conexão recusada", 0), 0u)
        << errors[0];
    EXPECT_EQ(Triggers(0), c.triggers);
    EXPECT_EQ(Triggers(1), c.triggers);
    Dark(false);
    const std::vector<std::string> before = Triggers(0);
    Run(c.action, failed);
    EXPECT_EQ(Triggers(2), c.triggers);
    EXPECT_EQ(Triggers(0), before);
  }
}

}  // namespace
}  // namespace replicador
