/*
 * Fills the embedded daemon and agent templates with an app name and a bundle identifier and
 * installs the results under a system root. write_plists_main turns the outcome of write_plists
 * into an exit code and one line on the given descriptor. write_plists fills both texts before it
 * writes either, so a missing or non-UTF-8 template leaves the disk untouched. The files then go
 * through write_file_atomic, daemon first; if the agent write fails, the new daemon file stays in
 * place.
 */
#include <updater/launch_definitions.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <zyk_common/log.hpp>
#include <zyk_common/posix_file.hpp>
#include <zyk_common/utf8.hpp>

namespace libpallorin::updater {
namespace {

const zyk_common::log::Target kLaunchDefinitionsLog{"libpallorin::platform::macos"};

// The search resumes after the inserted text, so a replacement that contains the search word, such
// as "pallorin" for "pallorin", is not matched again and the loop ends.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

zyk::Error launch_error(int err) { return zyk::os_error(err, std::strerror(err)); }

zyk::Result<std::string> filled(std::string_view name, std::string_view app_name,
                                const std::optional<std::string>& bundle_id) {
  auto text = embedded_resource(name);
  if (!text)
    return zyk::make_error(zyk::ErrorKind::Other, std::string(name) + " not found in embedded resources");
  if (!zyk_common::is_valid_utf8(*text)) {
    return zyk::make_error(zyk::ErrorKind::InvalidData, "Failed to read " + std::string(name));
  }
  return fill_plist_template(*text, app_name, bundle_id);
}

}  // namespace

// The full identifier has to be replaced before the bare words, because the first word pass would
// break up its match. The word passes also run over the inserted identifier: with app name
// Tessaly, com.example.pallorin ends up as com.example.Tessaly.
std::string fill_plist_template(std::string_view text, std::string_view app_name,
                                const std::optional<std::string>& bundle_id) {
  std::string out(text);
  if (bundle_id) replace_all(out, "com.vedrane.pallorin", zyk_common::utf8_lossy(*bundle_id));
  replace_all(out, "pallorin", app_name);
  replace_all(out, "Pallorin", app_name);
  return out;
}

std::string daemon_plist_path(std::string_view system_root, std::string_view app_name) {
  return std::string(system_root) + "/Library/LaunchDaemons/com.vedrane." + std::string(app_name) +
         "_service.plist";
}

std::string agent_plist_path(std::string_view system_root, std::string_view app_name) {
  return std::string(system_root) + "/Library/LaunchAgents/com.vedrane." + std::string(app_name) +
         "_server.plist";
}

// Bytes go to a temporary file in the same folder, are flushed, and are then renamed over path, so
// a reader finds the old content or the new but no mixture. An error from the folder flush is
// reported although path already holds the new content.
zyk::Result<void> write_file_atomic(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  zyk_common::UniqueFd fd;
  auto fail = [&](int err) -> zyk::Result<void> {
    fd.reset();
    ::unlink(temporary.c_str());
    return launch_error(err);
  };
  // O_EXCL refuses a name that already exists; fail() then removes that name, so the next call can
  // create it.
  fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(errno);
  // Sets the final mode directly, since the umask may have taken bits away from the 0666 given to
  // open.
  if (::fchmod(fd.get(), 0644) != 0) return fail(errno);
  if (auto w = zyk_common::write_all(fd.get(), bytes); !w.ok()) return fail(w.error().os_errno);
  // Linux has no full-flush request beyond fsync; the folder is flushed
  // after the rename so the new name is on the device too.
  while (::fsync(fd.get()) != 0) {
    if (errno != EINTR) return fail(errno);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
  fd.reset();
  auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  zyk_common::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return launch_error(errno);
  while (::fsync(dir.get()) != 0) {
    if (errno != EINTR) return launch_error(errno);
  }
  return {};
}

zyk::Result<void> write_plists(std::string_view system_root, std::string_view app_name,
                               const std::optional<std::string>& bundle_id) {
  auto daemon = filled("daemon.plist", app_name, bundle_id);
  if (!daemon.ok()) return daemon.error();
  auto agent = filled("agent.plist", app_name, bundle_id);
  if (!agent.ok()) return agent.error();
  if (auto w = write_file_atomic(daemon_plist_path(system_root, app_name), *daemon); !w.ok()) return w;
  if (auto w = write_file_atomic(agent_plist_path(system_root, app_name), *agent); !w.ok()) return w;
  ZLOG_INFO(kLaunchDefinitionsLog, "[write-plists] Wrote daemon and agent plists");
  return {};
}

int write_plists_main(std::string_view system_root, std::string_view app_name,
                      const std::optional<std::string>& bundle_id, int error_fd) {
  auto r = write_plists(system_root, app_name, bundle_id);
  if (r.ok()) return 0;
  std::string line = "Failed to write plists: " + r.error().text + "\n";
  (void)zyk_common::write_all(error_fd, line);
  return 1;
}

}  // namespace libpallorin::updater
