#include <benchmark/benchmark.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>

namespace {

const zyk_common::log::Target kLog{"zyk_common::bench"};

// A statement below its target's level: only the level check runs.
void Ours_DroppedStatement(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  zyk_common::log::add_sink(sink);
  zyk_common::log::set_levels(zyk_common::log::Level::Info, {});
  int value = 42;
  for (auto _ : state) {
    ZLOG_DEBUG(kLog, "value {} and {}", value, "text");
    benchmark::ClobberMemory();
  }
  zyk_common::log::remove_sink(sink);
}
BENCHMARK(Ours_DroppedStatement);

void Baseline_DroppedStatement(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  spdlog::logger logger("bench", sink);
  logger.set_level(spdlog::level::info);
  int value = 42;
  for (auto _ : state) {
    logger.debug("value {} and {}", value, "text");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Baseline_DroppedStatement);

}  // namespace
