#include <zyk_common/posix_file.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

namespace zyk_common {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::os_error;
using zyk::Result;

namespace {

// The path between double quotes, a quote, backslash or control character
// escaped with a backslash.
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

// Reads until the end of `fd` or until `max` bytes are in; the buffer
// starts at `first` bytes and doubles.
Result<std::string> read_loop(int fd, size_t max, size_t first) {
  std::string out(std::min(max, std::max<size_t>(first, 1)), '\0');
  size_t used = 0;
  while (used < max) {
    if (used == out.size()) out.resize(out.size() > max / 2 ? max : out.size() * 2);
    ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      return os_error(err, std::strerror(err));
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  out.resize(used);
  return out;
}

AtomicWriteError failure(AtomicWriteStep step, std::string_view operation, const std::string& file,
                         int err = errno) {
  return AtomicWriteError{step, err, fmt::format("{} {}: {}", operation, file, std::strerror(err))};
}

std::string folder_of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  // close(2) is not retried on EINTR: on Linux the descriptor is released
  // either way, and a retry could close a number another thread just got.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<UniqueFd> open_for_reading(const std::string& path, int flags) {
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | flags);
    if (fd >= 0) return UniqueFd(fd);
    int err = errno;
    if (err == EINTR) continue;
    return os_error(err, fmt::format("open {}: {}", path, std::strerror(err)));
  }
}

Result<std::string> read_up_to(int fd, size_t max) { return read_loop(fd, max, 4096); }

Result<std::string> read_bounded(int fd, size_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    return os_error(err, std::strerror(err));
  }
  auto too_large = [limit] {
    return make_error(ErrorKind::InvalidData, fmt::format("larger than {} bytes", limit));
  };
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (size > limit) return too_large();
  // One byte beyond the limit is read, so that a file that grows past the
  // limit while it is read is refused as well. A regular file's size plus
  // one byte takes it in one read and sees its end in the next.
  size_t max = limit == SIZE_MAX ? limit : limit + 1;
  auto bytes = read_loop(fd, max, size > 0 ? static_cast<size_t>(size) + 1 : 4096);
  if (bytes.ok() && bytes->size() > limit) return too_large();
  return bytes;
}

Result<std::string> read_file_bounded(const std::string& path, size_t limit, int flags) {
  auto fd = open_for_reading(path, flags);
  if (!fd.ok()) return std::move(fd).take_error();
  auto bytes = read_bounded(fd->get(), limit);
  if (!bytes.ok()) {
    zyk::Error error = std::move(bytes).take_error();
    error.text = fmt::format("read {}: {}", path, error.text);
    return error;
  }
  return bytes;
}

Result<void> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      return os_error(err, fmt::format("write: {}", std::strerror(err)));
    }
    if (n == 0) return os_error(EIO, fmt::format("write: {}", std::strerror(EIO)));
    done += static_cast<size_t>(n);
  }
  return {};
}

std::optional<AtomicWriteError> create_parent_folder(const std::string& path) {
  if (path.empty() || path.find_first_not_of('/') == std::string::npos) {
    return AtomicWriteError{AtomicWriteStep::BadPath, 0, quoted_path(path) + " is a root or prefix"};
  }
  std::string folder = folder_of(path);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return failure(AtomicWriteStep::CreateFolder, "create", folder, ec.value());
  return std::nullopt;
}

std::optional<AtomicWriteError> write_file_atomically(const std::string& path, std::string_view bytes,
                                                      mode_t mode, const TemporaryName& temporary_name) {
  if (auto failed = create_parent_folder(path)) return failed;
  std::string folder = folder_of(path);
  std::string temp;
  UniqueFd fd;
  if (temporary_name) {
    temp = temporary_name(path);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  } else {
    temp = path + ".XXXXXX";
    fd.reset(::mkostemp(temp.data(), O_CLOEXEC));
  }
  if (!fd.valid()) return failure(AtomicWriteStep::OpenTemporary, "open", temp);
  // A failure from here to the rename removes the temporary file (after the
  // error, and its errno, are taken).
  struct RemoveUnlessRenamed {
    const std::string& temp;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(temp.c_str());
    }
  } cleanup{temp};
  if (::fchmod(fd.get(), mode) != 0) return failure(AtomicWriteStep::SetMode, "chmod", temp);
  // The content reaches the disk before the rename, and the rename before
  // this returns, so that a crash leaves the old file or the new one.
  if (auto written = write_all(fd.get(), bytes); !written.ok()) {
    return failure(AtomicWriteStep::Write, "write", temp, written.error().os_errno);
  }
  if (::fsync(fd.get()) != 0) return failure(AtomicWriteStep::Write, "fsync", temp);
  fd.reset();
  if (::rename(temp.c_str(), path.c_str()) != 0) return failure(AtomicWriteStep::Rename, "rename", temp);
  cleanup.renamed = true;
  auto dir = open_for_reading(folder, O_DIRECTORY | O_CLOEXEC);
  if (!dir.ok()) return failure(AtomicWriteStep::SyncFolder, "open", folder, dir.error().os_errno);
  if (::fsync(dir->get()) != 0) return failure(AtomicWriteStep::SyncFolder, "fsync", folder);
  return std::nullopt;
}

}  // namespace zyk_common
