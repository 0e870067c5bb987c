/*
 * Captures log lines for tests through a spdlog sink that lives as long as the LogCapture. Logging
 * threads append to a list in the sink, and the query methods work on a copy of it, so they can
 * run while logging goes on.
 */
#include <test_support/log_capture.hpp>

#include <chrono>

#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>

#include <zyk_common/log_sinks.hpp>

namespace test_support {

// base_sink's own mutex serialises the writers; lines_mutex is separate so that readers can share
// the list with them.
struct LogCapture::Impl final : spdlog::sinks::base_sink<std::mutex> {
  mutable std::mutex lines_mutex;
  std::vector<CapturedLine> lines;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    CapturedLine line;
    line.level = zyk_common::log::from_spdlog(msg.level);
    // The message holds views into memory that is valid only during this call, so name and payload
    // are copied by length.
    line.target.assign(msg.logger_name.data(), msg.logger_name.size());
    // A record logged without a source location has a null filename.
    line.file = msg.source.filename ? msg.source.filename : "";
    line.line = msg.source.line;
    line.message.assign(msg.payload.data(), msg.payload.size());
    line.time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(msg.time.time_since_epoch()).count();
    std::lock_guard lock(lines_mutex);
    lines.push_back(std::move(line));
  }
  void flush_() override {}
};

LogCapture::LogCapture() : impl_(std::make_shared<Impl>()) {
  impl_->set_level(spdlog::level::trace);
  // Levels are opened before the sink is added, so it misses no line to a stricter level from its
  // first moment.
  zyk_common::log::set_levels(zyk_common::log::Level::Trace, {});
  zyk_common::log::add_sink(impl_);
}

LogCapture::~LogCapture() { zyk_common::log::remove_sink(impl_); }

std::vector<CapturedLine> LogCapture::lines() const {
  std::lock_guard lock(impl_->lines_mutex);
  return impl_->lines;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& l : lines()) out.push_back(l.message);
  return out;
}

std::vector<std::string> LogCapture::messages(zyk_common::log::Level level) const {
  std::vector<std::string> out;
  for (const auto& l : lines()) {
    if (l.level == level) out.push_back(l.message);
  }
  return out;
}

size_t LogCapture::count_containing(const std::string& needle) const {
  size_t n = 0;
  for (const auto& l : lines()) {
    // Counts lines, not occurrences: a message containing the needle twice adds one.
    if (l.message.find(needle) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() {
  std::lock_guard lock(impl_->lines_mutex);
  impl_->lines.clear();
}

}  // namespace test_support
