/*
 * Turns property values into background actions. Getters and setters go through one state block
 * guarded by a mutex; an action hands Start a function, and Start runs it on a worker with a fresh
 * factory and a snapshot of the properties. That function builds a controller on the replicator
 * database's connection record, gives it its options, runs the operation and returns an outcome,
 * which reaches the caller through the TAcao. Structure operations share RunMetadata, while a
 * replication cycle is also timed and recorded. Set the properties before starting an action to be
 * sure that it uses them.
 */
#include "component/fdorvane_replicator.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "common/error.h"
#include "common/program_folder.h"
#include "common/replicador_settings.h"
#include "component/last_cycle.h"
#include "component/replicator_connection.h"
#include "controller/controller_factory.h"
#include "controller/controller_metadata.h"
#include "controller/controller_thread_safe.h"
#include "metrics/metricas.h"
#include "model/firebird/fb_attachment_pool.h"

namespace replicador {

// Held by shared_ptr from both the component and its workers, so it lives until the last of them
// lets go. Outside the constructor, settings is reached only with the mutex held.
struct TFDOrvaneReplicator::State {
  mutable std::mutex mutex;
  Settings settings;

  // Returns a copy made under the lock, so a callback read this way is called with the mutex free
  // and may itself read or set properties.
  template <class T>
  T Get(T Settings::*member) const {
    std::lock_guard lock(mutex);
    return settings.*member;
  }
  // The lock covers one property only: a snapshot taken between two setter calls sees the first
  // change without the second.
  template <class T>
  void Set(T Settings::*member, T value) {
    std::lock_guard lock(mutex);
    settings.*member = std::move(value);
  }
  // Copies the whole block under one lock, so a worker needs no further locking and later property
  // changes do not reach it.
  Settings Snapshot() const {
    std::lock_guard lock(mutex);
    return settings;
  }
};

// Drops the directory of ApplicationName: "/opt/app/console" is reduced to "console" before
// ProgramFile places it in the program folder. An empty name stays empty and leaves the choice to
// the default.
std::string ReplicatorProcessName(const std::string& ApplicationName) {
  if (ApplicationName.empty()) return {};
  return ProgramFile(std::filesystem::path(ApplicationName).filename().string());
}

TFDOrvaneReplicator::TFDOrvaneReplicator() : TFDOrvaneReplicator(&TControllerFactory::New) {}

// A factory maker is stored rather than a factory, because Start calls it once per action, on the
// worker.
TFDOrvaneReplicator::TFDOrvaneReplicator(TFactoryMaker factory)
    : state_(std::make_shared<State>()), factory_(std::move(factory)) {
  TControllerThreadSafe::New()->Release();
  // Written without the mutex: no worker or other thread can know this state block yet.
  state_->settings.Password = DefaultAdministratorPassword();
}

// clang-format off
std::string TFDOrvaneReplicator::Host() const { return state_->Get(&Settings::Host); }
void TFDOrvaneReplicator::Host(const std::string& Value) { state_->Set(&Settings::Host, Value); }
std::string TFDOrvaneReplicator::Path() const { return state_->Get(&Settings::Path); }
void TFDOrvaneReplicator::Path(const std::string& Value) { state_->Set(&Settings::Path, Value); }
std::string TFDOrvaneReplicator::User() const { return state_->Get(&Settings::User); }
void TFDOrvaneReplicator::User(const std::string& Value) { state_->Set(&Settings::User, Value); }
std::string TFDOrvaneReplicator::Password() const { return state_->Get(&Settings::Password); }
void TFDOrvaneReplicator::Password(const std::string& Value) { state_->Set(&Settings::Password, Value); }
std::string TFDOrvaneReplicator::TypeDB() const { return state_->Get(&Settings::TypeDB); }
void TFDOrvaneReplicator::TypeDB(const std::string& Value) { state_->Set(&Settings::TypeDB, Value); }
TEvLog TFDOrvaneReplicator::Log() const { return state_->Get(&Settings::Log); }
void TFDOrvaneReplicator::Log(TEvLog Value) { state_->Set(&Settings::Log, std::move(Value)); }
TEvLog TFDOrvaneReplicator::EmailErro() const { return state_->Get(&Settings::EmailErro); }
void TFDOrvaneReplicator::EmailErro(TEvLog Value) { state_->Set(&Settings::EmailErro, std::move(Value)); }
std::string TFDOrvaneReplicator::ApplicationName() const { return state_->Get(&Settings::ApplicationName); }
void TFDOrvaneReplicator::ApplicationName(const std::string& Value) { state_->Set(&Settings::ApplicationName, Value); }
std::string TFDOrvaneReplicator::MasterKey() const { return state_->Get(&Settings::MasterKey); }
void TFDOrvaneReplicator::MasterKey(const std::string& Value) { state_->Set(&Settings::MasterKey, Value); }
int TFDOrvaneReplicator::Limit() const { return state_->Get(&Settings::Limit); }
void TFDOrvaneReplicator::Limit(int Value) { state_->Set(&Settings::Limit, Value); }
int TFDOrvaneReplicator::Factor() const { return state_->Get(&Settings::Factor); }
void TFDOrvaneReplicator::Factor(int Value) { state_->Set(&Settings::Factor, Value); }
std::string TFDOrvaneReplicator::RoleName() const { return state_->Get(&Settings::RoleName); }
void TFDOrvaneReplicator::RoleName(const std::string& Value) { state_->Set(&Settings::RoleName, Value); }
std::string TFDOrvaneReplicator::Port() const { return state_->Get(&Settings::Port); }
void TFDOrvaneReplicator::Port(const std::string& Value) { state_->Set(&Settings::Port, Value); }
bool TFDOrvaneReplicator::Sequencer() const { return state_->Get(&Settings::Sequencer); }
void TFDOrvaneReplicator::Sequencer(bool Value) { state_->Set(&Settings::Sequencer, Value); }
bool TFDOrvaneReplicator::InjectBankID() const { return state_->Get(&Settings::InjectBankID); }
void TFDOrvaneReplicator::InjectBankID(bool Value) { state_->Set(&Settings::InjectBankID, Value); }
TRegraConflito TFDOrvaneReplicator::RegraDeConflito() const {
  return state_->Get(&Settings::RegraDeConflito);
}
void TFDOrvaneReplicator::RegraDeConflito(TRegraConflito Value) {
  state_->Set(&Settings::RegraDeConflito, Value);
}
bool TFDOrvaneReplicator::ProtegerCaptura() const {
  return state_->Get(&Settings::ProtegerCaptura);
}
void TFDOrvaneReplicator::ProtegerCaptura(bool Value) {
  state_->Set(&Settings::ProtegerCaptura, Value);
}
std::string TFDOrvaneReplicator::DBVersion() const { return state_->Get(&Settings::DBVersion); }
void TFDOrvaneReplicator::DBVersion(const std::string& Value) { state_->Set(&Settings::DBVersion, Value); }
std::string TFDOrvaneReplicator::VendorLib() const { return state_->Get(&Settings::VendorLib); }
void TFDOrvaneReplicator::VendorLib(const std::string& Value) { state_->Set(&Settings::VendorLib, Value); }
int TFDOrvaneReplicator::ResponseTimeout() const { return state_->Get(&Settings::ResponseTimeout); }
void TFDOrvaneReplicator::ResponseTimeout(int Value) { state_->Set(&Settings::ResponseTimeout, Value); }
bool TFDOrvaneReplicator::WireCompression() const { return state_->Get(&Settings::WireCompression); }
void TFDOrvaneReplicator::WireCompression(bool Value) { state_->Set(&Settings::WireCompression, Value); }
int TFDOrvaneReplicator::OfflineRetry() const { return state_->Get(&Settings::OfflineRetry); }
void TFDOrvaneReplicator::OfflineRetry(int Value) { state_->Set(&Settings::OfflineRetry, Value); }
std::string TFDOrvaneReplicator::WireCrypt() const { return state_->Get(&Settings::WireCrypt); }
void TFDOrvaneReplicator::WireCrypt(const std::string& Value) { state_->Set(&Settings::WireCrypt, Value); }
bool TFDOrvaneReplicator::LegacyAuth() const { return state_->Get(&Settings::LegacyAuth); }
void TFDOrvaneReplicator::LegacyAuth(bool Value) { state_->Set(&Settings::LegacyAuth, Value); }
void TFDOrvaneReplicator::Chart(TChartValue Value) { state_->Set(&Settings::Chart, std::move(Value)); }
void TFDOrvaneReplicator::UiDispatcher(TUiDispatcher Value) { state_->Set(&Settings::UiDispatcher, std::move(Value)); }
// clang-format on

TTipsConexao TFDOrvaneReplicator::Replicador() const {
  // One copy serves both arguments, so a setter running meanwhile cannot mix old and new values in
  // the record.
  const Settings s = state_->Snapshot();
  return ConexaoReplicador(s, s.TypeDB);
}

namespace {

using Settings = TFDOrvaneReplicator::Settings;

// The replicator database's record of an action: every attachment the action opens names itself
// as the replicator, so the capture triggers recognise its writes.
TTipsConexao ActionReplicator(const Settings& s) {
  TTipsConexao tips = ConexaoReplicador(s, s.TypeDB);
  // The public Replicador() does not set this name; only the records that actions give their
  // controllers carry it.
  tips.ProcessName = ReplicatorProcessName(s.ApplicationName);
  return tips;
}

IControllerReplicatorPtr BuildReplicator(const IControllerFactoryPtr& factory, const Settings& s) {
  return factory->Replicator(ActionReplicator(s));
}

IControllerMetadataPtr BuildMetadata(const IControllerFactoryPtr& factory, const Settings& s) {
  return factory->Metadata(ActionReplicator(s));
}

// A structure operation: Log, InjectBankId, then the operation itself.
template <class Op>
TActionOutcome RunMetadata(const IControllerFactoryPtr& factory, const Settings& s, Op op) {
  // The controller lives only in this call. If op throws, its outcome is not read and the
  // exception goes to the TAcao instead.
  IControllerMetadataPtr controller = BuildMetadata(factory, s);
  controller->Log(s.Log);
  controller->InjectBankId(s.InjectBankID);
  controller->ProtegerCaptura(s.ProtegerCaptura);
  // Comes after the options above, since op does the work at once and would otherwise run without
  // the log callback and flags.
  op(*controller);
  return controller->Outcome();
}

// When a cycle started, by the wall clock (for the record) and the steady one (its duration).
struct CycleStart {
  // The wall clock may be adjusted in mid-cycle, so End minus Start is no dependable duration; the
  // steady reading supplies that.
  std::time_t Wall = std::time(nullptr);
  std::chrono::steady_clock::time_point Steady = std::chrono::steady_clock::now();
};

// Records how a cycle that took the run lock ended, for the status report and the metrics: its
// outcome, or the error that ended it. A record that cannot be written costs only the report,
// never the cycle.
void RecordCycle(const Settings& s, const CycleStart& start, const TActionOutcome& outcome,
                 const std::string& error) {
  TLastCycle cycle = LastCycleOf(outcome, error);
  cycle.Start = start.Wall;
  cycle.End = std::time(nullptr);
  cycle.Program = program_invocation_short_name;
  cycle.Pid = static_cast<long>(getpid());
  // The metrics are told before the file is written, so a failed write does not cost them the
  // cycle.
  TMetricas::Processo().CicloTerminou(
      cycle, outcome,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start.Steady).count());
  try {
    SaveLastCycle(cycle, ProgramFile(kArquivoUltimoCiclo));
  } catch (const std::exception& e) {
    // The Log callback is optional, and calling an empty std::function would throw out of this
    // handler.
    if (s.Log) s.Log(std::string("ATENÇÃO: ") + e.what());
  }
}

}  // namespace

