#pragma once
// The bridge's logger (target "bridge"): spdlog, with sinks and level set by
// the host or a test. Debug lines name operations and arguments (secrets
// shown only by size) and never result values.

#include <memory>

namespace spdlog::sinks {
class sink;
}

namespace bridge::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

void addSink(std::shared_ptr<spdlog::sinks::sink> sink);
void removeSink(const std::shared_ptr<spdlog::sinks::sink>& sink);
void setLevel(Level level);

}  // namespace bridge::log
