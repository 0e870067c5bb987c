#include <platform/process_info.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

using pallorin::Result;

LinuxProcessInfo::LinuxProcessInfo(std::string cmdline_path) : cmdline_path_(std::move(cmdline_path)) {}

Result<std::vector<std::string>> LinuxProcessInfo::arguments() {
  int fd = ::open(cmdline_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return pallorin::os_error(err, "open " + cmdline_path_ + ": " + std::strerror(err));
  }
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return pallorin::os_error(err, "read " + cmdline_path_ + ": " + std::strerror(err));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  // Each argument ends with a NUL; a last one without it (a process that
  // rewrote its own command line) still counts.
  std::vector<std::string> args;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace platform
