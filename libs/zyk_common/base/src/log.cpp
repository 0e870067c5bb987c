#include <zyk_common/log.hpp>
#include <zyk_common/log_sinks.hpp>
#include <zyk_common/log_time.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace zyk_common::log {

namespace detail {
std::atomic<uint32_t> g_generation{1};
}  // namespace detail

namespace {

struct LevelTable {
  Level base = Level::Trace;
  std::vector<std::pair<std::string, Level>> targets;
};

// The facade's state is never destroyed: threads that outlive main (a
// native core's, a detached worker's) may log while the process exits.
std::shared_mutex& levels_mutex() {
  static auto* m = new std::shared_mutex();
  return *m;
}

LevelTable& levels() {
  static auto* t = new LevelTable();
  return *t;
}

std::mutex& sinks_mutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::shared_ptr<const std::vector<spdlog::sink_ptr>>& sinks() {
  static auto* s = new std::shared_ptr<const std::vector<spdlog::sink_ptr>>(
      std::make_shared<const std::vector<spdlog::sink_ptr>>());
  return *s;
}

std::shared_ptr<const std::vector<spdlog::sink_ptr>> current_sinks() {
  std::lock_guard lock(sinks_mutex());
  return sinks();
}

void bump_generation() {
  uint32_t next = detail::g_generation.load() + 1;
  if ((next & 0x00ffffffu) == 0) next = 1;  // the cache keeps 24 bits of generation
  detail::g_generation.store(next & 0x00ffffffu, std::memory_order_release);
}

// The registered time source, or null for the system wall clock. Constant
// initialised and trivially destroyed, so it can be read at any point of the
// process's life.
constinit std::atomic<TimeSource*> g_time_source{nullptr};

// Owners of every source ever registered; never destroyed (see
// set_time_source).
struct KeptSources {
  std::mutex mutex;
  std::vector<std::shared_ptr<TimeSource>> sources;
};

KeptSources& kept_sources() {
  static KeptSources* kept = new KeptSources();
  return *kept;
}

bool prefix_of(std::string_view prefix, std::string_view target) {
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// "WARN" and friends in place of spdlog's own level names.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    auto name = level_name(from_spdlog(msg.level));
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off:
      return "OFF";
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "OFF";
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Off:
      return spdlog::level::off;
    case Level::Error:
      return spdlog::level::err;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Info:
      return spdlog::level::info;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Trace:
      return spdlog::level::trace;
  }
  return spdlog::level::off;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return Level::Trace;
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    case spdlog::level::err:
    case spdlog::level::critical:
      return Level::Error;
    default:
      return Level::Off;
  }
}

void set_levels(Level base, std::vector<std::pair<std::string, Level>> targets) {
  {
    std::unique_lock lock(levels_mutex());
    levels().base = base;
    levels().targets = std::move(targets);
  }
  bump_generation();
}

Level level_for(std::string_view target) {
  std::shared_lock lock(levels_mutex());
  const LevelTable& t = levels();
  Level result = t.base;
  size_t best = 0;
  bool found = false;
  for (const auto& [path, level] : t.targets) {
    if (prefix_of(path, target) && (!found || path.size() >= best)) {
      best = path.size();
      result = level;
      found = true;
    }
  }
  return result;
}

uint32_t Target::refresh(uint32_t generation) const {
  Level level = current_sinks()->empty() ? Level::Off : level_for(name_);
  uint32_t value = (generation << 8) | static_cast<uint32_t>(level);
  cache_.store(value, std::memory_order_relaxed);
  return value;
}

void emit(const Target& target, Level level, const char* file, int line, std::string_view message) {
  auto list = current_sinks();
  if (list->empty()) return;
  spdlog::details::log_msg msg(spdlog::source_loc{file, line, ""},
                               spdlog::string_view_t(target.name().data(), target.name().size()),
                               to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  int64_t ns = record_time_ns();
  msg.time = spdlog::log_clock::time_point(
      std::chrono::duration_cast<spdlog::log_clock::duration>(std::chrono::nanoseconds(ns)));
  for (const auto& sink : *list) {
    if (sink->should_log(msg.level)) sink->log(msg);
  }
}

void set_time_source(std::shared_ptr<TimeSource> source) {
  KeptSources& kept = kept_sources();
  std::lock_guard lock(kept.mutex);
  TimeSource* raw = source.get();
  if (raw != nullptr && std::find(kept.sources.begin(), kept.sources.end(), source) == kept.sources.end()) {
    kept.sources.push_back(std::move(source));
  }
  g_time_source.store(raw, std::memory_order_release);
}

int64_t record_time_ns() {
  if (TimeSource* source = g_time_source.load(std::memory_order_acquire)) return source->wall_time_ns();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void flush() {
  for (const auto& sink : *current_sinks()) sink->flush();
}

void add_sink(spdlog::sink_ptr sink) {
  {
    std::lock_guard lock(sinks_mutex());
    auto next = std::make_shared<std::vector<spdlog::sink_ptr>>(*sinks());
    next->push_back(std::move(sink));
    sinks() = std::move(next);
  }
  bump_generation();
}

void remove_sink(const spdlog::sink_ptr& sink) {
  {
    std::lock_guard lock(sinks_mutex());
    auto next = std::make_shared<std::vector<spdlog::sink_ptr>>(*sinks());
    next->erase(std::remove(next->begin(), next->end(), sink), next->end());
    sinks() = std::move(next);
  }
  bump_generation();
}

void clear_sinks() {
  {
    std::lock_guard lock(sinks_mutex());
    sinks() = std::make_shared<const std::vector<spdlog::sink_ptr>>();
  }
  bump_generation();
}

spdlog::sink_ptr make_stderr_sink(Level min_level) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelFlag>('*').set_pattern("%* [%n] %v");
  sink->set_formatter(std::move(formatter));
  sink->set_level(to_spdlog(min_level));
  return sink;
}

}  // namespace zyk_common::log
