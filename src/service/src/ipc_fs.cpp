/*
 * Opens the listening Unix socket of an IPC channel and looks after its parent folder, stale
 * socket and pid file. bind_ipc_listener runs the steps in order: prepare_folder corrects or
 * rejects the folder, live_server_found looks for a running server, leftovers are removed if there
 * is none, then the socket is bound and given its mode, and the pid file is written. That pid file
 * links one run to the next, since a later start reads it to recognise a live instance. Folders
 * and pid files are opened with O_NOFOLLOW, so a symlink as the last path component is refused.
 */
#include <service/ipc_fs.hpp>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <ipc/connection.hpp>
#include <service/ipc_auth.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kFsLog{"libpallorin::ipc::ipc_fs"};
const zyk_common::log::Target kIpcLog{"libpallorin::ipc"};

using zyk::Result;
using zyk_common::Awaitable;
using zyk_common::UniqueFd;

zyk::Error sys_error(int err, std::string text) { return zyk::os_error(err, std::move(text)); }
zyk::Error denied(std::string text) { return zyk::os_error(EACCES, std::move(text)); }
zyk::Error invalid(std::string text) {
  return zyk::make_error(zyk::ErrorKind::InvalidInput, std::move(text));
}

// "/a/b" gives "/a" and "/b" gives "/". A path without a slash gives an empty string, which
// bind_ipc_listener rejects as an invalid path.
std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr int kDirOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The error carries errno with an empty text; prepare_folder tests the number for ENOENT and
// builds the full message itself.
Result<UniqueFd> open_dir_nofollow(const std::string& dir) {
  int fd = ::open(dir.c_str(), kDirOpenFlags);
  if (fd < 0) return sys_error(errno, "");
  return UniqueFd(fd);
}

// A: the folder exists, is a directory, has the expected owner and mode.
// Sets `repaired` when this call changed its owner or mode.
Result<void> prepare_folder(const std::string& postfix, const std::string& folder, bool protected_channel,
                            uint32_t euid, bool& repaired) {
  // 0711 lets other users pass through the folder to reach a socket whose name they know, without
  // listing the contents. 0700 keeps them out altogether.
  const mode_t want_mode = protected_channel ? 0711 : 0700;
  auto opened = open_dir_nofollow(folder);
  if (!opened.ok() && opened.error().os_errno == ENOENT) {
    // EEXIST is tolerated because another process may create the folder between the open and the
    // mkdir; the second open and the checks below then judge whatever is there.
    if (::mkdir(folder.c_str(), want_mode) != 0 && errno != EEXIST) {
      // errno is saved first because building the message may overwrite it.
      int e = errno;
      return sys_error(e, "failed to mkdir ipc parent dir: postfix=" + postfix + ", parent=" + folder +
                              ", err=" + system_error_text(e));
    }
    opened = open_dir_nofollow(folder);
  }
  if (!opened.ok()) {
    int e = opened.error().os_errno;
    return sys_error(e, "failed to open ipc parent dir (no-follow): postfix=" + postfix +
                            ", parent=" + folder + ", err=" + system_error_text(e));
  }
  // From here on the checks and repairs use the open descriptor, so replacing the path meanwhile
  // cannot switch them to a different folder.
  UniqueFd dir = std::move(*opened);
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) {
    int e = errno;
    return sys_error(e, "failed to stat ipc parent dir: postfix=" + postfix + ", parent=" + folder +
                            ", err=" + system_error_text(e));
  }
  if (!S_ISDIR(st.st_mode)) {
    return denied("ipc parent is not directory: postfix=" + postfix + ", parent=" + folder);
  }
  uint32_t owner = st.st_uid;
  mode_t mode = st.st_mode;
  // Only root can take over a protected folder owned by someone else. A failed chown is just
  // logged here, because the unchanged owner then fails the comparison with euid below. After a
  // successful one, owner and mode are read again so that the later checks see the current state.
  if (euid == 0 && protected_channel && owner != 0) {
    if (::fchown(dir.get(), 0, static_cast<gid_t>(-1)) != 0) {
      int e = errno;
      ZLOG_WARN(kFsLog,
                "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}",
                folder, postfix, euid, -1, system_error_text(e));
    } else {
      struct stat again {};
      if (::fstat(dir.get(), &again) == 0) {
        owner = again.st_uid;
        mode = again.st_mode;
        repaired = true;
      }
    }
  }
  if (owner != euid) {
    return denied("unsafe ipc parent owner, postfix=" + postfix + ", expected uid " + std::to_string(euid) +
                  ", got " + std::to_string(owner) + ": " + folder);
  }
  // The mask covers the setuid, setgid and sticky bits too, so 01711 is reset to 0711. A folder
  // just made by mkdir can also need this: under umask 077 a requested 0711 comes out as 0700, is
  // corrected here and counts as repaired.
  if ((mode & 07777) != want_mode) {
    if (::fchmod(dir.get(), want_mode) != 0) {
      int e = errno;
      return sys_error(e, "failed to chmod ipc parent dir: postfix=" + postfix + ", parent=" + folder +
                              ", err=" + system_error_text(e));
    }
    repaired = true;
  }
  return {};
}

