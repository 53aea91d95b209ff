#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <mutex>

#include "controller/controller_replicacao.h"
#include "model/firebird/fb_connection.h"

namespace replicador {
namespace {

// Workers per sender. They share the server's cores, and each holds two attachments.
constexpr size_t kTrabalhadores = 4;

// What a worker hands back once its pairs are done.
struct TFimDoTrabalhador {
  bool restou_pendente = false;
  bool remetente_perdido = false;
  std::vector<int> sem_trabalhador;  // receivers left to the calling thread
};

// Position of the receiver in a worker's register.
constexpr size_t kReceptor = 2;

}  // namespace

std::unique_ptr<TControllerReplicacao> TControllerReplicacao::ParaTrabalhador(int i,
                                                                              const TEvLog& Log) {
  try {
    auto par = std::make_unique<TControllerReplicacao>(FReplicador);
    if (!par->Banco(0).ConnectionStatus()) return nullptr;
    par->FConexaoLocal->AdicionaConexao(Entry(i)->Conexao().tips());
    if (!par->Banco(1).ConnectionStatus()) return nullptr;
    par->FLog = Log;
    par->FEmailErro = FEmailErro;
    par->FAvisosDeErro = FAvisosDeErro;
    par->FInjectBankId = FInjectBankId;
    par->FRegraConflito = FRegraConflito;
    return par;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TControllerReplicacao::ReplicarJuntos(int i, const std::vector<int>& Receptores, int Limit) {
  std::atomic<size_t> proximo{0};
  // This thread takes pairs too, over its own attachments: only the extra workers attach.
  auto aqui = [&] {
    for (size_t k; (k = proximo++) < Receptores.size();)
      if (Entry(i)->Send() && Entry(Receptores[k])->Receive())
        ReplicarPar(i, Receptores[k], Limit, false);
  };
  if (Receptores.size() < 2) return aqui();
  const size_t extras = std::min(Receptores.size(), kTrabalhadores) - 1;

  // Every line reaches the log one at a time, this thread's included.
  const TEvLog original = FLog;
  std::mutex linhas;
  const TEvLog log = [&original, &linhas](const std::string& linha) {
    std::lock_guard lock(linhas);
    if (original) original(linha);
  };
  FLog = log;
  auto trabalhar = [&] {
    TFimDoTrabalhador fim;
    std::unique_ptr<TControllerReplicacao> par = ParaTrabalhador(i, log);
    for (size_t k; (k = proximo++) < Receptores.size();) {
      if (!par) {
        fim.sem_trabalhador.push_back(Receptores[k]);
        continue;
      }
      // The receiver's connection is this controller's: the worker borrows it for the pair
      // and hands it back before the worker's register is released, which would close it.
      std::vector<IModelConexaoPtr>& lista = par->FConexaoLocal->ListaConexoes();
      lista.push_back(Entry(Receptores[k]));
      try {
        par->ReplicarPar(1, static_cast<int>(kReceptor), Limit, false);
      } catch (...) {
        lista.resize(kReceptor);
        throw;
      }
      lista.resize(kReceptor);
    }
    if (par) {
      fim.restou_pendente = par->FRestouPendente;
      fim.remetente_perdido = !par->Entry(1)->Send();
    }
    return fim;
  };
  std::vector<std::future<TFimDoTrabalhador>> trabalhadores;
  for (size_t t = 0; t < extras; ++t)
    trabalhadores.push_back(std::async(std::launch::async, trabalhar));
  std::exception_ptr erro;
  try {
    aqui();
  } catch (...) {
    erro = std::current_exception();
  }
  std::vector<int> restantes;
  for (std::future<TFimDoTrabalhador>& trabalhador : trabalhadores) {
    try {
      const TFimDoTrabalhador fim = trabalhador.get();
      FRestouPendente = FRestouPendente || fim.restou_pendente;
      // Already reported by the worker that lost it.
      if (fim.remetente_perdido) Entry(i)->Send(false).Receive(false);
      restantes.insert(restantes.end(), fim.sem_trabalhador.begin(), fim.sem_trabalhador.end());
    } catch (...) {
      // Only the loss of the replicator database leaves a pair: the cycle ends with it.
      if (!erro) erro = std::current_exception();
    }
  }
  FLog = original;
  if (erro) std::rethrow_exception(erro);
  std::sort(restantes.begin(), restantes.end());
  for (int j : restantes)
    if (Entry(i)->Send() && Entry(j)->Receive()) ReplicarPar(i, j, Limit, false);
}

}  // namespace replicador