// Captures the state and the factory maker rather than this, so the worker does not need the
// component to stay alive.
TAcao TFDOrvaneReplicator::Start(Operation operation) {
  return RunActionOnWorker([state = state_, factory = factory_, operation = std::move(operation)] {
    // Taken on the worker, not in the caller: this is the moment after which property changes no
    // longer affect the action.
    const Settings settings = state->Snapshot();
    TActionOutcome outcome = operation(factory(), settings);
    // The operation has returned and dropped its controller, so the memory it used is free to be
    // handed back.
    LiberarMemoria();
    return outcome;
  });
}

// Each call makes its own keeper. The caller must store the pointer, because discarding the result
// ends the hold at once.
std::shared_ptr<void> TFDOrvaneReplicator::ManterConexoesEntreCiclos() {
  return std::make_shared<FbKeepAttachments>();
}

// Runs one cycle and records it whether it returns or throws a std::exception. Errors are rethrown
// after recording, so the TAcao still carries them.
TAcao TFDOrvaneReplicator::Replicate() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    IControllerReplicatorPtr controller = BuildReplicator(factory, s);
    controller->ChartValue(s.Chart);
    controller->Log(s.Log);
    controller->EmailErro(s.EmailErro);
    controller->InjectBankId(s.InjectBankID);
    controller->RegraDeConflito(s.RegraDeConflito);
    controller->OfflineRetry(s.OfflineRetry);
    // Started after the controller is built and set up, so the recorded duration covers the
    // Replicate call and not the preparation.
    const CycleStart start;
    try {
      controller->Replicate(s.Limit, s.MasterKey, s.Sequencer);
    } catch (const EAbort&) {
      // Only the metrics hear of this. The record file is left alone and keeps describing the last
      // cycle that did run.
      TMetricas::Processo().CicloParadoNaTrava();
      throw;  // stopped at the run lock: no cycle ran
    } catch (const std::exception& e) {
      // The controller is still alive here, so the failures it gathered before the error are
      // recorded along with the error's text.
      RecordCycle(s, start, controller->Outcome(), e.what());
      throw;
    }
    const TActionOutcome outcome = controller->Outcome();
    RecordCycle(s, start, outcome, {});
    return outcome;
  });
}

