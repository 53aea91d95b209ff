#include <exception>
#include <memory>
#include <string>

#include "controller/controller_replicacao.h"
#include "controller/distribution.h"
#include "model/firebird/fb_connection.h"

namespace replicador {

// A thread of the distribution: a controller of its own whose register holds the replicator
// database only (the cycle's register connection for the first thread, a new attachment for
// the others), sharing the log, the mail memory, the cycle memory and the options of the
// cycle's controller.
class TControllerReplicacao::TWorker : public IWorker {
 public:
  TWorker(std::unique_ptr<TControllerReplicacao> Par, bool Local)
      : par_(std::move(Par)), local_(Local), transfer_(par_->Transfer()) {}
  // The register's replicator connection is lent, never closed with the thread.
  ~TWorker() override {
    if (local_) par_->FConexaoLocal->ListaConexoes().clear();
  }

  TPairTransfer& Transfer() override { return transfer_; }

  IModelConexaoPtr Attach(IModelConexao& Registro, std::string& Motivo) override {
    std::vector<IModelConexaoPtr>& lista = par_->FConexaoLocal->ListaConexoes();
    par_->FConexaoLocal->AdicionaConexao(Registro.Conexao().tips());
    IModelConexaoPtr propria = lista.back();
    lista.pop_back();
    Motivo = propria->MotivoDaFalha();
    return propria;
  }

  bool ReplicatorAnswers() override {
    IModelConexao& replicador = par_->Banco(0);
    if (!replicador.ConnectionStatus()) replicador.Connected(true);
    return replicador.ConnectionStatus();
  }

 private:
  std::unique_ptr<TControllerReplicacao> par_;
  const bool local_;
  TPairTransfer transfer_;
};

std::unique_ptr<IWorker> TControllerReplicacao::NewWorker(bool Local, const TEvLog& Log) {
  // The register's replicator connection is lent, never closed with the worker.
  if (Local && !Banco(0).ConnectionStatus()) return nullptr;
  auto par = Local ? std::unique_ptr<TControllerReplicacao>(new TControllerReplicacao())
                   : std::make_unique<TControllerReplicacao>(FReplicador);
  if (Local) par->FConexaoLocal->ListaConexoes().push_back(Entry(0));
  if (!par->Banco(0).ConnectionStatus()) {
    if (Local) par->FConexaoLocal->ListaConexoes().clear();
    return nullptr;
  }
  par->FLog = Log;
  par->FEmailErro = FEmailErro;
  par->FAvisosDeErro = FAvisosDeErro;
  par->FInjectBankId = FInjectBankId;
  par->memory_ = memory_;
  par->FRegraConflito = FRegraConflito;
  return std::make_unique<TWorker>(std::move(par), Local);
}

void TControllerReplicacao::ReplicatePairsSideBySide(const std::vector<std::pair<int, int>>& Pares,
                                                     int Limit) {
  TDistribution(
      {.Register = FConexaoLocal->ListaConexoes(),
       .Descriptions = descriptions_,
       .Facts = memory_->Facts(),
       .NewWorker = [this](bool Local, const TEvLog& Log) { return NewWorker(Local, Log); },
       .Log = FLog,
       .ReportFailure =
           [this](const std::string& Line, DbErrorKind Cause) {
             ReportFailure(TFailureKind::PairFailure, Line, Cause);
           }})
      .Run(Pares, Limit);
}

}  // namespace replicador
