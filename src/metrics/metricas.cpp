#include "metrics/metricas.h"

#include <algorithm>

#include "component/versao_aplicacao.h"

namespace replicador {

TMetricas& TMetricas::Processo() {
  static TMetricas metricas;
  return metricas;
}

void TMetricas::CicloTerminou(const TLastCycle& Registro, const TActionOutcome& Outcome,
                              double Segundos) {
  const TCycleFigures& f = Outcome.Figures;
  const auto refused = static_cast<uint64_t>(
      std::count_if(Outcome.Failures.begin(), Outcome.Failures.end(),
                    [](const TFailure& x) { return x.Kind == TFailureKind::RefusedRow; }));
  std::lock_guard lock(mutex_);
  TMetricsSnapshot& s = snapshot_;
  ++s.Cycles[CycleOutcomeLabel(Registro)];
  s.LastCycle = Registro;
  s.LastCycleSeconds = Segundos;
  for (const auto& [sender, rows] : f.Collected) s.RowsCollected[sender] += rows;
  for (const auto& [pair, rows] : f.Applied) s.RowsApplied[pair] += rows;
  // Per-cycle figures replace the last cycle's; a database the cycle did not count keeps
  // nothing stale.
  for (auto& [name, db] : s.Databases) db.PendingCapture.reset(), db.PendingCache.reset();
  for (const auto& [name, rows] : f.PendingCapture) s.Databases[name].PendingCapture = rows;
  for (const auto& [name, rows] : f.PendingCache) s.Databases[name].PendingCache = rows;
  if (f.CacheAtStart >= 0) s.PendingCacheTotal = f.CacheAtStart;
  // Off the network since the first cycle of this process that found it so. The back-off
  // state kept across runs, once there, is the better source for this time.
  for (const auto& [name, reachable] : f.Reachable) {
    TMetricsDatabase& db = s.Databases[name];
    db.Reachable = reachable;
    if (reachable)
      db.OfflineSince.reset();
    else if (!db.OfflineSince)
      db.OfflineSince = Registro.Start;
  }
  for (const auto& [name, encrypted] : f.Encrypted) s.Databases[name].Encrypted = encrypted;
  s.ConflictsResolved = s.ConflictsResolved.value_or(0) + Outcome.ConflictsResolved;
  s.RowsRefused = s.RowsRefused.value_or(0) + refused;
  s.RefusedRowsWaiting = static_cast<int64_t>(refused);
}

void TMetricas::CicloParadoNaTrava() {
  std::lock_guard lock(mutex_);
  ++snapshot_.Cycles["stopped_at_lock"];
}

TMetricsSnapshot TMetricas::Retrato() const {
  TMetricsSnapshot s;
  {
    std::lock_guard lock(mutex_);
    s = snapshot_;
  }
  s.Version = VersaoAplicacao();
  s.RunLock = TControllerThreadSafe::Holder();
  return s;
}

}  // namespace replicador
