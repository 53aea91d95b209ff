/*
 * Collects what the threads of an action report and answers whether and where it failed. The
 * recording methods write to one outcome under one mutex, and Get hands out a copy for reading.
 * FailsTheAction is the single test behind the failure queries, so notes stay in the list without
 * failing the action.
 */
#include "controller/action_outcome.h"

#include <algorithm>

namespace replicador {

// Names the exceptions, not the failures: a kind added to the enum fails the action unless it is
// listed here.
bool FailsTheAction(TFailureKind Kind) {
  return Kind != TFailureKind::LostDatabase && Kind != TFailureKind::MailFailure;
}

const TFailure* TActionOutcome::FirstFailure() const {
  const auto found = std::find_if(Failures.begin(), Failures.end(),
                                  [](const TFailure& f) { return FailsTheAction(f.Kind); });
  // The pointer leads into Failures, so it holds only while this outcome exists and its list is
  // not changed.
  return found == Failures.end() ? nullptr : &*found;
}

const TFailure* TActionOutcome::LastFailure() const {
  const auto found = std::find_if(Failures.rbegin(), Failures.rend(),
                                  [](const TFailure& f) { return FailsTheAction(f.Kind); });
  // Searching from the back skips trailing notes: with PairFailure, RefusedRow, MailFailure the
  // answer is the RefusedRow.
  return found == Failures.rend() ? nullptr : &*found;
}

size_t TActionOutcome::FailureCount() const {
  return static_cast<size_t>(std::count_if(
      Failures.begin(), Failures.end(), [](const TFailure& f) { return FailsTheAction(f.Kind); }));
}

void TOutcomeRecord::Add(TFailureKind Kind, const std::string& Line, DbErrorKind Cause) {
  std::lock_guard lock(mutex_);
  outcome_.Failures.push_back({Kind, Cause, Line});
}

void TOutcomeRecord::Aborted() {
  std::lock_guard lock(mutex_);
  outcome_.Aborted = true;
}

void TOutcomeRecord::PendingLeft() {
  std::lock_guard lock(mutex_);
  outcome_.PendingLeft = true;
}

void TOutcomeRecord::ConflictsResolved(size_t Count) {
  std::lock_guard lock(mutex_);
  outcome_.ConflictsResolved += Count;
}

void TOutcomeRecord::Collected(const std::string& Sender, int64_t Rows) {
  std::lock_guard lock(mutex_);
  // A sender's first report starts from 0 and later ones add up: 3 rows and then 4 give 7.
  outcome_.Figures.Collected[Sender] += Rows;
}

void TOutcomeRecord::Applied(const std::string& Sender, const std::string& Receiver,
                             const std::string& Table, int64_t Rows) {
  std::lock_guard lock(mutex_);
  outcome_.Figures.Applied[{Sender, Receiver, Table}] += Rows;
}

void TOutcomeRecord::Reachable(const std::string& Database, bool Value) {
  std::lock_guard lock(mutex_);
  outcome_.Figures.Reachable[Database] = Value;
}

void TOutcomeRecord::Encrypted(const std::string& Database, bool Value) {
  std::lock_guard lock(mutex_);
  outcome_.Figures.Encrypted[Database] = Value;
}

void TOutcomeRecord::PendingCapture(const std::string& Database, int64_t Rows) {
  std::lock_guard lock(mutex_);
  // Unlike the moved rows, this is a level and not a sum: a second report for the same database
  // replaces the first.
  outcome_.Figures.PendingCapture[Database] = Rows;
}

void TOutcomeRecord::PendingCache(const std::string& Receiver, int64_t Rows) {
  std::lock_guard lock(mutex_);
  outcome_.Figures.PendingCache[Receiver] = Rows;
}

void TOutcomeRecord::CacheAtStart(int64_t Rows) {
  std::lock_guard lock(mutex_);
  outcome_.Figures.CacheAtStart = Rows;
}

TActionOutcome TOutcomeRecord::Get() const {
  std::lock_guard lock(mutex_);
  // Copied while the mutex is held, so the caller can read it without locking while threads go on
  // recording.
  return outcome_;
}

}  // namespace replicador
