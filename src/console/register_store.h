#pragma once
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "model/tipificacoes.h"

namespace replicador {
class IModelConexao;
}

namespace replicador::console {

// The console's own connection to the replicator database (the registers, the master-server
// refresh, the check before a cycle, the pending count). Nothing here ever runs on the
// user-interface thread: jobs run one after the other, in the order given, on a background
// worker that owns the connection, so a server that does not answer holds up only that worker
// (the connection gives up after its connect time-out). The worker releases itself when the
// queue is empty; jobs still queued when the store goes are dropped.
class TRegisterStore {
 public:
  using TTrabalho = std::function<void(IModelConexao&)>;

  TRegisterStore();
  ~TRegisterStore();
  TRegisterStore(const TRegisterStore&) = delete;
  TRegisterStore& operator=(const TRegisterStore&) = delete;

  // Where the connection goes from now on; the next job attaches again.
  void Configurar(const TTipsConexao& tips);
  // Queues the job. It reports its own results (through NaThreadDaInterface); an exception it
  // lets out is dropped so that the next job still runs.
  void Executar(TTrabalho job);
  // Jobs queued or running.
  int Pendentes() const;

 private:
  struct State;
  static void Drenar(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
};

// What a job could not do, where and why, for the operator: "Não foi possível <oQue> no banco do
// replicador <host/port:path>: " followed by the reason and the client's message. inicio: when
// the failed step began (a connect time-out is told apart by the time it took).
QString FalhaNoReplicador(const QString& oQue, IModelConexao& conexao, const std::exception& e,
                          std::chrono::steady_clock::time_point inicio);

}  // namespace replicador::console
