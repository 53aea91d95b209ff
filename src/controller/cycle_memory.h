#pragma once
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/comma_list.h"
#include "controller/action_outcome.h"
#include "model/catalogue_names.h"
#include "model/interfaces.h"

namespace replicador {

// What the cache holds when distribution starts, fixed before the pairs start: an immutable
// value that every thread reads without a lock.
struct TCycleFacts {
  // (sender ID, receiver ID) -> the tables (cache names) with rows for the pair.
  using PendingTables = std::map<std::pair<int, int>, std::set<std::string>>;
  PendingTables Pending;
  std::set<int> ReceiversWithScripts;

  // The pairs of the sender with rows of the table (its cache name) pending.
  size_t PairsCarrying(int Sender, const std::string& Table) const {
    size_t pairs = 0;
    for (const auto& [pair, tables] : Pending)
      if (pair.first == Sender && tables.contains(Table)) ++pairs;
    return pairs;
  }

  // Whether the cache holds rows for a receiver outside `Receivers`: only then can the cache
  // hold orphaned rows, and only then is it worth a transaction that writes.
  bool AnyReceiverOutside(const std::set<int>& Receivers) const {
    for (const auto& [pair, tables] : Pending)
      if (!Receivers.contains(pair.second)) return true;
    return false;
  }
};

// What the threads of one cycle learn once and share: each database's catalogue and table
// orders (keyed by register ID, whichever connection asked), the lines given only once per
// cycle (warnings, a database reported lost), the cycle's outcome as its threads record it,
// and the facts of the distribution. Thread-safe.
class TCycleMemory {
 public:
  using PendingTables = TCycleFacts::PendingTables;

  std::shared_ptr<TCatalogueMemory> Catalogue(int DatabaseId) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<TCatalogueMemory>& memory = catalogues_[DatabaseId];
    if (!memory) memory = std::make_shared<TCatalogueMemory>();
    return memory;
  }
  // The database's table order for the action, read once (by Read) per cycle.
  std::vector<std::string> TableOrder(int DatabaseId, const std::string& Action,
                                      const std::function<std::vector<std::string>()>& Read) {
    {
      std::lock_guard lock(mutex_);
      if (const auto found = orders_.find({DatabaseId, Action}); found != orders_.end())
        return found->second;
    }
    std::vector<std::string> order = Read();
    std::lock_guard lock(mutex_);
    return orders_.emplace(std::make_pair(DatabaseId, Action), std::move(order)).first->second;
  }
  // A configured list, or else the database's table order for the action, read once per cycle
  // (from the order file or the catalogue) however many pairs and tables ask.
  std::vector<std::string> ListOrOrder(const std::string& List, IModelConexao& Database,
                                       const std::string& Action) {
    if (!List.empty()) return SplitCommaList(List);
    return TableOrder(Database.ID(), Action, [&] { return Database.TableOrder(Action); });
  }
  // A sender's answer, asked right after its attach, whether its capture table holds anything;
  // taken (once) by the collection, which asks again when there is none.
  void Captured(int DatabaseId, bool Any) {
    std::lock_guard lock(mutex_);
    captured_[DatabaseId] = Any;
  }
  std::optional<bool> TakeCaptured(int DatabaseId) {
    std::lock_guard lock(mutex_);
    const auto found = captured_.find(DatabaseId);
    if (found == captured_.end()) return std::nullopt;
    const bool any = found->second;
    captured_.erase(found);
    return any;
  }
  // A part of a sender's rows, read once (by Read) for the Takers pairs of the sender that carry
  // the same part (Key names the sender, the table, the columns and the part's keys): in a star,
  // the head office's catalogue for every store. A pair that comes while another reads the part
  // waits for that read; when it fails, each pair reads for itself. A part is let go once its
  // last pair has taken it; parts still waiting for a pair hold at most kSharedBytes (past
  // that, each pair reads for itself), so wide rows (images) cost memory per part in flight,
  // not per table.
  TPartRowsPtr SharedPart(const std::string& Key, size_t Takers,
                          const std::function<TPartRowsPtr()>& Read);
  static constexpr size_t kSharedBytes = 64 * 1024 * 1024;
  // What the parts kept for pairs still to come hold.
  size_t SharedBytes() {
    std::lock_guard lock(mutex_);
    return part_bytes_;
  }

  // Cache rows whose changes are on their receivers, held so that they leave the cache
  // together: under forced writes a commit that wrote writes every page it touched, and the
  // collection lays the rows of a change for every receiver side by side, so a commit per pair
  // wrote each page of a star's catalogue once per store. Returns every row held, for the caller
  // to delete now, once Bound of them wait; TakeDelivered takes the rest when the pairs are done.
  std::vector<std::string> Delivered(const std::vector<std::string>& Guuids, size_t Bound) {
    std::lock_guard lock(mutex_);
    delivered_.insert(Guuids.begin(), Guuids.end());
    if (delivered_.size() < Bound) return {};
    return TakeDeliveredLocked();
  }
  std::vector<std::string> TakeDelivered() {
    std::lock_guard lock(mutex_);
    return TakeDeliveredLocked();
  }
  // Whether the cache row is held as delivered: still in the cache, but no longer on its way.
  bool IsDelivered(const std::string& Guuid) {
    std::lock_guard lock(mutex_);
    return delivered_.contains(Guuid);
  }

  // Whether the line is given for the first time in the cycle.
  bool First(const std::string& Line) {
    std::lock_guard lock(mutex_);
    return given_.insert(Line).second;
  }

  // REQUIRES: no pair of the cycle running (the threads that read the facts start after it).
  void Fix(TCycleFacts Facts) { facts_ = std::make_shared<const TCycleFacts>(std::move(Facts)); }
  // Empty until fixed.
  const TCycleFacts& Facts() const { return *facts_; }

  TOutcomeRecord Outcome;

 private:
  std::mutex mutex_;
  std::map<int, std::shared_ptr<TCatalogueMemory>> catalogues_;
  std::map<std::pair<int, std::string>, std::vector<std::string>> orders_;
  std::set<std::string> given_;
  std::set<std::string> delivered_;
  // REQUIRES: mutex_ held.
  std::vector<std::string> TakeDeliveredLocked() {
    std::vector<std::string> guuids(delivered_.begin(), delivered_.end());
    delivered_.clear();
    return guuids;
  }
  std::map<int, bool> captured_;
  struct TSharedPart {
    std::shared_future<TPartRowsPtr> rows;
    size_t takers;     // pairs still to take it
    size_t bytes = 0;  // counted in part_bytes_ once read
  };
  // REQUIRES: mutex_ held.
  void Taken(std::map<std::string, TSharedPart>::iterator Part);
  std::map<std::string, TSharedPart> parts_;
  size_t part_bytes_ = 0;
  std::shared_ptr<const TCycleFacts> facts_ = std::make_shared<const TCycleFacts>();
};

}  // namespace replicador
