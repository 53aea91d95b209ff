#pragma once
#include <mutex>

#include "controller/action_outcome.h"
#include "metrics/metrics_snapshot.h"

namespace replicador {

// What this process's cycles reported, kept for the metrics: the component records every cycle
// here as it ends (console and replicador-cli alike), and a scrape reads it without waiting on
// anything but a short lock. Thread-safe.
class TMetricas {
 public:
  static TMetricas& Processo();

  // A cycle that ran: its record (LAST_CYCLE.ini's), outcome and exact duration.
  void CicloTerminou(const TLastCycle& Registro, const TActionOutcome& Outcome, double Segundos);
  // A cycle that found the run lock held and did not run.
  void CicloParadoNaTrava();
  // The figures so far, with the run lock as its file says now and the program's version.
  TMetricsSnapshot Retrato() const;

 private:
  mutable std::mutex mutex_;
  TMetricsSnapshot snapshot_;
};

}  // namespace replicador
