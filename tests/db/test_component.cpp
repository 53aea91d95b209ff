/*
 * Drives the replicator component the way a host program does: configure it, start an action, then
 * follow it through the future it returns and the lines it logs. Actions run on worker threads, so
 * the tests hold a worker inside its Log callback with Gate and collect its lines with Recorder,
 * both usable from several threads. A held worker has to be let go with Open before its future can
 * become ready. The tests also watch what an action leaves outside the process: the run lock file,
 * the recorded last cycle and the database attachments.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "common/error.h"
#include "common/program_folder.h"
#include "component/fdorvane_replicator.h"
#include "component/last_cycle.h"
#include "controller/controller_thread_safe.h"
#include "net_peers.h"
#include "replication_fixture.h"

namespace replicador {
namespace {

using namespace std::chrono_literals;
using test::ReplicationFixture;
namespace fs = std::filesystem;

// The line that closes a completed cycle's log, compared character for character.
const std::string kHyphens(66, '-');

// A gate that one worker's Log callback waits at, so a test can hold an action mid-way.
class Gate {
 public:
  // Opening is for good: open_ never returns to false, so later calls to Wait pass straight
  // through.
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a spurious wake-up and an Open that came before the Wait.
    changed_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Lines a component reported, with the thread each came from.
class Recorder {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    // Runs on the thread that reports the line, so the id stored is that of the caller.
    lines_.emplace_back(std::this_thread::get_id(), line);
    changed_.notify_all();
  }
  // True as soon as at least count lines are in, false if 30 seconds pass first. A false result
  // must stop the test, since what follows assumes the worker has got that far.
  bool WaitForLines(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return lines_.size() >= count; });
  }
  // Hands out a copy made under the lock, so a test can walk it while workers are still adding
  // lines.
  std::vector<std::pair<std::thread::id, std::string>> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::thread::id, std::string>> lines_;
};

size_t ThreadCount() {
  size_t n = 0;
  // Linux keeps one directory here per live thread of the process, the calling one included.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Must come before the first action. A test that wants another application name sets it after this
// call, which would otherwise overwrite it.
void Configure(TFDOrvaneReplicator& component, const TTipsConexao& replicator) {
  component.Host(replicator.Server);
  component.Port(replicator.Port);
  component.Path(replicator.Database);
  component.User(replicator.UserName);
  component.Password(replicator.Password);
  component.ApplicationName(ReplicationFixture::kApplicationName);
}

TEST(Component, ActionsReturnAtOnceAndRunOnTheirOwnWorker) {
  ReplicationFixture fx;
  TFDOrvaneReplicator component;
  Configure(component, fx.replicator());
  component.ApplicationName("Outro.exe");  // a process name no other attachment reports
  Gate gate;
  Recorder recorder;
  component.Log([&](const std::string& line) {
    // Recording comes before waiting; the other way round, WaitForLines would time out with the
    // gate shut.
    recorder.Add(line);
    gate.Wait();
  });

  const TAcao acao = component.ClearReplicateBank();
  ASSERT_TRUE(recorder.WaitForLines(1));
  // The caller is back while the worker still waits inside the callback, its attachment named
  // after the program folder and the application.
  EXPECT_EQ(acao.wait_for(0s), std::future_status::timeout);
  // The attachment can be counted dependably only while the gate holds the worker mid-action.
  EXPECT_EQ(test::QueryScalar(fx.replicator(),
                              "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$REMOTE_PROCESS = '" +
                                  fx.folder() + "/Outro.exe'"),
            "1");
  gate.Open();
  ASSERT_EQ(acao.wait_for(30s), std::future_status::ready);
  EXPECT_NO_THROW(acao.get());

  const auto lines = recorder.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].second, "CACHE DE REGISTROS DO REPLICADOR LIMPO COM SUCESSO");
  EXPECT_NE(lines[0].first, std::this_thread::get_id());
}

TEST(Component, TwoQuickCyclesGiveOneCycleAndOneSilentStop) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  test::RunSql(fx.node(0), "INSERT INTO T VALUES (1)");

  TFDOrvaneReplicator component;
  Configure(component, fx.replicator());
  Gate gate;
  Recorder recorder;
  component.Log([&](const std::string& line) {
    recorder.Add(line);
    gate.Wait();  // the first cycle holds the run lock here
  });

  const TAcao first = component.Replicate();
  // Without this wait either cycle could reach the run lock first, and the test could not tell
  // which one should stop.
  ASSERT_TRUE(recorder.WaitForLines(1));
  const TAcao second = component.Replicate();
  // The second action ends while the gate is still shut, which shows that it gives up at the lock
  // instead of queueing behind the first.
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_THROW(second.get(), EAbort);  // stopped at the run lock, silently
  EXPECT_EQ(recorder.Lines().size(), 1u);
  EXPECT_TRUE(fs::exists(TControllerThreadSafe::kFileName));

  gate.Open();
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  EXPECT_NO_THROW(first.get());
  const auto lines = recorder.Lines();
  EXPECT_EQ(lines.front().second, "INICIANDO CICLO DE REPLICAÇÃO");
  EXPECT_EQ(lines.back().second, kHyphens);
  // One thread id across the lines means that the second worker added nothing, even after the gate
  // opened.
  for (const auto& [thread, line] : lines) EXPECT_EQ(thread, lines.front().first) << line;
  EXPECT_FALSE(fs::exists(TControllerThreadSafe::kFileName));
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "1");
}

TEST(Component, FailedControllerConstructionLeavesNoThreadBehind) {
  ReplicationFixture fx;
  // Counted after the fixture is up, so threads it may have started are part of the baseline.
  const size_t before = ThreadCount();
  TFDOrvaneReplicator component;
  Configure(component, fx.replicator());
  component.VendorLib("/nonexistent/libfbclient.so");  // the controller cannot be built
  Recorder recorder;
  component.Log([&](const std::string& line) { recorder.Add(line); });

  // Both actions are started while the list is built, before the first wait, so two workers can
  // fail at the same time.
  for (const TAcao& acao : {component.Replicate(), component.ApplyMetadataBankReplicator()}) {
    ASSERT_EQ(acao.wait_for(30s), std::future_status::ready);
    EXPECT_THROW(acao.get(), Error);
  }
  EXPECT_TRUE(recorder.Lines().empty());
  // A future can be ready slightly before its thread has left the system's list, so the count is
  // polled for up to 5 seconds rather than read once.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (ThreadCount() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_LE(ThreadCount(), before);
}

TEST(Component, ApplyMetadataStartsItsWorkerFromTheUserInterfaceThread) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)", "T", {"ID"});
  TFDOrvaneReplicator component;
  Configure(component, fx.replicator());
  std::vector<std::function<void()>> queued;  // the user-interface thread's queue
  // The step is only stored. The test itself plays the user-interface thread and decides when it
  // runs.
  component.UiDispatcher([&](std::function<void()> step) { queued.push_back(std::move(step)); });

  const TAcao acao = component.ApplyMetadata();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(acao.wait_for(200ms), std::future_status::timeout);  // nothing runs before the UI
  // Running the step sets the work going, and the future handed out earlier is the one that
  // completes.
  queued.front()();
  ASSERT_EQ(acao.wait_for(60s), std::future_status::ready);
  EXPECT_NO_THROW(acao.get());
  EXPECT_TRUE(fs::exists(fx.folder() + "/TABLE_INSERT_ORDER.ini"));
}

// The result points into outcome.Failures: it is null when no failure has that kind, and it is
// valid only until outcome is assigned again or destroyed.
const TFailure* OfKind(const TActionOutcome& outcome, TFailureKind kind) {
  for (const TFailure& failure : outcome.Failures)
    if (failure.Kind == kind) return &failure;
  return nullptr;
}

// How a cycle ended comes back as a value and goes to LAST_CYCLE.ini as it is: each failure
// with its kind, the database error's kind and the very line the operator saw; an unreachable
// branch is noted but fails nothing; what stayed pending; a cycle that could not run is
// abandoned.
TEST(Component, CycleOutcomeCarriesItsFailuresByKindAndIsRecorded) {
  ReplicationFixture fx;
  fx.AddNode({"A", 1, 1});
  fx.AddNode({"B", 2, 2, false, true});
  fx.RegisterRow({"C", 3, 3}, fx.folder() + "/nowhere.fdb", std::to_string(test::ClosedPort()));
  fx.CreateTable("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, VALOR INTEGER)", "T", {"ID"});
  // The check exists on B alone, so A accepts the row (1, 500) and the refusal comes from the
  // receiver during the cycle.
  test::RunSql(fx.node(1), "ALTER TABLE T ADD CONSTRAINT CK_VALOR CHECK (VALOR < 10)");
  for (const char* row : {"(1, 500)", "(2, 5)", "(3, 6)"})
    test::RunSql(fx.node(0), std::string("INSERT INTO T VALUES ") + row);

  TFDOrvaneReplicator component;
  Configure(component, fx.replicator());
  // Rows 1 and 2 use up the limit; the refused row counts towards it as well.
  component.Limit(2);  // the third row waits on A
  Recorder recorder;
  component.Log([&](const std::string& line) { recorder.Add(line); });
  const auto cycle = [&] {
    const TAcao acao = component.Replicate();
    EXPECT_EQ(acao.wait_for(60s), std::future_status::ready);
    return acao.get();
  };
  // Compares whole lines, which proves that the failure's text and the logged text are identical.
  const auto shown = [&](const std::string& line) {
    for (const auto& [thread, text] : recorder.Lines())
      if (text == line) return true;
    return false;
  };
  const std::string last_cycle = ProgramFile(kArquivoUltimoCiclo);

  TActionOutcome outcome = cycle();
  ASSERT_TRUE(outcome.Failed());
  // The failure list also holds the unreachable C, looked up below, yet the count is 1:
  // LostDatabase entries are left out of it, and out of FirstFailure too.
  EXPECT_EQ(outcome.FailureCount(), 1u);
  const TFailure* refused = outcome.FirstFailure();
  EXPECT_EQ(refused->Kind, TFailureKind::RefusedRow);
  EXPECT_EQ(refused->Cause, DbErrorKind::Constraint);
  // rfind with position 0 is a prefix test. The rest of the line is left open.
  EXPECT_EQ(refused->Line.rfind("ERROR: A -> B | TABELA: T | CHAVE: ID = '1' | ", 0), 0u)
      << refused->Line;
  EXPECT_TRUE(shown(refused->Line));
  const TFailure* lost = OfKind(outcome, TFailureKind::LostDatabase);
  ASSERT_NE(lost, nullptr);
  EXPECT_NE(lost->Line.find("BANCO C ESTÁ FORA DA REDE"), std::string::npos) << lost->Line;
  EXPECT_TRUE(shown(lost->Line));
  EXPECT_TRUE(outcome.PendingLeft);
  EXPECT_FALSE(outcome.RunAgainAtOnce());  // a failing part is not retried back to back
  EXPECT_FALSE(outcome.Aborted);
  std::optional<TLastCycle> recorded = LoadLastCycle(last_cycle);
  // LoadLastCycle returns an optional, so it has to be checked before the fields are read.
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->Failed);
  EXPECT_EQ(recorded->Failure, refused->Line);
  EXPECT_EQ(recorded->Failures, 1);
  EXPECT_TRUE(recorded->PendingLeft);
  EXPECT_FALSE(recorded->Aborted);

  // The refused row goes through once the receiver takes it; C is still off the network.
  test::RunSql(fx.node(1), "ALTER TABLE T DROP CONSTRAINT CK_VALOR");
  // Room for both rows still waiting: row 1, refused before, and row 3, held back by the limit.
  component.Limit(10);
  // This assignment replaces the outcome that refused and lost point into; neither may be used
  // from here on.
  outcome = cycle();
  EXPECT_FALSE(outcome.Failed());
  EXPECT_EQ(outcome.FirstFailure(), nullptr);
  EXPECT_NE(OfKind(outcome, TFailureKind::LostDatabase), nullptr);
  EXPECT_FALSE(outcome.PendingLeft);
  EXPECT_EQ(test::QueryScalar(fx.node(1), "SELECT COUNT(*) FROM T"), "3");
  recorded = LoadLastCycle(last_cycle);
  ASSERT_TRUE(recorded);
  EXPECT_FALSE(recorded->Failed);
  EXPECT_EQ(recorded->Failure, "");
  EXPECT_EQ(recorded->Failures, 0);

  // Fewer than two databases: the cycle cannot run at all.
  test::RunSql(fx.replicator(), "DELETE FROM BANCOS WHERE ID <> 1");
  outcome = cycle();
  EXPECT_TRUE(outcome.Aborted);
  ASSERT_TRUE(outcome.Failed());
  EXPECT_EQ(outcome.FirstFailure()->Kind, TFailureKind::CycleError);
  EXPECT_EQ(outcome.FirstFailure()->Line,
            "ERROR: É preciso pelo menos 2 bancos cadastrados para a replicação");
  recorded = LoadLastCycle(last_cycle);
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->Aborted);
}

TEST(Component, ConstructionClearsOnlyAStaleRunLock) {
  ReplicationFixture fx;                                    // its folder is the current directory
  // Creates an empty file and closes it at once, so the name exists but nobody holds it.
  std::ofstream(TControllerThreadSafe::kFileName).close();  // left by a process that died
  { TFDOrvaneReplicator component; }
  EXPECT_FALSE(fs::exists(TControllerThreadSafe::kFileName));

  // Here the lock is really held while a component is built and destroyed, so the file must
  // outlast both steps. Enter has to come before the construction, and Release only after the
  // check.
  TControllerThreadSafe running;
  running.Enter();
  { TFDOrvaneReplicator component; }
  EXPECT_TRUE(fs::exists(TControllerThreadSafe::kFileName));
  running.Release();
}

}  // namespace
}  // namespace replicador
