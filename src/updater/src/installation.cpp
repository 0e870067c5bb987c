/*
 * Prepares an update of the installed application from a disk image and starts the script that
 * carries it on. silent_root_update copies the bundle into a staging folder, checks its tree and
 * version, backs up both launch definitions, writes the script and starts it without waiting. Up
 * to that start the installed bundle and definitions are only read, so a refusal leaves them as
 * they were. The idle check runs four times because a user can become active during the copy or
 * the pause. On success the staging folder stays, since the script and the files it is given live
 * there.
 */
#include <updater/installation.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <updater/console_users.hpp>
#include <updater/launch_definitions.hpp>
#include <updater/update_rules.hpp>
#include <updater/update_script.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/posix_file.hpp>

namespace libpallorin::updater {
namespace {

namespace fs = std::filesystem;
using zyk::ErrorKind;
using zyk::make_error;

const zyk_common::log::Target kInstallationLog{"libpallorin::platform::macos"};

zyk::Error installation_error(int err, const std::string& context) {
  return zyk::os_error(err, context + ": " + std::strerror(err));
}

// The exit status in its debug form.
std::string status_debug(int status) {
  // Rebuilds the raw wait status, where an exit code sits in the second byte and a signal number
  // in the lowest: 1 becomes 256, and 137, read as 128 plus a signal, becomes 9.
  return "ExitStatus(unix_wait_status(" + std::to_string(status < 128 ? status << 8 : status - 128) + "))";
}

// Uses the overload that reports through an error code, so it does not throw on file system
// errors. A path that does not exist is not an error.
std::error_code remove_tree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

// A failed removal is only logged, so the caller can still return the error that stopped the
// update.
void remove_staging_logged(const std::string& staging) {
  if (auto ec = remove_tree(staging)) {
    ZLOG_WARN(kInstallationLog, "[root-update] Failed to remove temp dir {}: {}", staging, ec.message());
  }
}

// 501 and 502 become "501 502", with no space at either end; an empty list gives empty text.
std::string join_uids(const std::vector<uint32_t>& uids) {
  std::string out;
  for (uint32_t u : uids) {
    if (!out.empty()) out += " ";
    out += std::to_string(u);
  }
  return out;
}

}  // namespace

// An idle_check set in the context replaces the questions to the users' agents altogether.
bool users_idle(const UpdaterContext& context) {
  return context.idle_check ? context.idle_check() : all_users_idle(context);
}

// Both results are ignored, as this is cleanup after the outcome is known. The folder goes with
// rmdir and not remove_tree: if the detach failed, the image is still mounted there and rmdir
// fails instead of descending into it.
void detach_dmg(const UpdaterContext& context, const std::string& mount_folder) {
  (void)context.tools->run("hdiutil", {"detach", mount_folder, "-force"});
  ::rmdir(mount_folder.c_str());
}

zyk::Result<void> extract_app_from_dmg(const UpdaterContext& context, const std::string& image,
                                       const std::string& staging) {
  auto made = context.tools->run("mktemp", {"-d", context.paths->tmp_path(".pallorinmount-XXXXXX")});
  if (!made.ok()) return made.error();
  auto mount = mount_folder_from_mktemp(made->status == 0, made->out);
  if (!mount.ok()) return mount.error();
  auto attached = context.tools->run("hdiutil", {"attach", "-nobrowse", "-mountpoint", *mount, image});
  if (!attached.ok()) return attached.error();
  if (attached->status != 0) {
    remove_tree(*mount);
    return make_error(ErrorKind::Other,
                      "Failed to attach DMG image at " + image + ": " + status_debug(attached->status));
  }
  const std::string source = *mount + "/" + context.app_name + ".app";
  const std::string destination = staging + "/" + context.app_name + ".app";
  // From here on the image is attached, so copy errors are kept in this variable instead of being
  // returned at once; every path then reaches detach_dmg.
  zyk::Result<void> copied{};
  auto ditto = context.tools->run("ditto", {source, destination});
  if (!ditto.ok()) {
    copied = ditto.error();
  } else if (ditto->status != 0) {
    copied = make_error(ErrorKind::Other, "Failed to copy application from " + source + " to " + destination +
                                              ": " + status_debug(ditto->status));
  } else {
    // A zero status from ditto is not enough: the bundle must also exist at the destination.
    struct stat st {};
    if (::stat(destination.c_str(), &st) != 0) {
      copied =
          make_error(ErrorKind::Other, "Copy operation failed - destination not found at " + destination);
    }
  }
  detach_dmg(context, *mount);
  return copied;
}

zyk::Result<void> backup_installed_plist(const std::string& installed, const std::string& backup) {
  struct stat st {};
  // lstat looks at the entry itself, so a link to a valid plist is refused below as not a regular
  // file. A missing file gets its own message, while other failures keep their system error.
  if (::lstat(installed.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return make_error(ErrorKind::InvalidData,
                        "[root-update] required installed plist is missing: " + installed);
    }
    return installation_error(errno, "stat " + installed);
  }
  if (!S_ISREG(st.st_mode)) {
    return make_error(ErrorKind::InvalidData, "[root-update] plist is not a regular file: " + installed);
  }
  std::error_code ec;
  fs::copy_file(installed, backup, fs::copy_options::overwrite_existing, ec);
  if (ec) return make_error(ErrorKind::Other, "copy " + installed + ": " + ec.message());
  // The mask drops the file type and keeps the permission bits, so a mode of 0100644 gives the
  // backup 0644.
  if (::chmod(backup.c_str(), st.st_mode & 07777) != 0) return installation_error(errno, "chmod " + backup);
  return {};
}

// Success means only that the script was started. What the script does afterwards is not reported
// back through this result.
zyk::Result<void> silent_root_update(const UpdaterContext& context, const std::string& image,
                                     const std::string& version) {
  const std::string& app = context.app_name;
  // The name becomes part of paths, launch labels and the script text, so it is checked before
  // anything is created. Names with a space, a slash or a quote are refused, and so is an empty
  // one.
  if (!is_safe_app_name(app))
    return make_error(ErrorKind::InvalidInput, "[root-update] unsafe application name");

  auto made = context.tools->run("mktemp", {"-d", context.paths->tmp_path(".pallorinupdate-root-XXXXXX")});
  if (!made.ok()) return made.error();
  auto folder = staging_folder_from_mktemp(made->out);
  if (!folder.ok()) return folder.error();
  const std::string staging = *folder;
  // Closes the folder to other users before the bundle, the backups and the script are written
  // into it.
  if (::chmod(staging.c_str(), 0700) != 0) return installation_error(errno, "chmod " + staging);

  ZLOG_INFO(kInstallationLog, "[root-update] Starting silent root update from {}", image);
  // The first check comes before the image is mounted, so a busy machine is spared the copy.
  if (!users_idle(context)) {
    return make_error(ErrorKind::Other, "[root-update] Active session detected, deferring update.");
  }
  struct stat st {};
  if (::stat(staging.c_str(), &st) != 0) {
    return make_error(ErrorKind::Other, "[root-update] Temp directory does not exist: " + staging);
  }
  if (auto r = extract_app_from_dmg(context, image, staging); !r.ok()) return r;
  ZLOG_INFO(kInstallationLog, "[root-update] DMG extracted to {}", staging);

  const std::string copied = staging + "/" + app + ".app";
  // Must run before PlistBuddy opens Info.plist, so that a tree containing a link is refused
  // before a file in it is read.
  if (auto r = validate_bundle_tree(copied); !r.ok()) return r;

  auto version_out = context.tools->run(
      "PlistBuddy", {"-c", "Print :CFBundleShortVersionString", copied + "/Contents/Info.plist"});
  if (!version_out.ok()) {
    remove_staging_logged(staging);
    return version_out.error();
  }
  // The version inside the copied bundle must be the requested one: an image holding 1.2.4 is
  // refused when 1.2.3 was asked for.
  if (auto r = check_staged_version(version_out->status == 0, version_out->out, version_out->err, version);
      !r.ok()) {
    remove_staging_logged(staging);
    return r;
  }

  const std::string installed = context.paths->system_path("/Applications/" + app + ".app");
  for (const std::string& recovery : {installed + ".bak", installed + ".failed-update"}) {
    struct stat rs {};
    // lstat also finds a dangling link, which stat would report as missing. Only ENOENT lets the
    // update go on; other errors stop it.
    if (::lstat(recovery.c_str(), &rs) == 0) {
      remove_tree(staging);
      return make_error(ErrorKind::Other,
                        "[root-update] stale application recovery path requires inspection: " + recovery);
    }
    if (errno != ENOENT) {
      // Saved first, because remove_tree makes system calls that can overwrite errno.
      int err = errno;
      remove_tree(staging);
      return installation_error(err, "stat " + recovery);
    }
  }

  const std::string daemon_plist = daemon_plist_path(context.paths->system_root(), app);
  const std::string agent_plist = agent_plist_path(context.paths->system_root(), app);
  if (auto r = backup_installed_plist(daemon_plist, staging + "/daemon_plist.bak"); !r.ok()) return r;
  if (auto r = backup_installed_plist(agent_plist, staging + "/agent_plist.bak"); !r.ok()) return r;

  const std::string service = copied + "/Contents/MacOS/service";
  if (::stat(service.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return make_error(ErrorKind::InvalidData, "[root-update] staged service binary is missing: " + service);
  }
  if (!users_idle(context)) {
    remove_tree(staging);
    return make_error(ErrorKind::Other,
                      "[root-update] Active session detected after extraction, deferring update.");
  }
  context.clock->sleep(context.waits.launch_pause);
  // Catches a session that became active during the pause.
  if (!users_idle(context)) {
    return make_error(ErrorKind::Other, "[root-update] active session started before update launch");
  }
  // These uids are written into the script as fixed text, so the script fits only this set of
  // users. The list is read again just before the launch and must be equal; both are sorted and
  // free of repeats, so a different order of logins does not matter.
  const std::vector<uint32_t> uids = console_gui_uids(context);

  // The context supplies the preset values, and the assignments below fill in what depends on this
  // update.
  UpdateScriptParams params = context.script_waits;
  params.agent_plist = agent_plist;
  params.user_list = join_uids(uids);
  params.agent_label = "com.vedrane." + app + "_server";
  params.app_name = app;
  params.daemon_label = "com.vedrane." + app + "_service";
  params.daemon_plist = daemon_plist;
  params.staging_folder = staging;
  params.installed_bundle = installed;
  params.daemon_plist_backup = staging + "/daemon_plist.bak";
  params.agent_plist_backup = staging + "/agent_plist.bak";
  params.copied_bundle = copied;
  params.owner_group = context.owner_group;
  params.tmp_root = context.paths->tmp_root();
  params.failure_marker = context.paths->system_path("/var/root/.pallorinupdate_failed");
  // Each slot points into params, so the loop stores the resolved tool paths straight into the
  // script's parameters. A tool that cannot be found stops the update here and not halfway through
  // the script.
  for (auto [tool, slot] : {std::pair<const char*, std::string*>{"launchctl", &params.launchctl},
                            {"ditto", &params.ditto},
                            {"xattr", &params.xattr},
                            {"open", &params.open}}) {
    auto path = context.tools->path_of(tool);
    if (!path.ok()) return path.error();
    *slot = *path;
  }
  auto text = fill_update_script(params);
  if (!text.ok()) return text.error();

  const std::string script = staging + "/pallorin_update.sh";
  {
    // O_EXCL makes the open fail if something already has this name, even a link. The enclosing
    // block closes the descriptor before the script is made executable and started.
    zyk_common::UniqueFd fd(::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return installation_error(errno, "create " + script);
    if (auto w = zyk_common::write_all(fd.get(), *text); !w.ok()) return w.error();
  }
  auto chmod = context.tools->run("chmod", {"+x", script});
  if (!chmod.ok()) return chmod.error();
  if (chmod->status != 0) {
    return make_error(ErrorKind::Other,
                      "[root-update] failed to make update script executable: exit status: " +
                          std::to_string(chmod->status));
  }
  if (console_gui_uids(context) != uids) {
    return make_error(ErrorKind::Other, "[root-update] GUI session set changed before update launch");
  }
  // Last look at the users, placed after the slower steps so that little time passes before the
  // start.
  if (!users_idle(context)) {
    return make_error(ErrorKind::Other, "[root-update] active session started before update launch");
  }
  if (auto started = context.tools->start("bash", {script}); !started.ok()) return started.error();
  ZLOG_INFO(kInstallationLog, "[root-update] Update script launched.");
  return {};
}

}  // namespace libpallorin::updater
