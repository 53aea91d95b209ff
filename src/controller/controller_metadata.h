#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/interfaces.h"
#include "controller/replication_sql.h"
#include "model/model_metadata_replicador_script.h"

namespace replicador {

// Creates, switches and removes the replication structure: the capture structure of every
// registered database, the replicator database's own tables, the multi-branch keys and the
// generated order and column files. One controller serves one operation.
// Contract: built by the factory and used by one (worker) thread, on which Log is called. It
// owns its register of connections (the replicator database at position 0, the BANCOS rows
// after it) and closes them when released. Each step of an operation reports its failure as a
// line ("ERROR: " and the database's message), records it in the Outcome, and the operation
// goes on; what no step guards (reading BANCOS, a register entry that cannot be created)
// reaches the caller.
class IControllerMetadata {
 public:
  virtual ~IControllerMetadata() = default;
  virtual IControllerMetadata& InjectBankId(bool Value) = 0;
  // With protection on, creating the capture structure also takes back the rights that users
  // and PUBLIC hold on a node's capture table (the capture triggers have their own).
  virtual IControllerMetadata& ProtegerCaptura(bool Value) = 0;
  virtual void createReplicationStructure(const std::string& ApplicationName,
                                          const std::string& MasterKey) = 0;
  virtual void createReplicationBank(const std::string& MasterKeys) = 0;
  virtual void createMultiBranchStructure(const std::string& ApplicationName,
                                          const std::string& MasterKey, int Factor) = 0;
  virtual void removeReplicationStructure() = 0;
  virtual void disableReplicationStructure(const std::string& ApplicationName,
                                           const std::string& MasterKey) = 0;
  virtual void enableReplicationStructure(const std::string& ApplicationName,
                                          const std::string& MasterKey) = 0;
  virtual IControllerMetadata& Log(TEvLog Value) = 0;
  virtual const TEvLog& Log() const = 0;
  // The failures of the operations run so far.
  virtual TActionOutcome Outcome() const = 0;
};

using replication_sql::TKeyExpressions;

class TControllerMetadata : public IControllerMetadata,
                            public std::enable_shared_from_this<TControllerMetadata> {
 public:
  // Replicador: the replicator database (position 0, see AdicionaReplicador); its DBVersion
  // and VendorLib also serve every registered database.
  explicit TControllerMetadata(const TTipsConexao& Replicador);
  static IControllerMetadataPtr New(const TTipsConexao& Replicador);

  // IControllerMetadata
  IControllerMetadata& InjectBankId(bool Value) override;
  IControllerMetadata& ProtegerCaptura(bool Value) override;
  void createReplicationStructure(const std::string& ApplicationName,
                                  const std::string& MasterKey) override;
  void createReplicationBank(const std::string& MasterKeys) override;
  void createMultiBranchStructure(const std::string& ApplicationName, const std::string& MasterKey,
                                  int Factor) override;
  void removeReplicationStructure() override;
  void disableReplicationStructure(const std::string& ApplicationName,
                                   const std::string& MasterKey) override;
  void enableReplicationStructure(const std::string& ApplicationName,
                                  const std::string& MasterKey) override;
  IControllerMetadata& Log(TEvLog Value) override;
  const TEvLog& Log() const override { return log_; }
  TActionOutcome Outcome() const override { return outcome_.Get(); }

  // The register: position 0 is the replicator database, the registered databases follow.
  IControllerConexaoPtr Conexoes() const { return conexoes_; }
  // Writing a message hands it to the Log callback (when set).
  void MsgLog(const std::string& Value);

  // Building blocks of the operations.
  void createReplicationList();
  void createFieldsConfig();
  void createTablesPriority();
  void deleteTableIniOrder();
  // The replicator database's plan, step by step.
  void createStructureBank();
  void createBranchGenerator(int Factor);
  void createBranchTrigger(const std::string& ApplicationName, const std::string& MasterKey);
  void deleteReplicationTrigger();
  void deleteReplicationGenerator();
  void deleteReplicationTable();
  void deleteReplicationProcedure();

  // The table list of the node at register position Node (upper case, order and duplicates
  // kept): its send list, or all its user tables but the excepted ones when that is blank.
  std::vector<std::string> getSendTables(int Node);
  // One entry of a node's table list: the name as listed, and the node's catalogue name for
  // it (nothing when the node has no such table).
  struct TListedTable {
    std::string Listed;
    std::optional<std::string> Name;
  };
  // The same list with each entry looked up in the node's catalogue (exact name first, then
  // upper-cased), so a table created in quotes keeps its own name. The triggers are made from it.
  std::vector<TListedTable> ListedTables(int Node);
  std::vector<std::string> getAllTablesExcept(int Node);

  // Existence probes on the database at register position Node.
  bool tableExists(int Node, const std::string& Name);
  bool generatorExists(int Node, const std::string& Name);
  bool indexExists(int Node, const std::string& Name);

  // The expressions that build the key text of Table's rows inside a trigger.
  TKeyExpressions buildKeyExpressions(int Node, const std::string& Table);
  // The text after the last path separator, as the capture triggers look for it.
  static std::string ApplicationFileName(const std::string& ApplicationName);

 private:
  IModelConexao& Node(int Position);
  int NodeCount();
  // Runs Step; its error becomes one line, Prefix + the error's message, recorded as a
  // StructureFailure. False when Step failed.
  bool Guarded(const std::function<void()>& Step, const std::string& Prefix = "ERROR: ");
  // Guarded, on a node that can be reached; false without running Step on one that cannot.
  bool GuardedNode(int Node, const std::function<void()>& Step,
                   const std::string& Prefix = "ERROR: ");
  // Whether the node is connected. One that is not is reported once, with its reason, as an
  // ERROR line and left out of the rest of the operation, so that the others are done and a
  // later run completes it.
  bool Alcancavel(int Node);
  // Whether every node is connected (the unreachable ones are reported).
  bool TodosAlcancaveis();

  // Runs the steps in order through Run (false: the step failed), leaving out a step that
  // needs the one before it where that one failed or was left out.
  static void runSteps(const std::vector<replication_sql::TPlanStep>& Steps,
                       const std::function<bool(const replication_sql::TPlanStep&)>& Run);
  bool createBankStep(const replication_sql::TPlanStep& Step);
  // The node's plan from step From on; Triggers collects the capture triggers it sends.
  void createNodeSteps(int Node, const std::string& ApplicationName, replication_sql::TStep From);
  bool createNodeStep(int Node, const replication_sql::TPlanStep& Step,
                      const std::string& ApplicationName, std::vector<std::string>& Triggers);
  void announceStructure(int Node);
  void createInactiveReplicationTriggers(int Node, const std::string& ApplicationName);
  // Sends the capture trigger of every entry of the node's table list in the given form,
  // collecting the trigger names when asked; false when the node neither sends nor receives
  // (nothing sent).
  bool sendCaptureTriggers(int Node, const std::string& ApplicationName, bool Active,
                           std::vector<std::string>* Triggers = nullptr);
  // The capture grants of no trigger (Grants), then each trigger's, then the protection.
  void grantCaptureRights(int Node, const std::vector<TStructureItem>& Grants,
                          const std::vector<std::string>& Triggers);
  // Lets the server hold the replicator database open between cycles, unless it has a setting
  // of its own or the user may not change it (then nothing changes).
  void keepOpenWhenIdle(int Node);
  // Sends, in order, the items that the database at Node lacks (a replaced item always); true
  // when anything was sent. The first error reaches the caller.
  bool createMissingItems(int Node, const std::vector<TStructureItem>& Items);
  // The node's TABELASENVIA as stored.
  std::string SendList(int Node);
  // Reports a listed table that the node's catalogue does not hold (nothing of it is captured).
  void ReportMissingTable(int Node, const std::string& Listed);
  void dropCatalogueObjects(const std::string& Query, const std::string& Drop,
                            const std::string& Kind);

  TEvLog log_;
  TOutcomeRecord outcome_;
  IControllerConexaoPtr conexoes_;
  bool inject_bank_id_ = false;
  bool protect_capture_ = false;
  // The replicator database's record: its DBVersion, VendorLib and attach settings serve every
  // registered database too.
  TTipsConexao replicator_;
  // Each register position's DESCRICAO (an entry that could not attach keeps none of its own).
  std::vector<std::string> descricoes_;
  std::set<int> fora_da_rede_;
};

}  // namespace replicador
