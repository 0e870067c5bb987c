#pragma once

// Sink management of the logging facade. A sink is an spdlog sink: it gets
// an spdlog log_msg whose logger name is the statement's target, whose
// source location is the statement's file and line, and whose time comes
// from the registered time source (log_time.hpp).

#include <memory>

#include <spdlog/sinks/sink.h>

#include <zyk_common/log.hpp>

namespace zyk_common::log {

void add_sink(spdlog::sink_ptr sink);
void remove_sink(const spdlog::sink_ptr& sink);
void clear_sinks();

// A stderr sink for `min_level` and above:
// "WARN [zyk_common::config] message".
spdlog::sink_ptr make_stderr_sink(Level min_level);

spdlog::level::level_enum to_spdlog(Level level);
Level from_spdlog(spdlog::level::level_enum level);

}  // namespace zyk_common::log
