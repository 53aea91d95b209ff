#include "controller/distribution.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "common/error.h"
#include "common/side_by_side.h"
#include "common/sql_text.h"

namespace replicador {
namespace {

// Times a thread attaches to the replicator database again after its connection dropped under
// a pair, before it leaves its pairs to the others: a link that keeps dropping is not retried
// for ever.
constexpr int kResumes = 2;

}  // namespace

// One thread of the distribution: takes pairs from the schedule until none is left.
class TDistribution::TThread {
 public:
  TThread(TDistribution& Owner, std::unique_ptr<IWorker> NewWorker, bool Local)
      : owner_(Owner), worker_(std::move(NewWorker)), local_(Local) {}

  void Run() {
    TPairTransfer& transfer = worker_->Transfer();
    TPairSchedule& agenda = *owner_.schedule_;
    while (std::optional<TPairSchedule::Taken> taken = agenda.Take()) {
      const auto [i, j] = (*owner_.pairs_)[taken->index];
      try {
        if (!RunPair(transfer, *taken, i, j)) continue;
      } catch (const std::exception& e) {
        if (Resume(*taken)) continue;
        Abandon(*taken, e);
        return;
      }
    }
  }

 private:
  // Runs one pair taken; false when it was put back for later.
  bool RunPair(TPairTransfer& transfer, TPairSchedule::Taken& taken, int i, int j) {
    TPairSchedule& agenda = *owner_.schedule_;
    const int limit = owner_.limit_;
    agenda.Known(taken, transfer.LerPendentesDoPar(RegisterEntry(i), RegisterEntry(j), limit));
    const IModelConexaoPtr S = Connection(i, taken.register_sender);
    if (!S) {
      agenda.Return(taken, i);
      return false;
    }
    transfer.LerDoRemetente(S);
    if (!S->ConnectionStatus()) {
      transfer.VerificarConexao(S);
      MarkLost(taken, true, false);
      return true;
    }
    if (!agenda.Write(taken)) {
      agenda.Done(taken, false, false);  // the receiver was found lost meanwhile
      return true;
    }
    const IModelConexaoPtr R = Connection(j, taken.register_receiver);
    if (!R) {
      agenda.Return(taken, j);
      return false;
    }
    transfer.ReplicarPar(S, R, limit, false);
    transfer.VerificarConexoes(S, R);
    MarkLost(taken, !S->Send(), !R->Receive());
    return true;
  }

  const IModelConexaoPtr& RegisterEntry(int Posicao) const {
    return owner_.needs_.Register.at(static_cast<size_t>(Posicao));
  }

  // The register's connection when the schedule lent it, else the thread's own attachment,
  // opened when first needed and kept for the cycle; nothing when that cannot be opened now.
  IModelConexaoPtr Connection(int Posicao, bool DoRegistro) {
    if (DoRegistro) return RegisterEntry(Posicao);
    IModelConexaoPtr& propria = own_[Posicao];
    if (propria && propria->ConnectionStatus()) return propria;
    std::string motivo;
    try {
      propria = worker_->Attach(*RegisterEntry(Posicao), motivo);
    } catch (const std::exception&) {
      propria.reset();
    }
    if (propria && propria->ConnectionStatus()) return propria;
    propria.reset();
    return nullptr;
  }

  void MarkLost(const TPairSchedule::Taken& Taken, bool Sender, bool Receiver) {
    owner_.schedule_->Done(Taken, Sender, Receiver);
    if (!Sender && !Receiver) return;
    const auto [i, j] = (*owner_.pairs_)[Taken.index];
    std::lock_guard lock(owner_.state_);
    if (Sender) owner_.lost_.push_back(i);
    if (Receiver) owner_.lost_.push_back(j);
  }

  // The replicator database failed this thread under a pair (the transfer raises nothing else):
  // when its connection answers again, the pair goes back to the schedule, to be run anew (a
  // pair run twice does no harm: a cache row leaves only once applied).
  // The cycle's own replicator connection (the first thread's) lost ends the cycle, as before.
  bool Resume(const TPairSchedule::Taken& Taken) {
    if (local_ || resumes_ >= kResumes) return false;
    ++resumes_;
    try {
      if (!worker_->ReplicatorAnswers()) return false;
    } catch (const std::exception&) {
      return false;
    }
    owner_.schedule_->Return(Taken);
    return true;
  }

  // The thread ends; its pair is ended unrun, so that no later pair waits for it.
  void Abandon(const TPairSchedule::Taken& Taken, const std::exception& Error) {
    owner_.schedule_->Done(Taken, false, false);
    std::lock_guard lock(owner_.state_);
    if (local_) {
      if (!owner_.error_) owner_.error_ = std::current_exception();
    } else {
      owner_.abandoned_.emplace_back(Taken.index, Error.what());
    }
  }

  TDistribution& owner_;
  std::unique_ptr<IWorker> worker_;
  const bool local_;
  int resumes_ = 0;
  // The thread's own attachments, by register position, for databases whose register
  // connection another thread holds; closed with the thread.
  std::map<int, IModelConexaoPtr> own_;
};

void TDistribution::Run(const std::vector<std::pair<int, int>>& Pares, int Limit) {
  if (Pares.empty()) return;
  std::vector<TPairSchedule::Pair> pairs;
  for (const auto& [i, j] : Pares) {
    const int sender = needs_.Register.at(static_cast<size_t>(i))->ID();
    const int receiver = needs_.Register.at(static_cast<size_t>(j))->ID();
    std::set<std::string> tables;
    if (const auto pending = needs_.Facts.Pending.find({sender, receiver});
        pending != needs_.Facts.Pending.end())
      for (const std::string& table : pending->second) tables.insert(ToUpper(table));
    pairs.push_back(
        {i, j, std::move(tables), needs_.Facts.ReceiversWithScripts.contains(receiver)});
  }
  schedule_ = std::make_unique<TPairSchedule>(std::move(pairs));
  pairs_ = &Pares;
  limit_ = Limit;
  log_ = [this](const std::string& linha) {
    std::lock_guard lock(lines_);
    if (needs_.Log) needs_.Log(linha);
  };

  SideBySide(std::min(Pares.size(), kWorkers), kWorkers, [this](size_t t) {
    std::unique_ptr<IWorker> worker;
    try {
      worker = needs_.NewWorker(t == 0, log_);
    } catch (const std::exception&) {
      // As if the replicator could not be attached.
    }
    if (!worker) return;  // the others take its pairs
    TThread(*this, std::move(worker), t == 0).Run();
  });

  // Lost over a thread's own attachment: the register's entry is left out of the rest of the
  // cycle too (the line was given once already).
  for (int posicao : lost_)
    needs_.Register.at(static_cast<size_t>(posicao))->Send(false).Receive(false);
  if (error_) std::rethrow_exception(error_);
  // The cycle's replicator connection answers: a pair that a thread left is that pair's failure.
  for (const auto& [index, mensagem] : abandoned_) {
    const auto [i, j] = Pares[index];
    needs_.ReportFailure("ERROR: " + Description(i) + " -> " + Description(j) + " | " + mensagem,
                         DbErrorKind::ConnectionLost);
  }
}

}  // namespace replicador