// The process is alive and runs the very file this process runs: another
// instance of this daemon, stopped or slow, whose socket must stay.
bool pid_runs_our_executable(const zyk::ServiceContext& context, uint64_t pid) {
  auto& info = *context.process_info;
  // The range test comes before the cast, which could otherwise turn a huge number into some other
  // pid. Our own pid is excluded because a leftover pid file may hold a number this process has
  // since been given, and it would then take itself for the running server.
  if (pid > static_cast<uint64_t>(INT32_MAX) || static_cast<pid_t>(pid) == info.own_pid()) return false;
  auto theirs = peer_exe_path(info, static_cast<pid_t>(pid));
  auto own = own_exe_path(info);
  return theirs.ok() && own.ok() && same_path(*theirs, *own);
}

// B: whether a live server owns the socket.
Awaitable<bool> live_server_found(const zyk::ServiceContext& context, const std::string& postfix,
                                  const std::string& pid_path) {
  std::optional<uint64_t> pid = read_pid_file(pid_path);
  if (pid && *pid > 0) {
    // A match settles the question without connecting, so an instance too slow to answer a probe
    // still keeps its socket.
    if (pid_runs_our_executable(context, *pid)) {
      ZLOG_DEBUG(kFsLog, "ipc pid file names a running instance of this executable: postfix={}, pid={}",
                 postfix, *pid);
      co_return true;
    }
    auto& info = *context.process_info;
    if (*pid <= static_cast<uint64_t>(INT32_MAX)) {
      auto theirs = info.name_of(static_cast<pid_t>(*pid));
      auto ours = info.name_of(info.own_pid());
      // An equal process name is weaker evidence than an equal executable, so it must be backed by
      // a successful probe. If that fails, the probe at the end gives the server a second chance.
      if (theirs.ok() && ours.ok() && *theirs == *ours) {
        if (co_await probe_live_server(context, postfix)) co_return true;
      }
    }
  }
  co_return co_await probe_live_server(context, postfix);
}

Result<void> remove_stale_socket(const std::string& socket_path, const std::string& folder) {
  std::string name = file_name_of(socket_path);
  // Names that are empty or refer to a directory itself are refused before they reach the unlink;
  // a socket path ending in a slash gives an empty name.
  if (name.empty() || name == "." || name == ".." || !zyk_common::is_valid_utf8(name)) {
    return invalid("invalid ipc path: " + socket_path);
  }
  int fd = ::open(folder.c_str(), kDirOpenFlags);
  if (fd < 0) {
    int e = errno;
    // Without a folder there is no socket to remove, so this is success.
    if (e == ENOENT) return {};
    return sys_error(e, "failed to open ipc parent dir for stale socket cleanup (no-follow): path=" +
                            socket_path + ", parent=" + folder + ", err=" + system_error_text(e));
  }
  UniqueFd dir(fd);
  return remove_entry_at(dir.get(), folder, name);
}

// Removes the socket and pid entries by names built from the postfix: "_service" gives
// "ipc_service" and "ipc_service.pid". A missing entry is fine, but the first real failure stops
// the work and is returned.
Result<void> scrub_folder(const std::string& postfix, const std::string& folder) {
  int fd = ::open(folder.c_str(), kDirOpenFlags);
  if (fd < 0) {
    int e = errno;
    return sys_error(e, "failed to open ipc parent dir for scrub (no-follow): postfix=" + postfix +
                            ", parent=" + folder + ", err=" + system_error_text(e));
  }
  UniqueFd dir(fd);
  if (auto r = remove_entry_at(dir.get(), folder, "ipc" + postfix); !r.ok()) return r;
  return remove_entry_at(dir.get(), folder, "ipc" + postfix + ".pid");
}

