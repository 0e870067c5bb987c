#pragma once

// The pieces init_log (lib.hpp) is made of: the level spec, the log folder
// and file names, and the rotating file sink. Programs call init_log; tests,
// benchmarks and fuzz targets use these directly.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/sinks/sink.h>

#include <result/result.hpp>
#include <zyk_common/lib.hpp>
#include <zyk_common/log.hpp>

namespace zyk_common {

// ---- Level spec -----------------------------------------------------------

// A compiled "/regex" tail: a message is written only when the expression
// matches somewhere in it. RE2 with a bounded memory budget.
class MessageFilter {
 public:
  // Fails (nullptr) for an expression RE2 refuses or that exceeds the budget.
  static std::shared_ptr<const MessageFilter> compile(std::string_view pattern);
  ~MessageFilter();
  MessageFilter(const MessageFilter&) = delete;
  MessageFilter& operator=(const MessageFilter&) = delete;

  bool matches(std::string_view message) const;
  const std::string& pattern() const { return pattern_; }

 private:
  struct Impl;
  MessageFilter(std::string pattern, std::unique_ptr<Impl> impl);
  std::string pattern_;
  std::unique_ptr<Impl> impl_;
};

// "info,zyk_common::config=trace/regex": comma-separated entries, each a
// level alone (the base level) or a module path, "=" and a level; then an
// optional "/" and a regular expression. Levels: off, error, warn, info,
// debug, trace (any letter case). Without a base entry the base is off, so
// only the named modules log. Later entries win over earlier ones.
struct LevelSpec {
  log::Level base = log::Level::Off;
  std::vector<std::pair<std::string, log::Level>> targets;
  std::shared_ptr<const MessageFilter> filter;  // null: every message
};

// Longest level spec text accepted.
inline constexpr size_t kMaxLevelSpecBytes = 4096;

// The level spec used when LOG_SPEC is absent or invalid. The adapters of the
// HTTP, TLS and WebRTC libraries log under these ext:: targets.
inline constexpr std::string_view kBuiltinLevelSpec =
    "debug,ext::http=warn,ext::tls=warn,ext::webrtc=warn,ext::webrtc::ice=error,"
    "ext::webrtc::peer_connection=error";

// None for any text that is not a valid spec (unknown level, empty entry or
// module path, a module path that is not "::"-separated identifiers, a
// regular expression RE2 refuses, more than kMaxLevelSpecBytes).
std::optional<LevelSpec> parse_level_spec(std::string_view text);

LevelSpec builtin_level_spec();

// LOG_SPEC when it is set and valid, otherwise the built-in spec; silent.
LevelSpec level_spec_from_env();

// Installs the level spec's levels into the logging facade.
void apply_levels(const LevelSpec& spec);

// ---- Folder and file names ------------------------------------------------

// `log_dir` with `name` appended as a folder; an absolute `name` is the
// whole folder, an empty one adds nothing.
std::filesystem::path log_folder(const std::filesystem::path& log_dir, std::string_view name);

// The program's file name without folders and without the part from the
// last "." on: "/usr/bin/service" gives "service", "./my.tool" gives "my".
std::string log_base_name(std::string_view program);

// ---- The rotating file sink -----------------------------------------------

struct FileLogOptions {
  std::filesystem::path folder;  // created when missing
  std::string base_name;         // file names: <base>_rCURRENT.<suffix>, <base>_r<begin>.<suffix>
  std::string suffix = "log";
  uint64_t rotate_above_bytes = 16ull * 1024 * 1024;
  size_t keep_rotated = 90;
  bool async = false;
  size_t queue_lines = 8192;  // async only: loggers block while this many wait
  std::shared_ptr<const MessageFilter> filter;
};

// An spdlog sink for the logging facade that writes the log file:
//   [2025-03-01 23:59:00.123456 +01:00] INFO [src/x.cpp:12] message
// in local time, rotating it when the local calendar day changes or the
// file holds more than `rotate_above_bytes`, and keeping the
// `keep_rotated` most recent rotated files.
//
// Lines are buffered and reach the file when the buffer fills, at once for
// WARN and ERROR lines, at least once a second, and on flush(). With
// `async` the logging thread only queues the line; a writer thread formats
// and writes it.
//
// At start a "<base>_rCURRENT" file left by an earlier run is continued when
// it is empty, or when its first line was written today (local date) and it
// is not over the size limit; otherwise it is rotated first, named by the
// time of its first line (its modification time when the first line has
// none). A rotated name already taken gets "_1", "_2", ... before the
// suffix; no file is ever replaced. Only names of the rotated form count
// for the clean-up, oldest by their time first.
class FileLogSink final : public spdlog::sinks::sink {
 public:
  struct Impl;
  explicit FileLogSink(std::unique_ptr<Impl> impl);
  ~FileLogSink() override;

  void log(const spdlog::details::log_msg& msg) override;
  void flush() override;
  // The line format is fixed; spdlog's pattern and formatter are ignored.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // Writes out what is buffered and stops the writer threads; lines logged
  // afterwards are dropped.
  void close();
  std::filesystem::path current_file() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// Creates the folder, takes over or rotates a leftover current file and
// opens the current file. The wall clock of platform::services() gives the
// begin time of the first file.
zyk::Result<std::shared_ptr<FileLogSink>> open_file_log(FileLogOptions options);

}  // namespace zyk_common