// Without a dispatcher this behaves like the other actions. With one, the start is handed over and
// a relay promise gives the caller a TAcao before the worker exists.
TAcao TFDOrvaneReplicator::ApplyMetadata() {
  const TUiDispatcher dispatch = state_->Get(&Settings::UiDispatcher);
  // Captures this, unlike the worker's own function, so the component must still exist when the
  // dispatcher runs the step.
  auto start = [this] {
    return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
      return RunMetadata(factory, s, [&s](IControllerMetadata& c) {
        c.createReplicationStructure(s.ApplicationName, s.MasterKey);
      });
    });
  };
  if (!dispatch) return start();
  // The worker is created on the user-interface thread; the caller learns of its end through
  // a TAcao of its own that follows the worker's.
  auto relay = std::make_shared<std::promise<TActionOutcome>>();
  // The future is taken before dispatching, as the step may run at once or later on another
  // thread. The promise is shared because it cannot be copied, while std::function needs a
  // copyable callable.
  TAcao acao = relay->get_future().share();
  dispatch([start, relay] {
    try {
      TAcao worker = start();
      // Waiting for this worker here would block the user-interface thread until the operation
      // ended, so a second worker does the waiting.
      RunOnWorker([worker, relay] {
        try {
          // get() rethrows whatever ended the action, and the handler below passes that same
          // exception to the caller's TAcao.
          relay->set_value(worker.get());
        } catch (...) {
          relay->set_exception(std::current_exception());
        }
      });
    } catch (...) {
      // Reached when a worker cannot be started. The caller then receives that error instead of a
      // broken promise.
      relay->set_exception(std::current_exception());
    }
  });
  return acao;
}

