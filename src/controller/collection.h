#pragma once
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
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
// Guarantees: a change leaves its sender only once it is in the cache; lines and chart bars come in
// register order; a failing sender is reported (CollectionFailure, and lost when its attachment
// went) and its rows wait there for the next cycle while the others go on; losing the replicator
// database raises, ending the cycle. One object serves one cycle, on its thread.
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

  explicit TCollection(TNeeds Needs) : needs_(std::move(Needs)) {}

  // ColetarAlteracoes: at most Limit capture rows per sender.
  void Collect(int Limit);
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

  IModelConexao& Database(int Position);
  int DatabaseCount();
  const std::string& Description(int Position);
  void ReadBatch(IModelConexao& Sender, int Limit, TSenderBatch& Batch);
  // Free(k): waits until database k's connection is not in use by the senders' reads and
  // clearings still under way, before a receiver's connection is used here.
  size_t CopyToCache(IModelConexao& Sender, const std::string& Descricao, TSenderBatch& Batch,
                     const std::function<void(size_t)>& Free);
  static void ClearCaptured(IModelConexao& Sender, TSenderBatch& Batch) noexcept;
  void CollectionFailed(IModelConexao& Sender, const std::string& Descricao,
                        const std::exception& Error);
  // The registered databases that receive changes, other than the sender.
  std::vector<TCollectionReceiver> Receivers(int Sender, const std::function<void(size_t)>& Free);
  const std::optional<std::set<std::string>>& ReceiverTables(
      int64_t Id, const std::string& List, const std::function<void(size_t)>& Free);

  TNeeds needs_;
  // The tables each receiver takes, by ID and list, worked out once per cycle.
  std::map<std::pair<int64_t, std::string>, std::optional<std::set<std::string>>> receiver_tables_;
};

}  // namespace replicador