// D: a bound, listening socket.
Result<UniqueFd> bind_and_listen(const std::string& path) {
  // A std::string may hold a nul byte, but the kernel ends the path at the first one, so the
  // socket would be bound somewhere other than the path says.
  if (path.find('\0') != std::string::npos) return invalid("data provided contains a nul byte");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The comparison is >= to leave room for the terminating nul, which the zeroed addr supplies.
  // With the 108 byte sun_path of Linux, the longest accepted path is 107 bytes.
  if (path.size() >= sizeof addr.sun_path) return invalid("path must be shorter than SUN_LEN");
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_error(errno, system_error_text(errno));
  UniqueFd sock(fd);
  // The length covers the header before sun_path, the path and its nul: with a 2 byte header, a 20
  // byte path gives 23.
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    int e = errno;
    return sys_error(e, system_error_text(e));
  }
  if (::listen(sock.get(), 1024) != 0) {
    int e = errno;
    return sys_error(e, system_error_text(e));
  }
  return sock;
}

// F: the pid file; every failure is reported, none is fatal.
Result<void> write_pid_file(const std::string& path, uint32_t euid, pid_t pid) {
  if (path.find('\0') != std::string::npos) {
    return invalid("invalid pid file path '" + path + "': data provided contains a nul byte");
  }
  // O_TRUNC is left out so that an existing file keeps its contents until its type and owner have
  // been checked. O_NONBLOCK stops the open from hanging if a FIFO without a reader sits at this
  // path.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    return sys_error(e, "failed to open pid file with no-follow '" + path + "': " + system_error_text(e));
  }
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    int e = errno;
    return sys_error(e, "failed to stat pid file '" + path + "': " + system_error_text(e));
  }
  if (!S_ISREG(st.st_mode)) return invalid("pid file path is not a regular file: '" + path + "'");
  if (st.st_uid != euid) {
    return denied("pid file owner mismatch: expected uid " + std::to_string(euid) + ", got " +
                  std::to_string(st.st_uid) + " for '" + path + "'");
  }
  // The mode passed to open applies just to a newly created file, so an existing one is set to
  // 0600 here.
  if (::fchmod(file.get(), 0600) != 0) {
    int e = errno;
    return sys_error(e, "failed to chmod pid file '" + path + "': " + system_error_text(e));
  }
  // Without this, writing "42" over an old "12345" would leave "42345", a different pid.
  if (::ftruncate(file.get(), 0) != 0) {
    int e = errno;
    return sys_error(e, "failed to truncate pid file '" + path + "': " + system_error_text(e));
  }
  std::string text = std::to_string(pid);
  size_t done = 0;
  // write may accept part of the text, so the loop continues from done. A return of 0 becomes EIO,
  // since retrying it could loop forever.
  while (done < text.size()) {
    ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      int e = errno;
      return sys_error(e, "failed to write pid file '" + path + "': " + system_error_text(e));
    }
    if (n == 0) return sys_error(EIO, "failed to write pid file '" + path + "': write returned 0 bytes");
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

bool is_protected_postfix(std::string_view postfix) {
  // substr clamps to the length, so a short or empty postfix is fine: "_uinput_x" matches, while
  // "_uinput" with its 7 characters does not.
  return postfix == "_service" || postfix.substr(0, 8) == "_uinput_";
}

