#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace replicador {

// The daily statement log: LOG/LOG_dd_mm_yyyy.txt under the program folder, one
// "hh:nn:ss - text" line (CR LF) per call, Windows-1252 bytes, files created owner and group
// only (0640, the folder 0750). One writer thread owns the file; background callers never wait
// for the disk (only when the writer is far behind, so that memory stays bounded; no line is
// ever dropped), a caller on the main thread returns once its line is in the file, each
// thread's lines keep their order, and date and time are those of the moment of writing.
void GravarLog(const std::string& aString);
// Lines gathered for one hand-over to the log, laid out as the log queues them, so that handing
// over a block of any number of lines is one copy. Built off the writing path (the transfers'
// value lines are formatted while rows are read).
class TLogLines {
 public:
  // Appends one line made of the parts, in order.
  void Add(std::initializer_list<std::string_view> parts);
  size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear();
  // Calls `visit` with every line, in order.
  void ForEach(const std::function<void(std::string_view)>& visit) const;
  // The queue layout: per line its byte count (uint32_t, native order), then its bytes.
  const std::string& Packed() const { return packed_; }

 private:
  std::string packed_;
  size_t count_ = 0;
};

// GravarLog for several lines at once, those of `lines` then those of `then`, in their order
// (each line its own entry with its own time prefix): one hand-over instead of one per line, for
// the transfers' value lines, and no other thread's line comes between them.
void GravarLogLinhas(const TLogLines& lines, const TLogLines& then = {});
// Waits until every line queued so far is in the file (tests, program exit).
void FlushLog();
// The file that a line written now goes to.
std::string DailyLogPath();

// What the daily log keeps, from section CONFIGURACAO (LOGVALUES, LOGDAYS). Set by the front
// ends at start-up; the defaults hold until then.
struct TLogSettings {
  // Row values written by the transfers (one "COLUMN : value" line per column of every row).
  // False leaves those lines out; statements, block markers and errors stay.
  bool Values = true;
  // Days of daily files kept, today included; older LOG_dd_mm_yyyy.txt files are removed at
  // the first write of a day. 0 keeps every file.
  int Days = 30;
};
void ConfigurarLog(const TLogSettings& settings);
TLogSettings LogSettings();
// Whether transfers trace row values (LOGVALUES).
bool LogValues();

// Test seam for fault injection: called on the caller's thread with every text handed to
// GravarLog, before it is queued (statements are logged before they run, so an observer can
// break a connection right before a given statement). Empty function: none.
void SetLogObserver(std::function<void(const std::string&)> observer);

class TModelLog {
 public:
  static void GravarLog(const std::string& aString) { replicador::GravarLog(aString); }
};

}  // namespace replicador
