#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "common/side_by_side.h"
#include "common/sql_text.h"
#include "controller/controller_replicacao.h"
#include "controller/pair_schedule.h"
#include "model/firebird/fb_connection.h"

namespace replicador {
namespace {

// Threads that replicate pairs at once, this one included. Over slow links they mostly wait,
// and each holds an attachment of its own to the replicator database.
constexpr size_t kTrabalhadores = 8;

// A database of the pair could not be attached by the worker.
struct TParSemConexao {};

}  // namespace

std::unique_ptr<TControllerReplicacao> TControllerReplicacao::ParaTrabalhador(bool Local,
                                                                              const TEvLog& Log) {
  try {
    // The register's replicator connection is lent, never closed with the worker.
    if (Local && !Banco(0).ConnectionStatus()) return nullptr;
    auto par = Local ? std::unique_ptr<TControllerReplicacao>(new TControllerReplicacao())
                     : std::make_unique<TControllerReplicacao>(FReplicador);
    if (Local) par->FConexaoLocal->ListaConexoes().push_back(Entry(0));
    if (!par->Banco(0).ConnectionStatus()) return nullptr;
    par->FLog = Log;
    par->FEmailErro = FEmailErro;
    par->FAvisosDeErro = FAvisosDeErro;
    par->FInjectBankId = FInjectBankId;
    par->FMemory = FMemory;
    par->FRegraConflito = FRegraConflito;
    return par;
  } catch (const std::exception&) {
    return nullptr;
  }
}

void TControllerReplicacao::ReplicarJuntos(const std::vector<std::pair<int, int>>& Pares,
                                           int Limit) {
  if (Pares.empty()) return;
  std::vector<TPairSchedule::Pair> pairs;
  for (const auto& [i, j] : Pares) {
    const int receiver = Entry(j)->ID();
    std::set<std::string> tables;
    if (const auto pending = FMemory->Pending.find({Entry(i)->ID(), receiver});
        pending != FMemory->Pending.end())
      for (const std::string& table : pending->second) tables.insert(ToUpper(table));
    pairs.push_back({i, j, std::move(tables), FMemory->ReceiversWithScripts.contains(receiver)});
  }
  TPairSchedule agenda(std::move(pairs));

  // Every line reaches the log one at a time.
  const TEvLog original = FLog;
  std::mutex linhas;
  const TEvLog log = [&original, &linhas](const std::string& linha) {
    std::lock_guard lock(linhas);
    if (original) original(linha);
  };
  FLog = log;

  std::mutex estado;
  std::exception_ptr erro;    // the replicator database lost: the cycle ends
  std::vector<int> perdidos;  // register positions lost over a worker's own attachment

  auto trabalhar = [&](size_t t) {
    std::unique_ptr<TControllerReplicacao> par = ParaTrabalhador(t == 0, log);
    if (!par) return;  // the others take its pairs
    TPairTransfer transfer = par->Transfer();
    std::vector<IModelConexaoPtr>& lista = par->FConexaoLocal->ListaConexoes();
    // The worker's own attachments, by register position, for databases whose register
    // connection another thread holds; kept for the cycle.
    std::map<int, IModelConexaoPtr> proprias;
    // Nothing when the database cannot be attached now; the loss is reported once.
    auto conexao = [&](int posicao, bool do_registro) -> IModelConexaoPtr {
      if (do_registro) return Entry(posicao);
      IModelConexaoPtr& propria = proprias[posicao];
      if (propria && propria->ConnectionStatus()) return propria;
      propria.reset();
      std::string motivo;
      try {
        par->FConexaoLocal->AdicionaConexao(Entry(posicao)->Conexao().tips());
        propria = lista.back();
        lista.pop_back();
        motivo = propria->MotivoDaFalha();
      } catch (const std::exception& e) {
        motivo = e.what();
      }
      if (propria && propria->ConnectionStatus()) return propria;
      transfer.BancoPerdido(FDescricoes.at(static_cast<size_t>(posicao - 1)), motivo);
      return nullptr;
    };
    while (const std::optional<TPairSchedule::Taken> taken = agenda.Take()) {
      const auto [i, j] = Pares[taken->index];
      bool remetente_perdido = false;
      bool receptor_perdido = false;
      try {
        const IModelConexaoPtr S = conexao(i, taken->register_sender);
        const IModelConexaoPtr R = S ? conexao(j, taken->register_receiver) : nullptr;
        if (!S || !R) {
          remetente_perdido = !S;
          receptor_perdido = S && !R;
          throw TParSemConexao();
        }
        transfer.ReplicarPar(S, R, Limit, false);
        transfer.VerificarConexoes(S, R);
        remetente_perdido = !S->Send();
        receptor_perdido = !R->Receive();
      } catch (const TParSemConexao&) {
        // Reported; the database's other pairs are skipped.
      } catch (...) {
        agenda.Done(*taken, false, false);
        std::lock_guard lock(estado);
        if (!erro) erro = std::current_exception();
        break;
      }
      agenda.Done(*taken, remetente_perdido, receptor_perdido);
      if (remetente_perdido || receptor_perdido) {
        std::lock_guard lock(estado);
        if (remetente_perdido) perdidos.push_back(i);
        if (receptor_perdido) perdidos.push_back(j);
      }
    }
    // The replicator's connection of this thread is the register's: not the worker's to close.
    if (t == 0) lista.clear();
  };
  SideBySide(std::min(Pares.size(), kTrabalhadores), kTrabalhadores, trabalhar);
  FLog = original;

  // Lost over a worker's own attachment: the register's entry is left out of the rest of the
  // cycle too (the line was given once already).
  for (int posicao : perdidos) Entry(posicao)->Send(false).Receive(false);
  if (erro) std::rethrow_exception(erro);
}

}  // namespace replicador
