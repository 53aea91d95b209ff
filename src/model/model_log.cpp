#include "model/model_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>

#include "common/program_folder.h"
#include "common/text_encoding.h"
#include "model/model_log_retention.h"

namespace replicador {
namespace {

constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0750;
// Bytes of queued text beyond which callers wait for the writer. A million short lines a
// second is some 50 MB/s, so this holds a fraction of a second of work: enough to ride out a
// slow disk moment, small beside a block copy's rows.
constexpr size_t kMaxQueuedBytes = 16u << 20;

std::thread::id& MainThreadId() {
  static std::thread::id id = std::this_thread::get_id();
  return id;
}
// Dynamic initialisation runs on the thread that starts the program.
[[maybe_unused]] const std::thread::id kStartThread = MainThreadId();

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string FolderPath() { return ProgramFolder() + "/LOG"; }

std::string PathFor(const std::string& folder, const std::tm& tm) {
  char name[64];
  std::snprintf(name, sizeof name, "/LOG_%02d_%02d_%04d.txt", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  return folder + name;
}

std::atomic<bool> g_values{true};
std::atomic<int> g_days{30};

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The queue's layout of lines: per line its byte count (native order), then its bytes.
void AppendLine(std::string& packed, std::initializer_list<std::string_view> parts) {
  uint32_t size = 0;
  for (std::string_view part : parts) size += static_cast<uint32_t>(part.size());
  char header[sizeof size];
  std::memcpy(header, &size, sizeof size);
  packed.append(header, sizeof size);
  for (std::string_view part : parts) packed.append(part);
}

template <class Visit>
void ForEachLine(std::string_view packed, Visit&& visit) {
  for (size_t at = 0; at < packed.size();) {
    uint32_t size;
    std::memcpy(&size, packed.data() + at, sizeof size);
    at += sizeof size;
    visit(packed.substr(at, size));
    at += size;
  }
}

// The single writer. Callers append their text to one buffer (length, then bytes) under a
// short lock; the writer swaps the buffer out, stamps every line with the time of writing and
// appends the lot with one open of the day's file. Callers are woken only when someone waits,
// so a caller's cost is a copy of its text while the writer keeps up.
class LogWriter {
 public:
  LogWriter() : thread_([this] { Run(); }) {}
  ~LogWriter() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Queues what `append` adds to the queue (lines in its layout); `append` returns how many
  // lines it added. Everything one call adds stays together and in order.
  template <class Append>
  uint64_t Enqueue(Append&& append) {
    std::unique_lock lock(mutex_);
    if (queued_bytes_ > kMaxQueuedBytes) {
      ++waiters_;
      written_cv_.wait(lock, [&] { return queued_bytes_ <= kMaxQueuedBytes; });
      --waiters_;
    }
    queued_ += append(queue_);
    queued_bytes_ = queue_.size();
    if (writer_idle_) {
      writer_idle_ = false;
      wake_.notify_one();
    }
    return queued_;
  }

  void WaitFor(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    written_cv_.wait(lock, [&] { return written_ >= ticket; });
    --waiters_;
  }

  void Flush() {
    uint64_t ticket;
    {
      std::lock_guard lock(mutex_);
      ticket = queued_;
    }
    WaitFor(ticket);
  }

 private:
  void Run() {
    std::string batch;
    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty() && !stop_) {
        writer_idle_ = true;
        wake_.wait(lock);
      }
      writer_idle_ = false;
      if (queue_.empty() && stop_) return;
      batch.clear();
      batch.swap(queue_);
      queued_bytes_ = 0;
      const uint64_t upto = queued_;
      // Callers held back by a full buffer may go on while this batch is written.
      if (waiters_) written_cv_.notify_all();
      lock.unlock();
      Write(batch, out);
      lock.lock();
      written_ = upto;
      if (waiters_) written_cv_.notify_all();
    }
  }

  void Write(const std::string& batch, std::string& out) {
    const std::tm tm = LocalNow();
    const std::string folder = FolderPath();
    const std::string path = PathFor(folder, tm);
    ::mkdir(folder.c_str(), kFolderMode);
    if (path != last_path_) {
      // The first write of a day (or of the program) clears out the files past keeping.
      RemoveOldDailyLogs(folder, tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, g_days.load());
      last_path_ = path;
    }
    char stamp[16];
    const int stamp_size =
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d - ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.clear();
    ForEachLine(batch, [&](std::string_view line) {
      out.append(stamp, static_cast<size_t>(stamp_size));
      if (IsAscii(line))
        out.append(line);
      else
        out += Utf8ToCp1252(line);
      out += "\r\n";
    });
    // A file that cannot be written loses these lines; the next batch tries again.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
    if (fd < 0) {
      std::fprintf(stderr, "daily log: cannot write %s\n", path.c_str());
      return;
    }
    for (size_t done = 0; done < out.size();) {
      const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
      if (n <= 0) {
        std::fprintf(stderr, "daily log: cannot write %s\n", path.c_str());
        break;
      }
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::string queue_;
  size_t queued_bytes_ = 0;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  int waiters_ = 0;
  bool writer_idle_ = false;
  bool stop_ = false;
  std::string last_path_;  // writer thread only
  std::thread thread_;
};

LogWriter& Writer() {
  static LogWriter writer;
  return writer;
}

std::atomic<bool> g_observed{false};
std::mutex g_observer_mutex;
std::function<void(const std::string&)> g_observer;

}  // namespace

void SetLogObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observed = static_cast<bool>(observer);
  g_observer = std::move(observer);
}

namespace {

// The fault-injection observer, when one is set.
std::function<void(const std::string&)> CurrentObserver() {
  if (!g_observed.load(std::memory_order_relaxed)) return {};
  std::lock_guard lock(g_observer_mutex);
  return g_observer;
}

template <class Append>
void Hand(Append&& append) {
  LogWriter& writer = Writer();
  const uint64_t ticket = writer.Enqueue(std::forward<Append>(append));
  if (std::this_thread::get_id() == MainThreadId()) writer.WaitFor(ticket);
}

}  // namespace

void TLogLines::Add(std::initializer_list<std::string_view> parts) {
  AppendLine(packed_, parts);
  ++count_;
}

void TLogLines::Clear() {
  packed_.clear();
  count_ = 0;
}

void TLogLines::ForEach(const std::function<void(std::string_view)>& visit) const {
  ForEachLine(packed_, visit);
}

void GravarLog(const std::string& aString) {
  if (const auto observer = CurrentObserver()) observer(aString);
  Hand([&](std::string& queue) {
    AppendLine(queue, {aString});
    return 1;
  });
}

void GravarLogLinhas(const TLogLines& lines, const TLogLines& then) {
  if (lines.Empty() && then.Empty()) return;
  if (const auto observer = CurrentObserver()) {
    const auto visit = [&](std::string_view line) { observer(std::string(line)); };
    lines.ForEach(visit);
    then.ForEach(visit);
  }
  Hand([&](std::string& queue) {
    queue += lines.Packed();
    queue += then.Packed();
    return lines.Count() + then.Count();
  });
}

void FlushLog() { Writer().Flush(); }

std::string DailyLogPath() { return PathFor(FolderPath(), LocalNow()); }

void ConfigurarLog(const TLogSettings& settings) {
  g_values = settings.Values;
  g_days = settings.Days;
}

TLogSettings LogSettings() { return {g_values.load(), g_days.load()}; }

bool LogValues() { return g_values.load(std::memory_order_relaxed); }

}  // namespace replicador
