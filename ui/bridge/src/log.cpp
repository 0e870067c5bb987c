/*
 * Keeps the single "bridge" logger, made on first use, and lets callers change its sinks and
 * level. It starts at info level without sinks, so messages go nowhere until addSink is called.
 */
#include "log.hpp"

#include <spdlog/sinks/sink.h>

#include <algorithm>

#include "bridge/log.hpp"

namespace bridge::log {

spdlog::logger& logger() {
  // Never destroyed: core threads may log while the process exits.
  static spdlog::logger* l = [] {
    auto* made = new spdlog::logger("bridge");
    made->set_level(spdlog::level::info);
    return made;
  }();
  return *l;
}

void addSink(std::shared_ptr<spdlog::sinks::sink> sink) { logger().sinks().push_back(std::move(sink)); }

// Compares by pointer; a sink that was not added changes nothing.
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
  auto& sinks = logger().sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
}

void setLevel(Level level) {
  // Indexed by the numeric value of Level, so the order here must match its enumerators.
  static constexpr spdlog::level::level_enum kLevels[] = {
      spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
      spdlog::level::warn,  spdlog::level::err,   spdlog::level::off};
  logger().set_level(kLevels[static_cast<int>(level)]);
}

}  // namespace bridge::log
