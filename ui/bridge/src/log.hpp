/*
 * Gives the bridge's sources the shared logger and short macros for writing to it.
 */
#pragma once
// Internal: the "bridge" spdlog logger.

#include <spdlog/logger.h>

namespace bridge::log {

spdlog::logger& logger();

}  // namespace bridge::log

// The level is tested first, so the arguments are not evaluated while debug is off. The macros
// below evaluate theirs regardless of the level.
#define BRIDGE_LOG_DEBUG(...)                                                \
  do {                                                                       \
    auto& bridge_logger_ = ::bridge::log::logger();                          \
    if (bridge_logger_.should_log(spdlog::level::debug)) bridge_logger_.debug(__VA_ARGS__); \
  } while (0)
#define BRIDGE_LOG_INFO(...) ::bridge::log::logger().info(__VA_ARGS__)
#define BRIDGE_LOG_WARN(...) ::bridge::log::logger().warn(__VA_ARGS__)
#define BRIDGE_LOG_ERROR(...) ::bridge::log::logger().error(__VA_ARGS__)
