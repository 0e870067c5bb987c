/*
 * Times the program's logging against plain spdlog in two pairs: a debug statement dropped by an
 * info level, and an info line formatted and written to a file. The dropped pair logs an argument
 * whose formatter counts its calls, so a run that formatted it reports an error instead of a time.
 * The program's side works through shared log state, so each of its benchmarks adds its own sink,
 * sets the levels and removes the sink at the end.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <zyk_common/lib_log.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>

namespace {

namespace fs = std::filesystem;

const zyk_common::log::Target kLogBenchLog{"zyk_common::bench"};

// An argument that counts how often it is formatted.
std::atomic<int> g_formatted{0};
struct Counted {
  int value;
};

// A fresh folder under the temporary folder, removed with the object.
struct TempFolder {
  fs::path path;
  TempFolder() {
    // mkdtemp replaces the X characters in place, so it needs this writable copy. On failure path
    // stays empty, and the destructor then removes nothing.
    std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

}  // namespace

// A specialization of fmt's template cannot sit in the unnamed namespace, which is therefore
// closed above and reopened below.
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  auto format(const Counted& c, format_context& ctx) const {
    g_formatted.fetch_add(1, std::memory_order_relaxed);
    return fmt::formatter<int>::format(c.value, ctx);
  }
};

namespace {

// A statement below its target's level: only the level check runs.
void Ours_DroppedStatement(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  zyk_common::log::add_sink(sink);
  zyk_common::log::set_levels(zyk_common::log::Level::Info, {});
  g_formatted = 0;
  Counted value{42};
  for (auto _ : state) {
    ZLOG_DEBUG(kLogBenchLog, "value {} and {}", value, "text");
    // Makes the compiler assume memory has changed, so the level check cannot be moved out of the
    // loop.
    benchmark::ClobberMemory();
  }
  zyk_common::log::remove_sink(sink);
  if (g_formatted != 0) state.SkipWithError("a dropped statement was formatted");
}
BENCHMARK(Ours_DroppedStatement);

void Baseline_DroppedStatement(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  spdlog::logger logger("bench", sink);
  logger.set_level(spdlog::level::info);
  g_formatted = 0;
  Counted value{42};
  for (auto _ : state) {
    logger.debug("value {} and {}", value, "text");
    benchmark::ClobberMemory();
  }
  if (g_formatted != 0) state.SkipWithError("a dropped statement was formatted");
}
BENCHMARK(Baseline_DroppedStatement);

// One line formatted and written to the log file: timestamp with
// microseconds and zone, level, source location and message.
void Ours_FileLine(benchmark::State& state) {
  TempFolder folder;
  zyk_common::FileLogOptions options;
  options.folder = folder.path;
  options.base_name = "bench";
  auto sink = zyk_common::open_file_log(options);
  if (!sink.ok()) {
    state.SkipWithError("cannot open the log file");
    return;
  }
  zyk_common::log::add_sink(*sink);
  zyk_common::log::set_levels(zyk_common::log::Level::Info, {});
  int value = 42;
  for (auto _ : state) {
    ZLOG_INFO(kLogBenchLog, "Update rendezvous_server in config to {}:{}", "10.0.0.1", value);
  }
  // Detached before closing, so no later statement reaches a closed file; the folder, declared
  // first, is deleted last.
  zyk_common::log::remove_sink(*sink);
  (*sink)->close();
}
BENCHMARK(Ours_FileLine);

void Baseline_FileLine(benchmark::State& state) {
  TempFolder folder;
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((folder.path / "bench.log").string(), true);
  spdlog::logger logger("zyk_common::bench", sink);
  logger.set_pattern("[%Y-%m-%d %H:%M:%S.%f %z] %l [%g:%#] %v");
  logger.set_level(spdlog::level::info);
  int value = 42;
  for (auto _ : state) {
    // The location is passed by hand because the pattern's %g and %# print nothing without one.
    logger.log(spdlog::source_loc{__FILE__, __LINE__, ""}, spdlog::level::info,
               "Update rendezvous_server in config to {}:{}", "10.0.0.1", value);
  }
  // Runs after the loop, outside the measured time.
  logger.flush();
}
BENCHMARK(Baseline_FileLine);

}  // namespace
