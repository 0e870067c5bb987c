/*
 * Asks the system for its host name and returns the text, or an error carrying the system's error
 * number.
 */
#include <platform/host_info.hpp>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform {

using zyk::Result;

Result<std::string> LinuxHostInfo::host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The size passed leaves out the last byte, so the zero-filled buffer stays terminated.
  if (gethostname(buf, sizeof buf - 1) != 0) {
    int err = errno;
    return zyk::os_error(err, std::string("gethostname: ") + std::strerror(err));
  }
  return std::string(buf);
}

}  // namespace platform
