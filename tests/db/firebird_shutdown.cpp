// Shuts the Firebird client down once every test of the process has run.
//
// The embedded engine some tests attach through keeps a database's cache writer and garbage
// collector running after the last detach and lets them end on their own. Left to process exit,
// those threads may be ending just as LeakSanitizer stops the world for its leak check, and its
// tracer then crashes on a half-gone thread. Shutting the client down joins them first.
#include <gtest/gtest.h>

#include "model/firebird/fb_client.h"

namespace {

class FirebirdShutdown : public ::testing::Environment {
 public:
  void TearDown() override {
    using namespace replicador;
    FbClient& client = FbClient::Get("");
    FbStatus status(client);
    try {
      client.provider()->shutdown(&status, 0, fb_shutrsn_app_stopped);
    } catch (const Firebird::FbException& e) {
      ADD_FAILURE() << "Firebird client shutdown: " << client.Format(e.getStatus());
    }
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new FirebirdShutdown);

}  // namespace