TAcao TFDOrvaneReplicator::ApplyMetadataBankReplicator() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    return RunMetadata(factory, s,
                       [&s](IControllerMetadata& c) { c.createReplicationBank(s.MasterKey); });
  });
}

TAcao TFDOrvaneReplicator::ApplyMetadataMultiBranch() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    return RunMetadata(factory, s, [&s](IControllerMetadata& c) {
      // The only action that passes Factor on; the other structure operations do not use it.
      c.createMultiBranchStructure(s.ApplicationName, s.MasterKey, s.Factor);
    });
  });
}

TAcao TFDOrvaneReplicator::removeReplicationStructure() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    return RunMetadata(factory, s, [](IControllerMetadata& c) { c.removeReplicationStructure(); });
  });
}

TAcao TFDOrvaneReplicator::EnableReplicationStructure() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    return RunMetadata(factory, s, [&s](IControllerMetadata& c) {
      c.enableReplicationStructure(s.ApplicationName, s.MasterKey);
    });
  });
}

TAcao TFDOrvaneReplicator::DisableReplicationStructure() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    return RunMetadata(factory, s, [&s](IControllerMetadata& c) {
      c.disableReplicationStructure(s.ApplicationName, s.MasterKey);
    });
  });
}

// Sets fewer options than Replicate and writes no last-cycle record, so a backup does not show up
// as a cycle in the status report.
TAcao TFDOrvaneReplicator::BackupFull(int IdBancoOrigem) {
  return Start([IdBancoOrigem](const IControllerFactoryPtr& factory, const Settings& s) {
    IControllerReplicatorPtr controller = BuildReplicator(factory, s);
    controller->ChartValue(s.Chart);
    controller->Log(s.Log);
    controller->InjectBankId(s.InjectBankID);
    controller->BackupFull(s.ApplicationName, IdBancoOrigem);
    return controller->Outcome();
  });
}

TAcao TFDOrvaneReplicator::BackupTable(const std::string& Table, int IdBancoOrigem) {
  // Table is captured by value: the caller's string may be gone before the worker reads it.
  return Start([Table, IdBancoOrigem](const IControllerFactoryPtr& factory, const Settings& s) {
    IControllerReplicatorPtr controller = BuildReplicator(factory, s);
    controller->ChartValue(s.Chart);
    controller->Log(s.Log);
    controller->InjectBankId(s.InjectBankID);
    controller->BackupTable(s.ApplicationName, Table, IdBancoOrigem);
    return controller->Outcome();
  });
}

TAcao TFDOrvaneReplicator::ClearReplicateBank() {
  return Start([](const IControllerFactoryPtr& factory, const Settings& s) {
    IControllerReplicatorPtr controller = BuildReplicator(factory, s);
    controller->Log(s.Log);
    controller->InjectBankId(s.InjectBankID);
    controller->LimparCache();
    // The controller's outcome is not consulted, so only an exception tells the caller that
    // clearing failed.
    return TActionOutcome{};
  });
}

}  // namespace replicador
