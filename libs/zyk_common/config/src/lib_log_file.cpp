// The rotating log file behind init_log.

#include <zyk_common/lib_log.hpp>
#include <zyk_common/log_sinks.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

#include <platform/services.hpp>
#include <zyk_common/posix_file.hpp>

namespace zyk_common {

namespace fs = std::filesystem;
using log::Level;

namespace {

constexpr size_t kWriteBufferBytes = 8192;
constexpr auto kFlushInterval = std::chrono::seconds(1);
// A rotated name is tried with this many counters before rotation gives up.
constexpr int kMaxNameCounter = 100000;

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

void put2(char* out, int v) {
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

void put4(char* out, int v) {
  put2(out, (v / 100) % 100);
  put2(out + 2, v % 100);
}

// One second of local time in the forms the file needs.
struct LocalSecond {
  int64_t second = INT64_MIN;  // since the epoch
  char datetime[19];           // "YYYY-MM-DD HH:MM:SS"
  char offset[6];              // "+hh:mm"
  char stamp[19];              // "YYYY-MM-DD_HH-MM-SS", rotated file names

  std::string_view date() const { return {datetime, 10}; }
};

LocalSecond local_second(int64_t second) {
  LocalSecond out;
  out.second = second;
  std::tm tm{};
  time_t t = static_cast<time_t>(second);
  if (localtime_r(&t, &tm) == nullptr && gmtime_r(&t, &tm) == nullptr) tm = std::tm{};
  int year = std::clamp(tm.tm_year + 1900, 0, 9999);
  char* d = out.datetime;
  put4(d, year);
  d[4] = '-';
  put2(d + 5, tm.tm_mon + 1);
  d[7] = '-';
  put2(d + 8, tm.tm_mday);
  d[10] = ' ';
  put2(d + 11, tm.tm_hour);
  d[13] = ':';
  put2(d + 14, tm.tm_min);
  d[16] = ':';
  put2(d + 17, tm.tm_sec);

  long gmtoff = tm.tm_gmtoff;
  out.offset[0] = gmtoff < 0 ? '-' : '+';
  long abs_off = gmtoff < 0 ? -gmtoff : gmtoff;
  put2(out.offset + 1, static_cast<int>(abs_off / 3600 % 100));
  out.offset[3] = ':';
  put2(out.offset + 4, static_cast<int>(abs_off / 60 % 60));

  std::memcpy(out.stamp, out.datetime, sizeof out.stamp);
  out.stamp[10] = '_';
  out.stamp[13] = '-';
  out.stamp[16] = '-';
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD_HH-MM-SS"
bool is_stamp(std::string_view s) {
  static constexpr std::string_view kShape = "dddd-dd-dd_dd-dd-dd";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? !is_digit(s[i]) : s[i] != kShape[i]) return false;
  }
  return true;
}

// The stamp of a line's "[YYYY-MM-DD HH:MM:SS" start, if it has one.
std::optional<std::string> stamp_of_line(std::string_view line) {
  if (line.size() < 20 || line[0] != '[') return std::nullopt;
  std::string stamp(line.substr(1, 19));
  if (stamp[10] != ' ' || stamp[13] != ':' || stamp[16] != ':') return std::nullopt;
  stamp[10] = '_';
  stamp[13] = '-';
  stamp[16] = '-';
  if (!is_stamp(stamp)) return std::nullopt;
  return stamp;
}

// A rotated file of this base: "<base>_r<stamp>[_<n>].<suffix>".
struct RotatedName {
  std::string stamp;
  uint64_t counter = 0;
  fs::path path;
};

std::optional<RotatedName> parse_rotated(std::string_view name, std::string_view base,
                                         std::string_view suffix) {
  std::string prefix = std::string(base) + "_r";
  std::string tail = "." + std::string(suffix);
  if (name.size() < prefix.size() + 19 + tail.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (name.substr(name.size() - tail.size()) != tail) return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - tail.size());
  if (!is_stamp(middle.substr(0, 19))) return std::nullopt;
  RotatedName out;
  out.stamp = std::string(middle.substr(0, 19));
  std::string_view rest = middle.substr(19);
  if (!rest.empty()) {
    if (rest[0] != '_' || rest.size() < 2 || rest.size() > 10) return std::nullopt;
    for (char c : rest.substr(1)) {
      if (!is_digit(c)) return std::nullopt;
      out.counter = out.counter * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  return out;
}

// Moves `from` to `to` unless `to` exists. EEXIST when it does.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without RENAME_NOREPLACE: link refuses an existing name.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

// The single-threaded core: formats, rotates and writes. Callers serialise.
class LogFile {
 public:
  explicit LogFile(FileLogOptions options) : o_(std::move(options)) {
    current_ = o_.folder / (o_.base_name + "_rCURRENT." + o_.suffix);
  }
  ~LogFile() { close_file(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const fs::path& current_path() const { return current_; }

  zyk::Result<void> open(int64_t now_ns) {
    std::error_code ec;
    fs::create_directories(o_.folder, ec);
    if (ec && !fs::is_directory(o_.folder)) {
      return zyk::os_error(ec.value(), "cannot create log folder");
    }
    const LocalSecond& now = local(now_ns);
    begin_stamp_.assign(now.stamp, sizeof now.stamp);

    struct stat st {};
    if (::lstat(current_.c_str(), &st) == 0) {
      std::optional<std::string> first = S_ISREG(st.st_mode) ? stamp_of_line(read_head()) : std::nullopt;
      bool empty = S_ISREG(st.st_mode) && st.st_size == 0;
      bool continue_it = first && std::string_view(*first).substr(0, 10) == now.date() &&
                         static_cast<uint64_t>(st.st_size) <= o_.rotate_above_bytes;
      if (continue_it) {
        begin_stamp_ = *first;
      } else if (!empty) {
        std::string stamp = first ? *first : std::string(local_second(st.st_mtime).stamp, 19);
        if (move_aside(stamp)) remove_old_rotated();
      }
    }
    if (!open_current()) return zyk::os_error(errno, "cannot open log file");
    return {};
  }

  void write(int64_t time_ns, Level level, std::string_view file, int line, std::string_view message) {
    if (shut_) return;
    const LocalSecond& t = local(time_ns);
    if (!fd_.valid()) {
      // Opening failed before; try again at most once a second.
      if (t.second == last_open_attempt_) return;
      last_open_attempt_ = t.second;
      if (!open_current()) return;
    }
    if (t.date() != std::string_view(begin_stamp_).substr(0, 10) || size_ > o_.rotate_above_bytes) {
      rotate(t);
      if (!fd_.valid()) return;
    }

    size_t before = buf_.size();
    int64_t micros = floor_div(time_ns, 1000) - t.second * 1'000'000;
    char frac[7];
    frac[0] = '.';
    for (int i = 6, v = static_cast<int>(micros); i >= 1; --i, v /= 10)
      frac[i] = static_cast<char>('0' + v % 10);
    buf_.push_back('[');
    buf_.append(t.datetime, sizeof t.datetime);
    buf_.append(frac, sizeof frac);
    buf_.push_back(' ');
    buf_.append(t.offset, sizeof t.offset);
    buf_.append("] ");
    buf_.append(log::level_name(level));
    buf_.append(" [");
    buf_.append(file.empty() ? std::string_view("<unnamed>") : file);
    buf_.push_back(':');
    fmt::format_int digits(line);
    buf_.append(digits.data(), digits.size());
    buf_.append("] ");
    buf_.append(message);
    buf_.push_back('\n');
    size_ += buf_.size() - before;

    if (buf_.size() >= kWriteBufferBytes || level <= Level::Warn) flush();
  }

  void flush() {
    if (buf_.empty()) return;
    // A failed write has nowhere to be reported; its lines are lost.
    if (fd_.valid()) (void)write_all(fd_.get(), buf_);
    buf_.clear();
  }

  // Writes out the buffer and closes the file for good.
  void shut_down() {
    close_file();
    shut_ = true;
  }

 private:
  void close_file() {
    flush();
    fd_.reset();
  }

  const LocalSecond& local(int64_t ns) {
    int64_t second = floor_div(ns, 1'000'000'000);
    if (second != cache_.second) cache_ = local_second(second);
    return cache_;
  }

  std::string read_head() {
    auto fd = open_for_reading(current_.string(), O_CLOEXEC);
    if (!fd.ok()) return {};
    auto head = read_up_to(fd->get(), 32);
    return head.ok() ? std::move(head).value() : std::string();
  }

  bool open_current() {
    UniqueFd opened(::open(current_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!opened.valid()) return false;
    fd_ = std::move(opened);
    struct stat st {};
    size_ = ::fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return true;
  }

  // Renames the current file after `stamp`, with a counter when the name is
  // taken. False when it could not be moved.
  bool move_aside(const std::string& stamp) {
    std::string stem = o_.base_name + "_r" + stamp;
    for (int n = 0; n < kMaxNameCounter; ++n) {
      std::string name = n == 0 ? stem : stem + "_" + std::to_string(n);
      int err = rename_no_replace(current_, o_.folder / (name + "." + o_.suffix));
      if (err == 0) return true;
      if (err != EEXIST) return false;
    }
    return false;
  }

  void rotate(const LocalSecond& t) {
    close_file();
    bool moved = move_aside(begin_stamp_);
    begin_stamp_.assign(t.stamp, sizeof t.stamp);
    if (!open_current()) return;
    // When the file could not be moved it is continued; the counters start
    // over so that the next attempt waits for another day or another full
    // file instead of retrying at every line.
    if (!moved) size_ = 0;
    if (moved) remove_old_rotated();
  }

  void remove_old_rotated() {
    std::vector<RotatedName> found;
    std::error_code ec;
    for (fs::directory_iterator it(o_.folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      auto parsed = parse_rotated(name, o_.base_name, o_.suffix);
      if (!parsed) continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      parsed->path = it->path();
      found.push_back(std::move(*parsed));
    }
    if (found.size() <= o_.keep_rotated) return;
    std::sort(found.begin(), found.end(), [](const RotatedName& a, const RotatedName& b) {
      return a.stamp != b.stamp ? a.stamp < b.stamp : a.counter < b.counter;
    });
    for (size_t i = 0; i + o_.keep_rotated < found.size(); ++i) fs::remove(found[i].path, ec);
  }

  FileLogOptions o_;
  fs::path current_;
  UniqueFd fd_;
  uint64_t size_ = 0;        // bytes in the current file, buffered ones included
  std::string begin_stamp_;  // when the current file was begun, local time
  std::string buf_;
  LocalSecond cache_;
  int64_t last_open_attempt_ = INT64_MIN;
  bool shut_ = false;
};

// A line waiting for the writer thread.
struct QueuedLine {
  int64_t time_ns;
  Level level;
  int line;
  uint32_t file_size;
  std::string text;  // the source file, then the message
};

}  // namespace

struct FileLogSink::Impl {
  explicit Impl(FileLogOptions options)
      : filter(options.filter),
        async(options.async),
        queue_limit(std::max<size_t>(options.queue_lines, 1)),
        file(std::move(options)) {}

  std::shared_ptr<const MessageFilter> filter;
  const bool async;
  const size_t queue_limit;

  std::mutex file_mutex;
  LogFile file;  // guarded by file_mutex

  std::mutex state_mutex;
  std::condition_variable wake_writer;  // lines queued, or stopping
  std::condition_variable space;        // the queue has room
  std::condition_variable progress;     // `written` advanced
  std::deque<QueuedLine> queue;
  uint64_t queued = 0;
  uint64_t written = 0;
  bool stopping = false;
  bool closed = false;
  std::thread worker;  // async: the writer; otherwise the periodic flusher

  void run_writer() {
    std::unique_lock lock(state_mutex);
    for (;;) {
      wake_writer.wait(lock, [&] { return !queue.empty() || stopping; });
      if (queue.empty()) break;
      std::deque<QueuedLine> batch;
      batch.swap(queue);
      space.notify_all();
      lock.unlock();
      {
        std::lock_guard file_lock(file_mutex);
        for (const auto& q : batch) {
          std::string_view text(q.text);
          file.write(q.time_ns, q.level, text.substr(0, q.file_size), q.line, text.substr(q.file_size));
        }
        file.flush();
      }
      lock.lock();
      written += batch.size();
      progress.notify_all();
    }
  }

  void run_flusher() {
    std::unique_lock lock(state_mutex);
    while (!stopping) {
      wake_writer.wait_for(lock, kFlushInterval, [&] { return stopping; });
      lock.unlock();
      {
        std::lock_guard file_lock(file_mutex);
        file.flush();
      }
      lock.lock();
    }
  }
};

FileLogSink::FileLogSink(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  Impl* p = impl_.get();
  if (p->async) {
    p->worker = std::thread([p] { p->run_writer(); });
  } else {
    p->worker = std::thread([p] { p->run_flusher(); });
  }
}

FileLogSink::~FileLogSink() { close(); }

void FileLogSink::log(const spdlog::details::log_msg& msg) {
  std::string_view message(msg.payload.data(), msg.payload.size());
  if (impl_->filter && !impl_->filter->matches(message)) return;
  int64_t time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(msg.time.time_since_epoch()).count();
  std::string_view file = msg.source.filename ? std::string_view(msg.source.filename) : std::string_view();
  Level level = log::from_spdlog(msg.level);

  if (!impl_->async) {
    std::lock_guard lock(impl_->file_mutex);
    impl_->file.write(time_ns, level, file, msg.source.line, message);
    return;
  }

  QueuedLine q{time_ns, level, msg.source.line, static_cast<uint32_t>(file.size()), {}};
  q.text.reserve(file.size() + message.size());
  q.text.append(file);
  q.text.append(message);
  std::unique_lock lock(impl_->state_mutex);
  impl_->space.wait(lock, [&] { return impl_->queue.size() < impl_->queue_limit || impl_->stopping; });
  if (impl_->stopping) return;
  impl_->queue.push_back(std::move(q));
  ++impl_->queued;
  impl_->wake_writer.notify_one();
}

void FileLogSink::flush() {
  if (impl_->async) {
    std::unique_lock lock(impl_->state_mutex);
    uint64_t target = impl_->queued;
    impl_->progress.wait(lock, [&] { return impl_->written >= target || impl_->closed; });
  }
  std::lock_guard lock(impl_->file_mutex);
  impl_->file.flush();
}

void FileLogSink::close() {
  {
    std::lock_guard lock(impl_->state_mutex);
    if (impl_->closed) return;
    impl_->stopping = true;
    impl_->wake_writer.notify_all();
    impl_->space.notify_all();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
  {
    std::lock_guard lock(impl_->file_mutex);
    impl_->file.shut_down();
  }
  std::lock_guard lock(impl_->state_mutex);
  impl_->closed = true;
  impl_->progress.notify_all();
}

fs::path FileLogSink::current_file() const { return impl_->file.current_path(); }

zyk::Result<std::shared_ptr<FileLogSink>> open_file_log(FileLogOptions options) {
  auto impl = std::make_unique<FileLogSink::Impl>(std::move(options));
  auto opened = impl->file.open(platform::services().clock->wall_time_ns());
  if (!opened.ok()) return std::move(opened).take_error();
  auto sink = std::make_shared<FileLogSink>(std::move(impl));
  sink->set_level(spdlog::level::trace);
  return sink;
}

}  // namespace zyk_common
