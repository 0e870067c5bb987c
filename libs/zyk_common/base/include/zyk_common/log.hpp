#pragma once

// The logging facade. A statement names its target (a "::" path such as
// zyk_common::config), a level and an fmt message checked at compile time:
//
//   static const zyk_common::log::Target kConfigLog{"zyk_common::config"};  // distinct per file: unity builds
//   ZLOG_ERROR(kConfigLog, "Failed to load config '{}': {}", path, why);
//
// Each target's level is the level of the longest "::" prefix that has one,
// else the base level. A statement below its level formats nothing; with no
// sink installed every statement is below its level. Sinks are spdlog sinks
// (see log_sinks.hpp), kept out of this header.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace zyk_common::log {

enum class Level : uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

namespace detail {
// Bumped whenever levels or sinks change; targets re-resolve their level.
extern std::atomic<uint32_t> g_generation;
}  // namespace detail

class Target {
 public:
  explicit constexpr Target(std::string_view name) : name_(name) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  std::string_view name() const { return name_; }

  bool enabled(Level level) const {
    uint32_t gen = detail::g_generation.load(std::memory_order_acquire);
    uint32_t cached = cache_.load(std::memory_order_relaxed);
    if ((cached >> 8) != gen) cached = refresh(gen);
    return static_cast<uint32_t>(level) <= (cached & 0xffu);
  }

 private:
  uint32_t refresh(uint32_t generation) const;

  std::string_view name_;
  mutable std::atomic<uint32_t> cache_{0};  // generation << 8 | level
};

// Levels per target: `base` for every target without an entry; an entry
// applies to its path and every path below it ("a::b" covers "a::b::c").
void set_levels(Level base, std::vector<std::pair<std::string, Level>> targets);

// The level that applies to a target name now (ignores whether sinks exist).
Level level_for(std::string_view target);

// Writes one record to every sink. Callers go through the macros, which
// check the level first.
void emit(const Target& target, Level level, const char* file, int line, std::string_view message);

template <typename... Args>
void write(const Target& target, Level level, const char* file, int line, fmt::format_string<Args...> format,
           Args&&... args) {
  emit(target, level, file, line, fmt::vformat(format, fmt::make_format_args(args...)));
}

// Flushes every sink.
void flush();

}  // namespace zyk_common::log

#define ZLOG_AT(target, level, ...)                                                 \
  do {                                                                              \
    if ((target).enabled(level)) {                                                  \
      ::zyk_common::log::write((target), (level), __FILE__, __LINE__, __VA_ARGS__); \
    }                                                                               \
  } while (0)

#define ZLOG_ERROR(target, ...) ZLOG_AT(target, ::zyk_common::log::Level::Error, __VA_ARGS__)
#define ZLOG_WARN(target, ...) ZLOG_AT(target, ::zyk_common::log::Level::Warn, __VA_ARGS__)
#define ZLOG_INFO(target, ...) ZLOG_AT(target, ::zyk_common::log::Level::Info, __VA_ARGS__)
#define ZLOG_DEBUG(target, ...) ZLOG_AT(target, ::zyk_common::log::Level::Debug, __VA_ARGS__)
#define ZLOG_TRACE(target, ...) ZLOG_AT(target, ::zyk_common::log::Level::Trace, __VA_ARGS__)
