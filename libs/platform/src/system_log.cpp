#include <platform/system_log.hpp>

#include <syslog.h>

#include <string>

namespace platform {

void SyslogSystemLog::write(std::string_view line) {
  // The line is data, never a format: it may hold '%' from a display name.
  std::string text(line);
  syslog(LOG_USER | LOG_NOTICE, "%s", text.c_str());
}

}  // namespace platform
