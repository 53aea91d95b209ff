#include "model/model_log.h"

#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/program_folder.h"
#include "common/text_encoding.h"

namespace replicador {
namespace {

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

std::string PathFor(const std::tm& tm) {
  char name[64];
  std::snprintf(name, sizeof name, "LOG_%02d_%02d_%04d.txt", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900);
  return ProgramFolder() + "/LOG/" + name;
}

// The single writer. Lines wait in a FIFO queue; the writer takes everything queued, stamps it
// with the time of writing and appends it with one open of the file, so that it keeps up with
// row transfer's one line per column.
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

  uint64_t Enqueue(std::string text) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(text));
    const uint64_t ticket = ++queued_;
    wake_.notify_all();
    return ticket;
  }

  void WaitFor(uint64_t ticket) {
    std::unique_lock lock(mutex_);
    written_cv_.wait(lock, [&] { return written_ >= ticket; });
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
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty() && stop_) return;
      std::deque<std::string> batch;
      batch.swap(queue_);
      lock.unlock();
      Write(batch);
      lock.lock();
      written_ += batch.size();
      written_cv_.notify_all();
    }
  }

  static void Write(const std::deque<std::string>& batch) {
    const std::tm tm = LocalNow();
    const std::string path = PathFor(tm);
    std::error_code ec;
    std::filesystem::create_directory(std::filesystem::path(path).parent_path(), ec);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d - ", tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string out;
    for (const std::string& line : batch) {
      out += stamp;
      out += Utf8ToCp1252(line);
      out += "\r\n";
    }
    // A file that cannot be written loses these lines; the next batch tries again.
    if (FILE* f = std::fopen(path.c_str(), "ab")) {
      std::fwrite(out.data(), 1, out.size(), f);
      std::fclose(f);
    } else {
      std::fprintf(stderr, "daily log: cannot write %s\n", path.c_str());
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<std::string> queue_;
  uint64_t queued_ = 0;
  uint64_t written_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

LogWriter& Writer() {
  static LogWriter writer;
  return writer;
}

std::mutex g_observer_mutex;
std::function<void(const std::string&)> g_observer;

}  // namespace

void SetLogObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard lock(g_observer_mutex);
  g_observer = std::move(observer);
}

void GravarLog(const std::string& aString) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard lock(g_observer_mutex);
    observer = g_observer;
  }
  if (observer) observer(aString);
  LogWriter& writer = Writer();
  const uint64_t ticket = writer.Enqueue(aString);
  if (std::this_thread::get_id() == MainThreadId()) writer.WaitFor(ticket);
}

void FlushLog() { Writer().Flush(); }

std::string DailyLogPath() { return PathFor(LocalNow()); }

void MarkMainThread() { MainThreadId() = std::this_thread::get_id(); }

}  // namespace replicador
