#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "common/program_folder.h"
#include "model/model_log.h"
#include "tcp_proxy.h"
#include "test_server.h"

namespace replicador::test {

// A test on one node database of its own, reached through a TCP proxy that the test can stall,
// cut or silence; the program folder is the test's folder.
class ProxiedNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolder(folder_.path());
    tips_ = ServerTips(folder_.File("node.fdb"), 1, "NODE");
    CreateDatabase(tips_);
    const TestServer& server = TestServer::Get();
    proxy_ = std::make_unique<TcpProxy>(server.host, std::stoi(server.port));
    tips_.Port = std::to_string(proxy_->port());
  }
  void TearDown() override { FlushLog(); }

  TempFolder folder_;
  TTipsConexao tips_;
  std::unique_ptr<TcpProxy> proxy_;
};

}  // namespace replicador::test
