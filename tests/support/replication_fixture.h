#pragma once
#include <string>
#include <vector>

#include "controller/interfaces.h"
#include "test_server.h"

namespace replicador::test {

// A replicator database and any number of node databases in one temporary folder, with the
// replication structure installed, for tests and benchmarks that run real cycles. The folder
// is the program folder (ini files, LOG) and the working directory (run lock) meanwhile, and
// attachments made by the engine carry a process name with kApplicationName, so the capture
// triggers skip the engine's own writes while test::RunSql writes are captured.
class ReplicationFixture {
 public:
  static constexpr const char* kApplicationName = "Replicador.exe";

  struct Node {
    Node(std::string description, int id, int priority, bool send = true, bool receive = true,
         std::string tabelas_recebe = "", std::string tabelas_envia = "")
        : description(std::move(description)),
          id(id),
          priority(priority),
          send(send),
          receive(receive),
          tabelas_recebe(std::move(tabelas_recebe)),
          tabelas_envia(std::move(tabelas_envia)) {}
    std::string description;
    int id;
    int priority;
    bool send;
    bool receive;
    std::string tabelas_recebe;
    std::string tabelas_envia;
  };

  ReplicationFixture();
  ~ReplicationFixture();
  ReplicationFixture(const ReplicationFixture&) = delete;
  ReplicationFixture& operator=(const ReplicationFixture&) = delete;

  const std::string& folder() const { return folder_.path(); }
  const TTipsConexao& replicator() const { return replicator_; }
  const TTipsConexao& node(size_t i) const { return nodes_.at(i); }
  size_t node_count() const { return nodes_.size(); }

  // Creates the node's database with the node's structure plan and registers it in BANCOS.
  const TTipsConexao& AddNode(const Node& node);
  // The same on the server and file `tips` name, registered with its host and port.
  const TTipsConexao& AddNodeAt(const Node& node, const TTipsConexao& tips);
  // Registers a BANCOS row only (e.g. a database that cannot be reached); host and password
  // empty: the test server's.
  void RegisterRow(const Node& node, const std::string& path, const std::string& port,
                   const std::string& host = "", const std::string& password = "");
  // Creates a table on every node and installs its capture trigger (key columns in order).
  void CreateTable(const std::string& ddl, const std::string& table,
                   const std::vector<std::string>& key_columns);
  // Installs the capture trigger of an existing table on one node, with its grant.
  void InstallCapture(const TTipsConexao& node, const std::string& table,
                      const std::vector<std::string>& key_columns, int position = 0);

  // A fresh engine controller for the replicator database, built through the factory.
  IControllerReplicatorPtr NewController() const;
  // Runs one cycle on a worker thread (as the component does) and returns its message lines.
  std::vector<std::string> RunCycle(int limit, bool sequencer = false,
                                    std::vector<std::string>* mails = nullptr) const;

  // The conflict rule of the cycles RunCycle runs from now on.
  void ConflictRule(TRegraConflito rule) { rule_ = rule; }
  // The longest wait before a database whose attaches keep failing is tried again, in the
  // cycles RunCycle runs from now on (0, the default: every cycle tries every database).
  void OfflineRetry(int seconds) { offline_retry_ = seconds; }
  // The connect time-out of the attachments of the controllers made from now on.
  void ConnectTimeout(int seconds) { replicator_.ConnectTimeout = seconds; }

  // Daily log text so far.
  std::string LogText() const;

 private:
  void CreateReplicatorStructure();

  TempFolder folder_;
  std::string previous_directory_;
  TTipsConexao replicator_;
  std::vector<TTipsConexao> nodes_;
  TRegraConflito rule_ = TRegraConflito::Prioridade;
  int offline_retry_ = 0;
};

}  // namespace replicador::test
