#include <platform/process_info.hpp>

#include <zyk_common/posix_file.hpp>

namespace platform {

using zyk::Result;

namespace {
// Far above what the kernel lets a command line hold (a quarter of the
// stack limit, at most 6 MiB).
constexpr size_t kMaxCmdlineBytes = size_t{16} << 20;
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
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace platform
