#pragma once
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "controller/cycle_memory.h"
#include "controller/pair_schedule.h"
#include "controller/pair_transfer.h"
#include "model/interfaces.h"

namespace replicador {

// What one thread of the distribution works with: its pair transfer, over a replicator
// connection of its own (the first thread's is the register's), and attachments of its own to
// the pair's databases when their register connections are lent to other threads.
class IWorker {
 public:
  virtual ~IWorker() = default;
  virtual TPairTransfer& Transfer() = 0;
  // A new attachment made with the register entry's settings; Motivo says why it failed.
  virtual IModelConexaoPtr Attach(IModelConexao& Registro, std::string& Motivo) = 0;
  // Whether the thread's replicator connection answers, attaching it again when it was lost.
  virtual bool ReplicatorAnswers() = 0;
};

// The distribution of one cycle: its pairs run side by side, on up to kWorkers threads.
// Owns the pair schedule (TPairSchedule, whose rules say which pair runs when), the lending of
// the register's connections to the threads and the threads' own attachments, and the threads'
// lifetimes: Run returns once every thread has ended and its attachments are closed.
// Needs: the cycle's register (entries by position; the replicator at 0), the rows'
// descriptions (position k at k - 1), the cycle's facts (read only), a maker of each thread's
// IWorker (Local: the first thread, over the register's replicator connection; it may give
// nothing when the replicator cannot be attached, and the other threads then take its pairs),
// and the log, which the threads share one whole line at a time.
// Guarantees: each pair is read (its cache rows, then its sender's rows) before it takes its
// receiver, so a sender that freezes holds only its own pairs; a register connection is used
// by one thread at a time; a database lost over any thread is reported once, its pairs not yet
// taken are skipped and its register entry is left out of the rest of the cycle; an attachment
// of a thread's own that cannot be opened never marks the database lost: its pair waits for the
// register's connection. A thread whose own replicator attachment drops puts its pair back and
// goes on once it attaches again; a thread that cannot attach again leaves its pair to the
// cycle's outcome as a failure of that pair. Only the register's replicator connection lost
// under a pair raises (of its own kind, once all threads have ended), ending the cycle.
class TDistribution {
 public:
  struct TNeeds {
    std::vector<IModelConexaoPtr> Register;
    const std::vector<std::string>& Descriptions;
    const TCycleFacts& Facts;
    std::function<std::unique_ptr<IWorker>(bool Local, const TEvLog& Log)> NewWorker;
    TEvLog Log;
    // Shows and records a pair's failure (the first thread's controller's report).
    std::function<void(const std::string& Line, DbErrorKind Cause)> ReportFailure;
  };
  // Threads that replicate pairs at once, the caller's included. Over slow links they mostly
  // wait, and each holds an attachment of its own to the replicator database.
  static constexpr size_t kWorkers = 8;

  explicit TDistribution(TNeeds Needs) : needs_(std::move(Needs)) {}
  // Pares: register positions (sender, receiver), in the order a receiver must get them.
  void Run(const std::vector<std::pair<int, int>>& Pares, int Limit);

 private:
  class TThread;
  const std::string& Description(int Posicao) const {
    return needs_.Descriptions.at(static_cast<size_t>(Posicao - 1));
  }

  TNeeds needs_;
  std::unique_ptr<TPairSchedule> schedule_;
  const std::vector<std::pair<int, int>>* pairs_ = nullptr;
  int limit_ = 0;
  TEvLog log_;  // needs_.Log, one whole line at a time
  std::mutex lines_;
  std::mutex state_;
  std::exception_ptr error_;  // GUARDED_BY(state_): the register's replicator lost
  std::vector<int> lost_;     // GUARDED_BY(state_): positions lost over own attachments
  std::vector<std::pair<size_t, std::string>> abandoned_;  // GUARDED_BY(state_)
};

}  // namespace replicador
