#pragma once
#include <memory>
#include <string>

#include "controller/action_outcome.h"
#include "controller/controller_conexao.h"
#include "model/interfaces.h"

namespace replicador {

// Makes row-transfer objects for pairs of connections; each call gives a new object, owned by
// the caller, which shares both connections with it and uses it on their thread. Making one
// never fails for an unconnected entry: the transfer's own statements raise DbError.
class IControllerETL {
 public:
  virtual ~IControllerETL() = default;
  virtual IModelETLPtr NewETL(IModelConexaoPtr ConexaoProvider, IModelConexaoPtr ConexaoDest) = 0;
};
using IControllerETLPtr = std::shared_ptr<IControllerETL>;

// The replication engine's controller: one object serves one cycle or one backup.
// Contract: built by the factory for one operation and used by one (worker) thread, on which
// every callback (Log, EmailErro, ChartValue) is called. It owns its register of connections
// and closes them when released. Replicate and the backups take the run lock: a held lock ends
// Replicate at once with EAbort (no line, no statement), a backup waits for it. Replicate
// reports every failure as a line, records it in its Outcome and raises only EAbort; a backup
// raises the error of loading the register and reports each table's failure as an "ERROR: "
// line and in its Outcome; LimparCache raises the database's error.
class IControllerReplicator {
 public:
  virtual ~IControllerReplicator() = default;
  virtual IControllerReplicator& InjectBankId(bool Value) = 0;
  // How a key changed on two databases before either change reached the other is decided.
  virtual IControllerReplicator& RegraDeConflito(TRegraConflito Value) = 0;
  // The longest wait, in seconds, before a cycle tries again a database whose attaches keep
  // failing (bancos_fora_da_rede.h); 0, the default: every cycle tries every database.
  virtual IControllerReplicator& OfflineRetry(int Seconds) = 0;
  virtual void Replicate(int Limit, const std::string& MasterKey, bool Sequencer) = 0;
  virtual void BackupFull(const std::string& ApplicationName, int IdBancoOrigem) = 0;
  virtual void BackupTable(const std::string& ApplicationName, const std::string& Table,
                           int IdBancoOrigem) = 0;
  virtual IControllerReplicator& ChartValue(TChartValue Value) = 0;
  virtual void LimparCache() = 0;
  virtual void Log(TEvLog Value) = 0;
  virtual void EmailErro(TEvLog Value) = 0;
  virtual const TEvLog& Log() const = 0;
  virtual const TEvLog& EmailErro() const = 0;
  // How the last Replicate or backup ended: its failures (with their kinds), whether the cycle
  // was abandoned, whether it stopped at its Limit somewhere (a sender or a pair's table had
  // more to move) and the conflicts it decided.
  virtual TActionOutcome Outcome() const = 0;
};
using IControllerReplicatorPtr = std::shared_ptr<IControllerReplicator>;

// The structure controller (declared in controller/controller_metadata.h).
class IControllerMetadata;
using IControllerMetadataPtr = std::shared_ptr<IControllerMetadata>;

// The one place where controllers are built; each operation forwards its arguments unchanged.
// What it makes belongs to the caller; building never fails for an unreachable database
// (its entry is unconnected).
class IControllerFactory {
 public:
  virtual ~IControllerFactory() = default;
  virtual IControllerConexaoPtr Conexao() = 0;
  virtual IControllerETLPtr NewControllerETL() = 0;
  // Replicador: the replicator database's connection settings (see AdicionaReplicador).
  virtual IControllerReplicatorPtr Replicator(const TTipsConexao& Replicador) = 0;
  virtual IControllerMetadataPtr Metadata(const TTipsConexao& Replicador) = 0;
};
using IControllerFactoryPtr = std::shared_ptr<IControllerFactory>;

}  // namespace replicador
