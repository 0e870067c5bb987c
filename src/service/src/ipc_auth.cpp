/*
 * Decides whether the process at the other end of a connected Unix socket may use a service IPC
 * channel. authorize_ipc_peer reads the peer's uid and pid from the socket and applies two gates
 * in order: the uid must be root or the console owner, then the peer must run an acceptable
 * executable. For the second gate, peer_exe_path and own_exe_path resolve both programs to
 * canonical paths and same_path compares them. A missing credential or a failed path lookup ends
 * in rejection.
 */
#include <service/ipc_auth.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <common/log_throttle.hpp>
#include <service/ipc_fs.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/utf8.hpp>

namespace libpallorin::service {

namespace {

const zyk_common::log::Target kIpcAuthLog{"libpallorin::ipc::ipc_auth"};

template <typename T>
std::string some_or_none(const std::optional<T>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : "None";
}

// With a null buffer realpath allocates the result itself, hence the copy and the free. A path
// that does not exist yields an error.
zyk::Result<std::string> canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return zyk::os_error(errno, system_error_text(errno));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Uid rejections share this one throttle whatever the postfix. It is allocated once and not
// deleted, so it stays usable while static objects are destroyed at exit.
common::LogThrottle& rejection_throttle() {
  static auto* throttle = new common::LogThrottle(std::chrono::seconds(5));
  return *throttle;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A plain last component naming the application or "service".
bool is_bundle_executable_name(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  std::string lower = ascii_lower(zyk_common::utf8_lossy(name));
  return lower == ascii_lower(zyk_common::config::app_name()) || lower == "service";
}

// Returns nullopt when the peer is accepted and the reason text when it is not, so a set value
// means rejection.
std::optional<std::string> executable_check(const zyk::ServiceContext& context, std::optional<pid_t> pid,
                                            std::string_view postfix) {
  if (!pid) return "Failed to resolve peer pid on ipc channel '" + std::string(postfix) + "'";
  auto peer = peer_exe_path(*context.process_info, *pid);
  if (!peer.ok()) return peer.error().text;
  auto own = own_exe_path(*context.process_info);
  if (!own.ok()) return own.error().text;
  if (same_path(*peer, *own)) return std::nullopt;
  // On this channel the two executables may differ if they sit in the same folder and both names
  // pass is_bundle_executable_name: "service" beside the application is accepted, a third program
  // in that folder is not.
  if (postfix == "_service") {
    std::filesystem::path p(*peer), o(*own);
    if (p.has_parent_path() && o.has_parent_path() &&
        same_path(p.parent_path().string(), o.parent_path().string()) && is_bundle_executable_name(p) &&
        is_bundle_executable_name(o)) {
      return std::nullopt;
    }
  }
  return "Peer executable path mismatch on ipc channel '" + std::string(postfix) +
         "': peer_pid=" + std::to_string(*pid) + ", peer_exe='" + *peer + "', current_exe='" + *own + "'";
}

}  // namespace

zyk::Result<std::string> peer_exe_path(platform::ProcessInfo& processes, pid_t pid) {
  auto raw = processes.exe_path_of(pid);
  if (!raw.ok() || raw->empty()) {
    return zyk::make_error(zyk::ErrorKind::Other,
                           "Failed to query peer process path from pid " + std::to_string(pid));
  }
  std::string path = zyk_common::utf8_lossy(raw->substr(0, platform::kMaxExePathBytes));
  auto resolved = canonical(path);
  if (!resolved.ok()) {
    return zyk::os_error(resolved.error().os_errno, "Failed to canonicalize peer executable path '" + path +
                                                        "': " + resolved.error().text);
  }
  return resolved;
}

zyk::Result<std::string> own_exe_path(platform::ProcessInfo& processes) {
  auto raw = processes.own_exe_path();
  if (!raw.ok()) {
    return zyk::os_error(raw.error().os_errno,
                         "Failed to resolve current executable path: " + raw.error().text);
  }
  std::string path = zyk_common::utf8_lossy(*raw);
  auto resolved = canonical(path);
  if (!resolved.ok()) {
    return zyk::os_error(resolved.error().os_errno, "Failed to canonicalize current executable path '" +
                                                        path + "': " + resolved.error().text);
  }
  return resolved;
}

// Equal path text is accepted without touching the disk. Otherwise device and inode decide, so two
// hard links to one file match, and a failed stat counts as different.
bool same_path(const std::string& a, const std::string& b) {
  if (std::filesystem::path(a) == std::filesystem::path(b)) return true;
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool authorize_ipc_peer(const zyk::ServiceContext& context, int socket_fd, std::string_view postfix) {
  std::optional<uint32_t> uid;
  std::optional<pid_t> pid;
  if (auto peer = context.peer_credentials->peer_of(socket_fd); peer.ok()) {
    uid = peer->uid;
    // A pid below 1 stays unset, which executable_check turns into a rejection.
    if (peer->pid >= 1) pid = peer->pid;
  }
  std::optional<uint32_t> console = context.console_owner->console_owner();

  // With console owner 1000, uids 0 and 1000 pass and 1001 does not; with no console owner just
  // root passes.
  bool user_ok = uid && (*uid == 0 || (console && *uid == *console));
  if (!user_ok) {
    // Throttling affects the warning alone; the connection is refused either way.
    auto decision = common::log_throttle(rejection_throttle());
    if (decision.emit) {
      ZLOG_WARN(kIpcAuthLog,
                "Rejected unauthorized connection on protected service-scoped IPC channel: postfix={}, "
                "peer_uid={}, active_uid={}{}",
                postfix, some_or_none(uid), some_or_none(console), common::throttle_suffix(decision.count));
    }
    return false;
  }
  if (auto error = executable_check(context, pid, postfix)) {
    ZLOG_WARN(kIpcAuthLog,
              "Rejected unauthorized connection on protected service-scoped IPC channel due to executable "
              "mismatch: postfix={}, peer_pid={}, err={}",
              postfix, some_or_none(pid), *error);
    return false;
  }
  return true;
}

}  // namespace libpallorin::service
