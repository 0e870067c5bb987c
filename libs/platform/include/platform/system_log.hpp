#pragma once

#include <string_view>

namespace platform {

// The system log (syslog(3) here, the unified log on macOS): the native
// privacy-mode code writes its lines there rather than to the service's log
// file. Not a sink of the logging facade.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // One finished line, without a trailing newline.
  virtual void write(std::string_view line) = 0;
};

// syslog(3) at LOG_NOTICE with the facility LOG_USER.
class SyslogSystemLog final : public SystemLog {
 public:
  void write(std::string_view line) override;
};

}  // namespace platform
