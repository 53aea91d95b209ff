#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/replicador_settings.h"
#include "component/liberar_memoria.h"
#include "component/versao_aplicacao.h"
#include "component/worker_thread.h"
#include "controller/interfaces.h"
#include "model/tipificacoes.h"

namespace replicador {

// The one object through which a front end starts every long operation. Each action returns
// at once: it starts a self-releasing worker that builds a fresh controller through the
// controller factory from the current property values, hands it the callbacks and options,
// runs the one operation and drops the controller. Nothing is kept between actions.
//
// The properties live in a state block shared with the workers, so a worker that outlives the
// component still reads valid values, and a property changed after an action was started but
// before its worker began is seen by that worker. Properties may be read and set from any
// thread; the callbacks are called on the action's worker. An action raises only when its
// worker cannot be started; whatever ends the operation travels in its TAcao.
class TFDOrvaneReplicator {
 public:
  using TFactoryMaker = std::function<IControllerFactoryPtr()>;
  // Runs a step on the user-interface thread (queued when called from another thread).
  using TUiDispatcher = std::function<void(std::function<void()>)>;

  // Clears a run lock left by a process that ended during a cycle (a lock whose holder still
  // runs stays), then sets the defaults.
  TFDOrvaneReplicator();
  // The same with another way of building the controller factory.
  explicit TFDOrvaneReplicator(TFactoryMaker factory);
  // Running actions are not waited for.
  ~TFDOrvaneReplicator() = default;
  TFDOrvaneReplicator(const TFDOrvaneReplicator&) = delete;
  TFDOrvaneReplicator& operator=(const TFDOrvaneReplicator&) = delete;

  std::string Host() const;
  void Host(const std::string& Value);
  std::string Path() const;
  void Path(const std::string& Value);
  std::string User() const;
  void User(const std::string& Value);
  std::string Password() const;
  void Password(const std::string& Value);
  std::string TypeDB() const;
  void TypeDB(const std::string& Value);
  TEvLog Log() const;
  void Log(TEvLog Value);
  TEvLog EmailErro() const;
  void EmailErro(TEvLog Value);
  std::string ApplicationName() const;
  void ApplicationName(const std::string& Value);
  std::string MasterKey() const;
  void MasterKey(const std::string& Value);
  int Limit() const;
  void Limit(int Value);
  int Factor() const;
  void Factor(int Value);
  std::string RoleName() const;
  void RoleName(const std::string& Value);
  std::string Port() const;
  void Port(const std::string& Value);
  bool Sequencer() const;
  void Sequencer(bool Value);
  bool InjectBankID() const;
  void InjectBankID(bool Value);
  TRegraConflito RegraDeConflito() const;
  void RegraDeConflito(TRegraConflito Value);
  // Structure creation also takes users' rights on the capture tables back.
  bool ProtegerCaptura() const;
  void ProtegerCaptura(bool Value);
  std::string DBVersion() const;
  void DBVersion(const std::string& Value);
  std::string VendorLib() const;
  void VendorLib(const std::string& Value);
  // Seconds an attachment of an action waits for a server's answer (0: no limit).
  int ResponseTimeout() const;
  void ResponseTimeout(int Value);
  bool WireCompression() const;
  void WireCompression(bool Value);
  // The longest wait, in seconds, before a cycle tries again a database whose attaches keep
  // failing (0: every cycle tries every database).
  int OfflineRetry() const;
  void OfflineRetry(int Value);
  // "Required", "Enabled" or empty (required beyond the loopback); see TTipsConexao.
  std::string WireCrypt() const;
  void WireCrypt(const std::string& Value);
  bool LegacyAuth() const;
  void LegacyAuth(bool Value);
  // The replicator database's connection settings (Host also serves as Server); the actions
  // hand the controllers this record with the process name of ReplicatorProcessName.
  TTipsConexao Replicador() const;
  // The pending-records chart callback.
  void Chart(TChartValue Value);
  // Where ApplyMetadata hands its start; without one it starts on the calling thread.
  void UiDispatcher(TUiDispatcher Value);

  // The actions. Each returns at once; the TAcao tells when the worker is done and carries how
  // the action ended (its outcome: failures with their kinds, aborted or not, pending left,
  // conflicts) or the exception that ended it (the component itself reports nothing).
  TAcao Replicate();
  TAcao ApplyMetadata();
  TAcao ApplyMetadataBankReplicator();
  TAcao ApplyMetadataMultiBranch();
  TAcao removeReplicationStructure();
  TAcao EnableReplicationStructure();
  TAcao DisableReplicationStructure();
  TAcao BackupFull(int IdBancoOrigem);
  TAcao BackupTable(const std::string& Table, int IdBancoOrigem);
  TAcao ClearReplicateBank();

  // While the returned object lives, the attachments of one cycle stay open for the next
  // (a running schedule); the last one released closes them.
  static std::shared_ptr<void> ManterConexoesEntreCiclos();

  struct Settings;

 private:
  struct State;
  using Operation = std::function<TActionOutcome(const IControllerFactoryPtr&, const Settings&)>;
  TAcao Start(Operation operation);

  std::shared_ptr<State> state_;
  TFactoryMaker factory_;
};

// The property values a worker reads when it starts.
struct TFDOrvaneReplicator::Settings {
  std::string Path;
  std::string TypeDB = "FB";
  std::string Password;
  std::string Host = "localhost";
  std::string User = "SYSDBA";
  TEvLog Log;
  std::string MasterKey;
  std::string ApplicationName;
  int Limit = 50;
  int Factor = 100;
  std::string RoleName;
  std::string Port = "3050";
  bool Sequencer = false;
  TChartValue Chart;
  bool InjectBankID = false;
  TRegraConflito RegraDeConflito = TRegraConflito::Prioridade;
  bool ProtegerCaptura = false;
  std::string DBVersion;
  std::string VendorLib;
  int ResponseTimeout = TTipsConexao{}.ResponseTimeout;
  bool WireCompression = false;
  int OfflineRetry = TConfiguracao{}.OfflineRetry;
  std::string WireCrypt;
  bool LegacyAuth = false;
  TEvLog EmailErro;
  TUiDispatcher UiDispatcher;
};

// The process name every attachment of an action reports: the program folder and the file
// name of ApplicationName, so the capture triggers recognise the replicator's own writes.
// Empty ApplicationName: the running executable's path.
std::string ReplicatorProcessName(const std::string& ApplicationName);

}  // namespace replicador
