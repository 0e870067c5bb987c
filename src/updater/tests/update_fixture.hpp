#pragma once

// A temporary system for the update tests: a system root with
// /Applications, the launch folders and /var/root, a tmp root, fake tools
// (launchctl, ditto, xattr, open, hdiutil, PlistBuddy, who, id) keeping
// their state in a folder, and fake bundles whose executables are the
// fake_app test program. Every process the fakes start is killed when the
// fixture goes.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <platform/tool_runner.hpp>
#include <updater/launch_definitions.hpp>

namespace update_test {

namespace fs = std::filesystem;

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string info_plist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>CFBundleShortVersionString</key>\n  <string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

struct System {
  std::string base;   // everything lives below
  std::string root;   // system root
  std::string tmp;    // tmp root
  std::string state;  // fake tools' state
  std::string tools = FAKE_TOOLS_DIR;
  std::string app = "Tessaly";

  System() {
    std::string tmpl = (fs::temp_directory_path() / "update-XXXXXX").string();
    base = ::mkdtemp(tmpl.data());
    ::chmod(base.c_str(), 0755);
    root = base + "/sys";
    tmp = base + "/tmp";
    state = base + "/state";
    for (const auto& d :
         {root + "/Applications", root + "/Library/LaunchDaemons", root + "/Library/LaunchAgents",
          root + "/var/root", root + "/var/run", tmp, state}) {
      fs::create_directories(d);
    }
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/Applications").c_str(), 0755);
    ::chmod(tmp.c_str(), 01777);
    ::chmod(state.c_str(), 01777);
    ::setenv("FAKE_STATE", state.c_str(), 1);
    ::setenv("FAKE_SYSTEM_ROOT", root.c_str(), 1);
    ::setenv("FAKE_TMP_ROOT", tmp.c_str(), 1);
  }
  ~System() {
    kill_started();
    fs::remove_all(base);
  }

  std::string tool(const std::string& name) const { return tools + "/" + name; }
  std::string installed() const { return root + "/Applications/" + app + ".app"; }
  std::string daemon_plist() const { return libpallorin::updater::daemon_plist_path(root, app); }
  std::string agent_plist() const { return libpallorin::updater::agent_plist_path(root, app); }
  std::string marker() const { return root + "/var/root/.pallorinupdate_failed"; }

  // A bundle at `path` with both executables and the given version; knobs
  // are files under Contents/Resources.
  void make_bundle(const std::string& path, const std::string& version,
                   const std::vector<std::pair<std::string, std::string>>& resources = {}) const {
    fs::create_directories(path + "/Contents/MacOS");
    write_text(path + "/Contents/Info.plist", info_plist(version));
    fs::copy_file(FAKE_APP_PATH, path + "/Contents/MacOS/" + app);
    fs::copy_file(FAKE_APP_PATH, path + "/Contents/MacOS/service");
    for (const auto& [name, text] : resources) write_text(path + "/Contents/Resources/" + name, text);
    for (const auto& p : {path, path + "/Contents", path + "/Contents/MacOS"}) ::chmod(p.c_str(), 0755);
  }

  void set_gui_uids(const std::string& uids) const { write_text(state + "/gui_uids", uids + "\n"); }
  void knob(const std::string& name) const { write_text(state + "/knob." + name, ""); }

  // The channel folder of a user, owned by that user as the IPC folder rules
  // want it.
  void make_user_folder(uid_t uid) const {
    std::string folder = tmp + "/" + app + "-" + std::to_string(uid);
    fs::create_directories(folder);
    ::chown(folder.c_str(), uid, uid);
    ::chmod(folder.c_str(), 0700);
  }

  int launchctl(const std::string& args) const { return run(tool("launchctl") + " " + args); }

  // Starts a detached process of the installed bundle's main executable as
  // `uid` with `args` (a graphical process when `args` is empty).
  void start_bundle_process(uid_t uid, const std::string& args) const {
    std::string exe = installed() + "/Contents/MacOS/" + app;
    std::string cmd = uid == 0
                          ? "setsid " + exe + " " + args
                          : "setsid setpriv --reuid=" + std::to_string(uid) +
                                " --regid=" + std::to_string(uid) + " --clear-groups -- " + exe + " " + args;
    run(cmd + " </dev/null >/dev/null 2>&1 & echo $! >> " + state + "/started.pids");
  }

  static int run(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill_started() const {
    run("for f in " + state + "/jobs/* " + state +
        "/started.pids; do [ -f \"$f\" ] && kill -9 $(cat \"$f\") " + "2>/dev/null; done; true");
  }

  std::string log(const std::string& name) const { return read_text(state + "/" + name); }

  // The real tool runner over the fake tools (and the real mktemp, chmod
  // and bash).
  std::shared_ptr<platform::ToolRunner> tool_runner() const {
    return std::make_shared<platform::LinuxToolRunner>(std::map<std::string, std::string>{
        {"mktemp", "/usr/bin/mktemp"},
        {"hdiutil", tool("hdiutil")},
        {"ditto", tool("ditto")},
        {"PlistBuddy", tool("PlistBuddy")},
        {"chmod", tool("chmod")},
        {"bash", tool("bash")},
        {"who", tool("who")},
        {"id", tool("id")},
        {"launchctl", tool("launchctl")},
        {"xattr", tool("xattr")},
        {"open", tool("open")},
    });
  }

  // A disk image (a tar here) holding "<app>.app" of `version`.
  std::string make_image(const std::string& version,
                         const std::vector<std::pair<std::string, std::string>>& resources = {}) const {
    std::string content = base + "/image-content-" + version;
    fs::remove_all(content);
    make_bundle(content + "/" + app + ".app", version, resources);
    std::string image = base + "/" + app + "-" + version + ".dmg";
    run("tar -cf " + image + " -C " + content + " " + app + ".app");
    return image;
  }

  // Entries of the tmp root whose names begin with `prefix`.
  std::vector<std::string> tmp_entries(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().string());
    }
    return out;
  }

  // who and id answer these users (name, answer of "id -u").
  void set_users(const std::vector<std::pair<std::string, std::string>>& users) const {
    std::string who, ids;
    for (const auto& [name, id] : users) {
      who += name + " console Jan  1 00:00\n";
      ids += name + " " + id + "\n";
    }
    write_text(state + "/who.txt", who);
    write_text(state + "/ids.txt", ids);
  }
};

}  // namespace update_test
