#pragma once

// Process set-up shared by the service's programs: the log file. The
// asynchronous pieces (sleep_secs, with_connect_timeout and its limit) are in
// lib_time.hpp, which brings in Boost.Asio; the lower-level logging pieces
// are in lib_log.hpp.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace zyk_common {

class FileLogSink;

// Keeps the process's log file open. Its owner (the program's main) keeps it
// for the life of the process; destroying it writes out what is buffered,
// stops the writer thread and detaches the file from the logging facade.
class LoggerHandle {
 public:
  explicit LoggerHandle(std::shared_ptr<FileLogSink> sink);
  LoggerHandle(LoggerHandle&&) noexcept;
  LoggerHandle& operator=(LoggerHandle&&) noexcept;
  LoggerHandle(const LoggerHandle&) = delete;
  LoggerHandle& operator=(const LoggerHandle&) = delete;
  ~LoggerHandle();

  // Hands every line logged so far to the file (waits for the writer thread
  // when writing is asynchronous).
  void flush();

  // The file being written ("<program>_rCURRENT.log").
  std::filesystem::path current_file() const;

 private:
  void release();
  std::shared_ptr<FileLogSink> sink_;
};

// Sets up the process's log file once per process: in the log folder of the
// configuration store, in a further folder `name` (an absolute `name` is the
// whole folder), levels from LOG_SPEC or the built-in spec. Returns the
// handle on the call that set the logger up; none on every later call (a
// concurrent call waits for the first) and when the file cannot be opened,
// in which case the process goes on without a log file. Reports nothing.
std::optional<LoggerHandle> init_log(bool is_async, std::string_view name);

// init_log with the log folder given: `log_dir` takes the place of the
// configuration store's log folder. Shares init_log's once-flag.
std::optional<LoggerHandle> init_log_in(const std::filesystem::path& log_dir, bool is_async,
                                        std::string_view name);

}  // namespace zyk_common