std::string system_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Returns the number in the file, or nullopt if it cannot be opened, is not a regular file, is
// empty or does not parse. Callers therefore cannot tell a missing file from a malformed one. Zero
// is returned as a value, and live_server_found filters it out.
std::optional<uint64_t> read_pid_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A 64 bit number has at most 20 digits, which leaves room for surrounding whitespace; bytes
  // past the first 64 are not looked at.
  char buf[64];
  ssize_t n;
  do {
    n = ::read(file.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  std::string text = zyk_common::utf8_lossy(std::string_view(buf, static_cast<size_t>(n)));
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  std::string_view digits(text.data() + b, e - b);
  // from_chars does not accept a plus sign, so one is dropped first: " +42\n" gives 42.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow sets ec, and trailing text leaves end short of the last character, so "42x" is
  // refused instead of being read as 42.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

Result<void> remove_entry_at(int folder_fd, const std::string& folder, std::string_view name) {
  std::string entry(name);
  // unlinkat would follow a slash into another directory, so the name must be a single component
  // for the removal to stay inside folder_fd.
  if (entry.find('/') != std::string::npos) {
    return invalid("invalid ipc parent entry name (contains '/'): parent=" + folder + ", entry=" + entry);
  }
  if (entry.find('\0') != std::string::npos) {
    return invalid("invalid ipc parent entry name: parent=" + folder + ", entry=" + entry +
                   ", err=data provided contains a nul byte");
  }
  struct stat st {};
  if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    // An entry that is already gone is the wanted outcome, both here and after unlinkat, where
    // another process may have removed it since the stat.
    if (e == ENOENT) return {};
    return sys_error(e, "failed to stat preexisting ipc parent dir entry by fd: parent=" + folder +
                            ", entry=" + entry + ", err=" + system_error_text(e));
  }
  // unlinkat needs AT_REMOVEDIR for a directory and then removes it just if empty; one with
  // contents comes back as an error. A symlink is removed itself, not its target.
  int flags = S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0;
  if (::unlinkat(folder_fd, entry.c_str(), flags) != 0) {
    int e = errno;
    if (e == ENOENT) return {};
    return sys_error(e, "failed to remove preexisting ipc parent dir entry by fd: parent=" + folder +
                            ", entry=" + entry + ", err=" + system_error_text(e));
  }
  return {};
}

// Connecting is proof enough for other postfixes, but "_service" must also answer a SyncConfig
// request with a SyncConfig that holds a value. An error, an empty reply or a different message
// counts as not live.
Awaitable<bool> probe_live_server(const zyk::ServiceContext& context, std::string postfix) {
  auto connection = co_await ipc::ipc_connect(context, 1000, postfix);
  if (!connection.ok()) co_return false;
  if (postfix != "_service") co_return true;
  if (!(co_await connection->send(ipc::data::SyncConfig{})).ok()) co_return false;
  auto reply = co_await connection->next_timeout(1000);
  if (!reply.ok() || !*reply) co_return false;
  const auto* sync = std::get_if<ipc::data::SyncConfig>(&**reply);
  co_return sync != nullptr && sync->value.has_value();
}

Awaitable<Result<UniqueFd>> bind_ipc_listener(const zyk::ServiceContext& context, std::string postfix) {
  const std::string socket_path = zyk_common::config::ipc_path(postfix);
  const std::string folder = parent_of(socket_path);
  if (socket_path.empty() || folder.empty()) co_return invalid("invalid ipc path: " + socket_path);
  const bool protected_channel = is_protected_postfix(postfix);
  const uint32_t euid = context.user_accounts->effective_uid();
  const std::string pid_path = socket_path + ".pid";

  bool repaired = false;
  if (auto r = prepare_folder(postfix, folder, protected_channel, euid, repaired); !r.ok()) {
    co_return std::move(r).take_error();
  }

  // When a live server is found, its socket file is left in place. bind then fails with an address
  // in use error if that file still exists, so this call returns an error and the running server
  // is undisturbed.
  if (!co_await live_server_found(context, postfix, pid_path)) {
    if (auto r = remove_stale_socket(socket_path, folder); !r.ok()) {
      // This failure can be logged and passed over because a leftover entry makes the bind below
      // fail anyway.
      ZLOG_DEBUG(kFsLog, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}",
                 postfix, r.error().text);
    }
    // Entries in a folder whose owner or mode was just changed may date from before the repair, so
    // here a failed removal is fatal.
    if (repaired) {
      if (auto r = scrub_folder(postfix, folder); !r.ok()) co_return std::move(r).take_error();
    }
  }

  auto listener = bind_and_listen(socket_path);
  if (!listener.ok()) {
    ZLOG_ERROR(kIpcLog, "Failed to start ipc{} server at path {}: {}", postfix, socket_path,
               listener.error().text);
    co_return std::move(listener).take_error();
  }
  if (postfix == "_service") {
    ZLOG_INFO(kIpcLog, "Started protected ipc service server: postfix=_service");
  } else {
    ZLOG_INFO(kIpcLog, "Started ipc{} server at path: {}", postfix, socket_path);
  }

  // bind creates the file with a mode cut down by the umask, so it is set explicitly. On Linux
  // connecting needs write permission on the socket, hence 0666 for channels used by other users.
  if (::chmod(socket_path.c_str(), protected_channel ? 0666 : 0600) != 0) {
    int e = errno;
    std::string text = system_error_text(e);
    ZLOG_ERROR(kIpcLog, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, socket_path,
               text);
    ::unlink(socket_path.c_str());
    co_return sys_error(e, text);
  }

  // The listener is still returned if this fails, because live_server_found can probe the socket
  // without a pid file.
  if (auto r = write_pid_file(pid_path, euid, context.process_info->own_pid()); !r.ok()) {
    ZLOG_WARN(kFsLog, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix, pid_path,
              r.error().text);
  }
  co_return std::move(listener);
}

}  // namespace libpallorin::service
