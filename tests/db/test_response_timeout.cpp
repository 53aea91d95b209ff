/*
 * Freezes the link to a Firebird database through a proxy and checks that a waiting call is
 * dropped once the connection's ResponseTimeout has passed. Each test sets the limit in tips_
 * before it builds a connection, attaches while the link is open and only then stalls the proxy.
 * The tests also cover recovery after a drop, several connections waiting at once, the wait that
 * the watchdog shows to other threads, and a limit of zero. Upper time bounds leave a few seconds
 * of slack for slow machines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/program_folder.h"
#include "model/model_conexao.h"
#include "model/model_log.h"
#include "model/model_query.h"
#include "proxied_node.h"

namespace replicador {
namespace {

using Clock = std::chrono::steady_clock;

class ResponseTimeoutTest : public test::ProxiedNodeTest {
 protected:
  void SetUp() override {
    ProxiedNodeTest::SetUp();
    test::RunSql(tips_, "create table T (ID integer not null primary key, TEXTO varchar(200))");
    // 5000 rows of 200 characters make about 1 MB of text, so a result read in small blocks is
    // still largely on the server when the link freezes.
    test::RunSql(tips_,
                 "execute block as declare i integer = 0; begin while (i < 5000) do begin "
                 "insert into T values (:i, lpad('', 200, 'x')); i = i + 1; end end");
  }
};

TEST_F(ResponseTimeoutTest, PeerFrozenMidTransferIsDroppedWithinTheLimit) {
  tips_.ResponseTimeout = 2;
  TModelConexao connection(tips_);
  auto& query = dynamic_cast<TModelQuery&>(connection.Query(0));
  // With blocks of ten rows, the loop below soon needs the link again; a result already held in
  // full by the client would reach its end despite the stall.
  query.SetFetchBlock(10);
  query.OpenSQL("select ID, TEXTO from T order by ID");
  // The first rows must have arrived, so that the freeze falls in the middle of the transfer and
  // not at its start.
  ASSERT_FALSE(query.Eof());

  proxy_->Stall(true);
  const auto start = Clock::now();
  try {
    while (!query.Eof()) query.Next();
    // Reached only when the loop ends without an exception.
    FAIL() << "the whole result arrived through a frozen link";
  } catch (const DbError& e) {
    EXPECT_EQ(e.kind(), DbErrorKind::ConnectionLost);
    EXPECT_NE(std::string(e.what()).find("não respondeu em 2 segundos"), std::string::npos)
        << e.what();
  }
  const auto waited = Clock::now() - start;
  // The clock starts at the stall, before the call that ends up waiting, so a correct drop cannot
  // come in under 2 seconds. The upper bound allows 3 more.
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_FALSE(connection.ConnectionStatus());

  // A later statement opens a new attachment once the peer answers again.
  proxy_->Stall(false);
  EXPECT_EQ(connection.Query(1).OpenSQL("select count(*) from T").Field(0).AsString(), "5000");
  EXPECT_TRUE(connection.ConnectionStatus());
}

// Attaches made by several threads at once each watch their own socket: every one of them is
// dropped when the link freezes, however their connects interleaved.
TEST_F(ResponseTimeoutTest, AttachesOfSeveralThreadsAtOnceEachWatchTheirOwnSocket) {
  tips_.ResponseTimeout = 2;
  constexpr int kThreads = 4;
  // The vector has its full size from the start and each thread fills only its own element, so the
  // threads need no lock.
  std::vector<std::unique_ptr<TModelConexao>> connections(kThreads);
  {
    std::vector<std::thread> attaching;
    for (auto& connection : connections)
      attaching.emplace_back([&] { connection = std::make_unique<TModelConexao>(tips_); });
    for (std::thread& t : attaching) t.join();
  }
  // Proves that every connection works before the freeze, so that a later failure comes from the
  // stall.
  for (auto& connection : connections)
    ASSERT_EQ(connection->Query(0).OpenSQL("select count(*) from T").Field(0).AsString(), "5000");

  proxy_->Stall(true);
  std::vector<std::future<DbErrorKind>> waits;
  for (auto& connection : connections)
    waits.push_back(std::async(std::launch::async, [&connection] {
      try {
        connection->Query(1).OpenSQL("select count(*) from T where ID > 0");
        // Other stands for a call that returned normally, which makes the final comparison with
        // ConnectionLost fail.
        return DbErrorKind::Other;
      } catch (const DbError& e) {
        return e.kind();
      }
    }));
  // One deadline is shared by all four calls: they wait side by side, so 8 seconds is ample for a
  // limit of 2.
  const auto deadline = Clock::now() + std::chrono::seconds(8);
  bool all_dropped = true;
  // The wait stands to the left of &&, so it is carried out for each call even after an earlier
  // one was late.
  for (auto& wait : waits)
    all_dropped = wait.wait_until(deadline) == std::future_status::ready && all_dropped;
  proxy_->Stall(false);  // lets a call that no watch covered finish, so the test ends
  EXPECT_TRUE(all_dropped) << "a call through the frozen link was not dropped in time";
  // get() blocks until its call has ended, so it has to come after the stall is lifted.
  for (auto& wait : waits) EXPECT_EQ(wait.get(), DbErrorKind::ConnectionLost);
}

// The front end reads which database a call waits for and since when, while it waits.
TEST_F(ResponseTimeoutTest, TheLongestWaitNamesTheSilentDatabase) {
  tips_.ResponseTimeout = 3;
  TModelConexao connection(tips_);
  ASSERT_TRUE(connection.ConnectionStatus());
  // No call is under way on an idle connection, so there is no wait to report.
  EXPECT_FALSE(FbWatchdog::Get().LongestWait());
  proxy_->Stall(true);
  auto call = std::async(std::launch::async, [&connection] {
    EXPECT_THROW(connection.Query(0).OpenSQL("select count(*) from T"), DbError);
  });
  std::optional<FbWait> seen;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  // Sampling stops after 2 seconds, before the limit of 3 drops the call. The last sample kept is
  // therefore close to 2 seconds old, and the check for 1500 ms leaves room for a late start.
  while (Clock::now() < deadline) {
    if (auto wait = FbWatchdog::Get().LongestWait(); wait) seen = wait;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, FbConnection::ConnectionString(tips_));
  EXPECT_GE(seen->waited, std::chrono::milliseconds(1500));
  EXPECT_EQ(seen->limit_seconds, 3);
  // The call must run into its limit before the stall is lifted; otherwise the query would succeed
  // and the expected exception would not come.
  call.get();
  proxy_->Stall(false);
  // The entry has to disappear with the call, or the front end would go on showing a wait that is
  // over.
  EXPECT_FALSE(FbWatchdog::Get().LongestWait());
}

TEST_F(ResponseTimeoutTest, TheRecordsTimeOutAppliesAndZeroMeansNoLimit) {
  {
    tips_.ResponseTimeout = 1;
    TModelConexao connection(tips_);
    proxy_->Stall(true);
    const auto start = Clock::now();
    EXPECT_THROW(connection.Query(0).OpenSQL("select count(*) from T"), DbError);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
    proxy_->Stall(false);
  }
  {
    // No limit: a statement waits out a stall that outlasts the default.
    tips_.ResponseTimeout = 0;
    TModelConexao connection(tips_);
    proxy_->Stall(true);
    // The query below blocks this thread, so another one has to lift the stall, here after 2.5
    // seconds.
    std::thread wake([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2500));
      proxy_->Stall(false);
    });
    // EXPECT lets the test go on to join() after a mismatch; leaving the block with the thread
    // still joinable would terminate the program.
    EXPECT_EQ(connection.Query(0).OpenSQL("select count(*) from T").Field(0).AsString(), "5000");
    wake.join();
  }
}

}  // namespace
}  // namespace replicador
