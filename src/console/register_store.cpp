#include "register_store.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "component/worker_thread.h"
#include "model/model_conexao.h"
#include "model/motivo_falha_conexao.h"

namespace replicador::console {

struct TRegisterStore::State {
  std::mutex mutex;
  std::condition_variable parou;  // the worker has ended
  std::deque<TTrabalho> fila;
  bool trabalhando = false;  // a worker drains the queue
  bool encerrada = false;
  int pendentes = 0;
  TTipsConexao tips;
  int versao = 0;  // bumped by Configurar: the worker attaches again
  // Used only by the worker that drains the queue.
  IModelConexaoPtr conexao;
  int versao_conexao = -1;
};

TRegisterStore::TRegisterStore() : state_(std::make_shared<State>()) {}

TRegisterStore::~TRegisterStore() {
  std::unique_lock lock(state_->mutex);
  state_->encerrada = true;
  state_->pendentes -= static_cast<int>(state_->fila.size());
  state_->fila.clear();
  // The connection is closed on a worker as well; the job under way, if any, is given a few
  // seconds to end, so a program that ends leaves no attachment behind. A server that does not
  // answer is not waited for longer.
  if (!state_->trabalhando && state_->conexao) {
    state_->trabalhando = true;
    Drenar(state_);
  }
  state_->parou.wait_for(lock, std::chrono::seconds(3), [this] { return !state_->trabalhando; });
}

void TRegisterStore::Configurar(const TTipsConexao& tips) {
  std::lock_guard lock(state_->mutex);
  state_->tips = tips;
  ++state_->versao;
}

int TRegisterStore::Pendentes() const {
  std::lock_guard lock(state_->mutex);
  return state_->pendentes;
}

void TRegisterStore::Executar(TTrabalho job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->fila.push_back(std::move(job));
    ++state_->pendentes;
    if (state_->trabalhando) return;
    state_->trabalhando = true;
  }
  Drenar(state_);
}

void TRegisterStore::Drenar(const std::shared_ptr<State>& s) {
  RunOnWorker([s] {
    for (;;) {
      TRegisterStore::TTrabalho job;
      TTipsConexao tips;
      bool reconectar = false;
      {
        std::unique_lock lock(s->mutex);
        if (s->fila.empty() || s->encerrada) {
          if (s->encerrada) {
            IModelConexaoPtr ultima = std::move(s->conexao);
            lock.unlock();
            ultima.reset();
            lock.lock();
          }
          s->trabalhando = false;
          s->parou.notify_all();
          return;
        }
        job = std::move(s->fila.front());
        s->fila.pop_front();
        reconectar = s->versao != s->versao_conexao;
        tips = s->tips;
        s->versao_conexao = s->versao;
      }
      try {
        // Never throws for an unreachable server: the first statement reports it.
        if (reconectar || !s->conexao) s->conexao = TModelConexao::New(tips);
        job(*s->conexao);
      } catch (...) {
      }
      std::lock_guard lock(s->mutex);
      --s->pendentes;
    }
  });
}

QString FalhaNoReplicador(const QString& oQue, IModelConexao& conexao, const std::exception& e,
                          std::chrono::steady_clock::time_point inicio) {
  const TTipsConexao& tips = conexao.Conexao().tips();
  const auto tempo = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - inicio);
  return "Não foi possível " + oQue + " no banco do replicador " +
         QString::fromStdString(FbConnection::ConnectionString(tips)) + ": " +
         QString::fromStdString(ExplicarErroDoBanco(e, tips.ConnectTimeout, tempo));
}

}  // namespace replicador::console
