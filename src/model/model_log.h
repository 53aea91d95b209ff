#pragma once
#include <functional>
#include <string>

namespace replicador {

// The daily statement log: LOG/LOG_dd_mm_yyyy.txt under the program folder, one
// "hh:nn:ss - text" line (CR LF) per call, Windows-1252 bytes. One writer thread owns the
// file; background callers never wait, a caller on the main thread returns once its line is
// in the file, and date and time are those of the moment of writing.
void GravarLog(const std::string& aString);
// Waits until every line queued so far is in the file (tests, program exit).
void FlushLog();
// The file that a line written now goes to.
std::string DailyLogPath();
// Declares the calling thread the program's main thread (by default the thread that started
// the program).
void MarkMainThread();

// Test seam for fault injection: called on the caller's thread with every text handed to
// GravarLog, before it is queued (statements are logged before they run, so an observer can
// break a connection right before a given statement). Empty function: none.
void SetLogObserver(std::function<void(const std::string&)> observer);

class TModelLog {
 public:
  static void GravarLog(const std::string& aString) { replicador::GravarLog(aString); }
};

}  // namespace replicador
