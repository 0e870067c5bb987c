/*
 * Answers questions about processes from the text files and links under /proc. Lookups by pid
 * reject numbers below 1 before building a path, and failures come back as Result errors. File
 * reads are bounded, and both executable lookups share one link reader.
 */
#include <platform/process_info.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <zyk_common/posix_file.hpp>

namespace platform {

using zyk::Result;

namespace {
// Far above what the kernel lets a command line hold (a quarter of the
// stack limit, at most 6 MiB).
constexpr size_t kMaxCmdlineBytes = size_t{16} << 20;

Result<std::string> read_exe_link(const std::string& link) {
  // readlink neither adds a NUL nor reports truncation, so the buffer starts at full size and is
  // cut to the n bytes returned.
  std::string buf(kMaxExePathBytes, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) {
    // Saved before the string work, which may change errno.
    int err = errno;
    return zyk::os_error(err, "readlink " + link + ": " + std::strerror(err));
  }
  if (n == 0) return zyk::make_error(zyk::ErrorKind::Other, "readlink " + link + ": empty answer");
  buf.resize(static_cast<size_t>(n));
  return buf;
}
}  // namespace

LinuxProcessInfo::LinuxProcessInfo(std::string cmdline_path) : cmdline_path_(std::move(cmdline_path)) {}

Result<std::vector<std::string>> LinuxProcessInfo::arguments() {
  auto read = zyk_common::read_file_bounded(cmdline_path_, kMaxCmdlineBytes, O_CLOEXEC);
  if (!read.ok()) return std::move(read).take_error();
  const std::string& bytes = *read;

  // Each argument ends with a NUL; a last one without it (a process that
  // rewrote its own command line) still counts.
  std::vector<std::string> args;
  size_t start = 0;
  // "prog\0tail" gives bytes 0 to 4 as "prog", then 5 to 9 as "tail"; two NULs in a row give an
  // empty argument.
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

Result<std::string> LinuxProcessInfo::exe_path_of(pid_t pid) {
  if (pid < 1) return zyk::make_error(zyk::ErrorKind::InvalidInput, "no process " + std::to_string(pid));
  return read_exe_link("/proc/" + std::to_string(pid) + "/exe");
}

Result<std::string> LinuxProcessInfo::name_of(pid_t pid) {
  if (pid < 1) return zyk::make_error(zyk::ErrorKind::InvalidInput, "no process " + std::to_string(pid));
  auto read = zyk_common::read_file_bounded("/proc/" + std::to_string(pid) + "/comm", 64, O_CLOEXEC);
  if (!read.ok()) return std::move(read).take_error();
  std::string name = std::move(*read);
  // The kernel ends comm with a newline that is not part of the name.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // Linux keeps 15 bytes of a program's name, so "sleeper-with-a-long-name" is known as
  // "sleeper-with-a-".
  if (name.size() > 15) name.resize(15);
  return name;
}

Result<std::string> LinuxProcessInfo::own_exe_path() { return read_exe_link("/proc/self/exe"); }

pid_t LinuxProcessInfo::own_pid() { return ::getpid(); }

}  // namespace platform
