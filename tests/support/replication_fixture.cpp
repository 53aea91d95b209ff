/*
 * Sets up a replicator database and any number of node databases in a temporary folder and runs
 * replication cycles on them. Construction makes that folder both program folder and current
 * directory, then creates the replicator's structure; nodes are added next, and tables after them.
 * Each node gets its own database, the node plan and a row in BANCOS. Cycles run on a worker
 * thread that is joined before their log lines are returned.
 */
#include "replication_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "common/error.h"
#include "common/program_folder.h"
#include "common/sql_text.h"
#include "controller/controller_factory.h"
#include "controller/replication_sql.h"
#include "model/model_log.h"

namespace replicador::test {
namespace {

namespace sql = replication_sql;

// A fresh database lacks every item of a plan: each is sent, in the plan's order.
void RunPlan(const TTipsConexao& tips, const std::vector<TStructureItem>& plan) {
  // The order matters, since later items may rely on earlier ones, such as a grant on its table.
  for (const TStructureItem& item : plan) RunSql(tips, item.Ddl);
}

std::string Bool(bool value) { return value ? "1" : "0"; }

}  // namespace

ReplicationFixture::ReplicationFixture() {
  SetProgramFolder(folder_.path());
  // Remembered before the change, so that the destructor can put the process back where it was.
  previous_directory_ = std::filesystem::current_path().string();
  std::filesystem::current_path(folder_.path());
  replicator_ = ServerTips(folder_.File("replicador.fdb"), 0, "Local");
  // Every attachment a controller opens from this record is the replicator's.
  replicator_.ProcessName = folder_.path() + "/" + kApplicationName;
  CreateDatabase(replicator_);
  CreateReplicatorStructure();
}

ReplicationFixture::~ReplicationFixture() {
  // Members are destroyed after this body, so pending log lines are written out while folder_
  // still exists.
  FlushLog();
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as a destructor requires.
  std::filesystem::current_path(previous_directory_, ignored);
}

void ReplicationFixture::CreateReplicatorStructure() {
  RunPlan(replicator_, sql::ReplicatorPlan());
}

// An empty host or password falls back to the main test server's value; the user is taken from
// that server in every case. The port goes into the statement unquoted, so it must be a number and
// not empty.
void ReplicationFixture::RegisterRow(const Node& node, const std::string& path,
                                     const std::string& port, const std::string& host,
                                     const std::string& password) {
  const TestServer& server = TestServer::Get();
  RunSql(replicator_,
         "INSERT INTO BANCOS (ID, DESCRICAO, HOST, PATH, USUARIO, SENHA, ROLE, PORT, ENVIAR, "
         "RECEBER, PRIORIDADE, TABELASENVIA, TABELASEXCETO, TABELASRECEBE) VALUES (" +
             std::to_string(node.id) + ", " + QuotedStr(node.description) + ", " +
             QuotedStr(host.empty() ? server.host : host) + ", " + QuotedStr(path) + ", " +
             QuotedStr(server.user) + ", " +
             QuotedStr(password.empty() ? server.password : password) + ", '', " + port + ", " +
             Bool(node.send) + ", " + Bool(node.receive) + ", " + std::to_string(node.priority) +
             ", " + QuotedStr(node.tabelas_envia) + ", '', " + QuotedStr(node.tabelas_recebe) +
             ")");
}

const TTipsConexao& ReplicationFixture::AddNode(const Node& node) {
  return AddNodeAt(node, ServerTips(folder_.File("node" + std::to_string(node.id) + ".fdb"),
                                    node.id, node.description));
}

// The database must exist before the plan can run on it. The row takes host and port from tips, so
// a node may live on another server, but no password is passed on.
const TTipsConexao& ReplicationFixture::AddNodeAt(const Node& node, const TTipsConexao& tips) {
  CreateDatabase(tips);
  RunPlan(tips, sql::NodePlan());
  RegisterRow(node, tips.Database, tips.Port, tips.Server);
  nodes_.push_back(tips);
  return nodes_.back();
}

void ReplicationFixture::CreateTable(const std::string& ddl, const std::string& table,
                                     const std::vector<std::string>& key_columns) {
  // Only nodes added so far get the table and its trigger, so add the nodes first.
  for (const TTipsConexao& node : nodes_) {
    RunSql(node, ddl);
    InstallCapture(node, table, key_columns);
  }
}

// The trigger's name is derived from position and table, so the grant must be asked for with the
// same two values that created the trigger.
void ReplicationFixture::InstallCapture(const TTipsConexao& node, const std::string& table,
                                        const std::vector<std::string>& key_columns, int position) {
  RunSql(node, sql::CaptureTrigger(position, table, sql::KeyExpressions(key_columns),
                                   kApplicationName, true));
  // Its grant follows the capture table's own, which the node's plan made.
  const std::vector<std::string> grants =
      sql::CaptureGrants({sql::CaptureTriggerName(position, table)});
  // Only the last grant is sent: the trigger's own, as the list begins with those of the capture
  // table.
  RunSql(node, grants.back());
}

IControllerReplicatorPtr ReplicationFixture::NewController() const {
  return TControllerFactory::New()->Replicator(replicator_);
}

std::vector<std::string> ReplicationFixture::RunCycle(int limit, bool sequencer,
                                                      std::vector<std::string>* mails) const {
  std::vector<std::string> lines;
  // The worker captures locals by reference, which holds because it is joined before this method
  // returns.
  std::thread worker([&] {
    IControllerReplicatorPtr controller = NewController();
    controller->Log([&](const std::string& line) { lines.push_back(line); });
    controller->RegraDeConflito(rule_);
    controller->OfflineRetry(offline_retry_);
    // With no mails list the controller gets no e-mail handler at all.
    if (mails) controller->EmailErro([&](const std::string& text) { mails->push_back(text); });
    try {
      controller->Replicate(limit, "", sequencer);
    } catch (const EAbort&) {
      // A held run lock: the cycle ends silently.
    }
  });
  worker.join();
  return lines;
}

std::string ReplicationFixture::LogText() const {
  // Flushing first brings lines still waiting to be written into the file read next.
  FlushLog();
  return ReadFile(DailyLogPath());
}

}  // namespace replicador::test
