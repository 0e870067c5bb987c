#pragma once

// The process's one way to own a descriptor, to read a file whole within a
// bound, to write bytes out, and to replace a file atomically. Every retry
// on EINTR lives here.

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <result/result.hpp>

namespace zyk_common {

// Closes the descriptor it holds when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens `path` with O_RDONLY | `flags` (O_CLOEXEC, O_NOFOLLOW, O_NONBLOCK,
// O_DIRECTORY …). The error is an os_error with "open <path>: <strerror>".
zyk::Result<UniqueFd> open_for_reading(const std::string& path, int flags = O_CLOEXEC);

// Reads from `fd` until its end or until `max` bytes are in, whichever comes
// first; what it got is the result.
zyk::Result<std::string> read_up_to(int fd, size_t max);

// Everything from `fd`'s offset to its end, refused (InvalidData, "larger
// than <limit> bytes") when that is more than `limit` bytes, also when the
// file grows past the limit while it is read. The size fstat reports only
// sizes the first buffer: /proc and /sys files report 0 and are read to their
// end all the same. Errors of fstat or read are os_errors whose text is
// "<strerror>".
zyk::Result<std::string> read_bounded(int fd, size_t limit);

// open_for_reading, then read_bounded: the whole file within `limit`.
// Error texts: "open <path>: <strerror>", "read <path>: <strerror>",
// "read <path>: larger than <limit> bytes".
zyk::Result<std::string> read_file_bounded(const std::string& path, size_t limit, int flags = O_CLOEXEC);

// Writes all of `bytes`. Error: an os_error "write: <strerror>" (EIO when
// the descriptor takes nothing).
zyk::Result<void> write_all(int fd, std::string_view bytes);

// The step at which write_file_atomically stopped.
enum class AtomicWriteStep {
  BadPath,        // the path is empty or a root ("/", "//")
  CreateFolder,   // its folder could not be created
  OpenTemporary,  // the temporary file could not be created
  SetMode,        // fchmod of the temporary file
  Write,          // writing or flushing (fsync) the temporary file
  Rename,         // renaming it over `path`
  SyncFolder,     // opening or flushing the folder after the rename
};

struct AtomicWriteError {
  AtomicWriteStep step;
  int os_errno = 0;  // 0 for BadPath
  // BadPath: "<path quoted> is a root or prefix"; otherwise
  // "<operation> <file>: <strerror>".
  std::string text;
};

// The first steps of write_file_atomically on their own, for callers that
// must know the folder is there before they have the bytes: refuses an
// empty or root path (BadPath) and creates the folder of `path` with its
// parents when missing (CreateFolder).
std::optional<AtomicWriteError> create_parent_folder(const std::string& path);

// Names the temporary file for `path`; it must lie in the same folder.
using TemporaryName = std::function<std::string(const std::string& path)>;

// Replaces `path` with `bytes` so that a crash leaves either the old file or
// the new one: create_parent_folder, then a temporary file in that folder,
// set to `mode`, written and flushed (fsync), renamed over `path`, and the
// folder flushed. The temporary file is the one `temporary_name` names
// (opened with O_TRUNC, created with 0666 less the umask), by default a
// fresh "<path>.XXXXXX" (mkostemp). A failure before the rename removes the
// temporary file; one after it (flushing the folder) leaves the new file in
// place.
std::optional<AtomicWriteError> write_file_atomically(const std::string& path, std::string_view bytes,
                                                      mode_t mode, const TemporaryName& temporary_name = {});

}  // namespace zyk_common
