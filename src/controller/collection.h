#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/side_by_side.h"
#include "controller/action_outcome.h"
#include "controller/controller_conexao.h"
#include "controller/cycle_memory.h"

namespace replicador {

// The cycle's collection step: the senders' capture rows into the replicator's cache.
// Needs: the cycle's register, loaded and attached (the replicator database at position 0, then one
// entry per BANCOS row that became one, Descriptions[k - 1] being entry k's DESCRICAO), the log and
// chart callbacks, the cycle memory (its outcome record takes a sender stopped at the Limit), the
// cycle's reporting of a failure and of a lost database (each shows its lines and records them),
// and the table order a receiver without a TABELASRECEBE list takes (may raise).
// Does: reads the senders side by side (at most 16 at once) while it copies each batch, once read,
// into the cache in register order, each change once for every receiving database that takes its
// table, successive senders' batches in one transaction up to a bound, and deletes each sender's
// copied rows from it in the background once the cache has committed them.
// A sender whose read is still running once the others' reads have stopped coming to an end
// (none ended for a grace) is deferred: one line says so, and the collection goes on without it;
// its register connection stays its read's until CollectDeferred, which the cycle calls once the
// other databases' pairs are done, and which copies its batch as any other. A sender whose
// clearing is still running once the collection is done and the same grace has passed is
// deferred the same way: its batch is in the cache, and CollectDeferred waits for its clearing.
// Guarantees: a change leaves its sender only once it is in the cache; lines and chart bars come in
// register order (a deferred sender's when it is collected); a failing sender is reported
// (CollectionFailure, and lost when its attachment went) and its rows wait there for the next
// cycle while the others go on; losing the replicator database raises, ending the cycle. No read
// or clearing outlives the object: its destruction waits for them (each bounded by the response
// time-out). One object serves one cycle, on its thread.
class TCollection {
 public:
  struct TNeeds {
    IControllerConexao& Register;
    const std::vector<std::string>& Descriptions;
    std::function<void(const std::string&)> Log;
    std::function<void(const std::string& Title, double Value, bool Clear)> Chart;
    TCycleMemory& Memory;
    std::function<void(TFailureKind, const std::string& Line, DbErrorKind Cause)> ReportFailure;
    std::function<void(const std::string& Line, const std::string& Motivo)> ReportLost;
    std::function<std::vector<std::string>(IModelConexao& Receiver)> InsertOrder;
  };

  explicit TCollection(TNeeds Needs);
  ~TCollection();
  TCollection(const TCollection&) = delete;
  TCollection& operator=(const TCollection&) = delete;

  // ColetarAlteracoes: at most Limit capture rows per sender. Returns with the deferred senders'
  // reads still under way.
  void Collect(int Limit);
  // The register positions of the senders deferred by Collect and not collected yet: nothing
  // may use their register connections meanwhile.
  const std::vector<int>& Deferred() const { return deferred_; }
  // Waits for the deferred senders' reads and copies their batches into the cache, then for
  // their clearings; their register connections are free again.
  void CollectDeferred();
  // Whether the sender's capture table holds anything, asked in one request (in the sender's
  // reading transaction). Raises DbError.
  static bool HasCaptured(IModelConexao& Sender);

 private:
  struct TSenderBatch;
  class TCacheTransaction;
  // A receiving database and the tables it takes (nothing: every table).
  struct TCollectionReceiver {
    int64_t Id;
    const std::optional<std::set<std::string>>& Tables;
  };

  // The sender's batch, read, into the open cache transaction (committed once it is full).
  void TakeBatch(int Sender, TCacheTransaction& Transaction);
  void Commit(TCacheTransaction& Transaction);
  // Defers the senders of Collected whose clearings have not ended within the grace, taking them
  // out of Collected.
  void DeferLateClearings(std::vector<int>& Collected);
  // Waits for the senders' clearings and reports those that failed.
  void EndClearings(const std::vector<int>& Senders);
  // Whether database k's connection is this thread's: its read and its clearing have ended. A
  // deferred sender's, or one whose read stops answering meanwhile, is not.
  bool Free(size_t k);
  TSideBySideInBackground::Patience Grace() const;
  IModelConexao& Database(int Position);
  int DatabaseCount();
  const std::string& Description(int Position);
  void ReadBatch(IModelConexao& Sender, int Limit, TSenderBatch& Batch);
  size_t CopyToCache(IModelConexao& Sender, const std::string& Descricao, TSenderBatch& Batch);
  static void ClearCaptured(IModelConexao& Sender, TSenderBatch& Batch) noexcept;
  void CollectionFailed(IModelConexao& Sender, const std::string& Descricao,
                        const std::exception& Error);
  // The registered databases that receive changes, other than the sender.
  std::vector<TCollectionReceiver> Receivers(int Sender);
  const std::optional<std::set<std::string>>& ReceiverTables(int64_t Id, const std::string& List);

  TNeeds needs_;
  // The tables each receiver takes, by ID and list, worked out once per cycle.
  std::map<std::pair<int64_t, std::string>, std::optional<std::set<std::string>>> receiver_tables_;
  int limit_ = 0;
  TSideBySideInBackground::Clock::time_point start_;
  std::atomic<int> reads_ended_{0};  // the senders' reads that have ended, failed ones included
  // By register position (0, the replicator, unused). The clearings use their batches and the
  // reads both: declared in this order, so that on destruction the reads end first, then the
  // clearings, before the batches go.
  std::vector<TSenderBatch> batches_;
  std::vector<std::future<void>> clearing_;
  std::vector<int> deferred_;
  std::set<int> clearing_late_;  // deferred once their batches were in the cache
  std::unique_ptr<TSideBySideInBackground> reads_;
};

}  // namespace replicador
