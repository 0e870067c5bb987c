#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <zyk_common/log.hpp>

namespace test_support {

struct CapturedLine {
  zyk_common::log::Level level;
  std::string target;
  std::string file;
  int line = 0;
  std::string message;
  int64_t time_ns = 0;  // the record's time, since the epoch
};

// Installs a sink that records every line while it lives. Levels are set to
// trace for every target unless the test sets others afterwards.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> lines() const;
  // Messages only, optionally only those at `level`.
  std::vector<std::string> messages() const;
  std::vector<std::string> messages(zyk_common::log::Level level) const;
  // Number of lines whose message contains `needle`.
  size_t count_containing(const std::string& needle) const;
  void clear();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace test_support
