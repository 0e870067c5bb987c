// The transaction script run for real by bash against fake launchctl,
// ditto and friends, fake daemon and agent processes, and waits scaled
// down to fractions of a second.

#include <updater/update_script.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "update_fixture.hpp"

using namespace libpallorin::updater;
using namespace update_test;

namespace {

// Each test follows one path: SetUp installs version 1.0.0 with saved launch definitions,
// make_new_bundle stages 1.2.3, start_old_services brings up what an update would find running,
// and run_script fills and runs the script. The verdict is then read from the exit status, the
// log, the files on disk and the fake tools' own logs. The start must come before the run, because
// a rollback is judged by whether the old services come back.
class UpdateScript : public ::testing::Test {
 protected:
  // Its constructor exports the folders the fake programs read from the environment, and its
  // destructor kills started processes before deleting the tree, also when a test is skipped.
  System sys;
  const uid_t user = 4242;
  std::string staging;
  std::string log_link;  // a second name of the update log, which outlives the staging folder

  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "the transaction script runs as root (chown, other users' processes)";
    // setpriv is what lets the fixture start a process under another uid without an account for
    // it.
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/pgrep", X_OK) != 0) {
      GTEST_SKIP() << "setpriv (util-linux) and pgrep (procps) are needed";
    }
    // The version text is the only thing installed_version needs to tell the old bundle from the
    // staged 1.2.3.
    sys.make_bundle(sys.installed(), "1.0.0");
    ASSERT_TRUE(write_plists(sys.root, sys.app, std::nullopt).ok());
    // The saved definitions differ from what the new executable writes, so a
    // restoration shows.
    for (const auto& p : {sys.daemon_plist(), sys.agent_plist()}) {
      // The old text is read while the argument is built, before write_text truncates the same
      // file.
      write_text(p, read_text(p) + "<!-- old -->\n");
    }
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
    std::string tmpl = sys.tmp + "/.pallorinupdate-root-XXXXXX";
    staging = ::mkdtemp(tmpl.data());
    // The backups are taken after the extra comment was appended, so a definition containing it
    // after the run came from a backup or was never replaced.
    fs::copy_file(sys.daemon_plist(), staging + "/daemon_plist.bak");
    fs::copy_file(sys.agent_plist(), staging + "/agent_plist.bak");
    write_text(staging + "/pallorin_root_update.log", "");
    log_link = sys.base + "/update.log";
    // A hard link needs an existing file, hence the empty log written first. Both names share one
    // file, so removing the staging folder drops one name and leaves the text readable through the
    // other.
    fs::create_hard_link(staging + "/pallorin_root_update.log", log_link);
  }

  // The bundle lands exactly where run_script points copied_bundle. Each resource pair becomes a
  // file name and its text under Contents/Resources, where the fake executable looks for
  // instructions to misbehave.
  void make_new_bundle(const std::vector<std::pair<std::string, std::string>>& resources = {}) {
    sys.make_bundle(staging + "/" + sys.app + ".app", "1.2.3", resources);
  }

  // Tests the condition before the first sleep and gives up after 500 tries of 10 ms, about five
  // seconds plus the time the condition itself takes.
  static bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      ::usleep(10'000);
    }
    return false;
  }

  // The old daemon and the agents of `users` running, as the update finds them.
  void start_old_services(const std::vector<uid_t>& users, bool with_gui) {
    // User 0 stands for the login window and is kept out of the graphical list: users {0, 4242}
    // give "4242 ".
    std::string gui;
    for (uid_t u : users) {
      if (u != 0) gui += std::to_string(u) + " ";
    }
    sys.set_gui_uids(gui);
    ASSERT_EQ(sys.launchctl("bootstrap system " + sys.daemon_plist()), 0);
    for (uid_t u : users) {
      // The folder exists with the right owner before the agent starts; the agent's own mkdir then
      // fails harmlessly and it binds its socket inside.
      sys.make_user_folder(u);
      if (u == 0) {
        ASSERT_EQ(sys.launchctl("load -w -S LoginWindow " + sys.agent_plist()), 0);
      } else {
        ASSERT_EQ(sys.launchctl("bootstrap gui/" + std::to_string(u) + " " + sys.agent_plist()), 0);
        // Empty arguments make the fake executable wait as a graphical process instead of serving
        // a socket.
        if (with_gui) sys.start_bundle_process(u, "");
      }
      std::string socket = sys.tmp + "/" + sys.app + "-" + std::to_string(u) + "/ipc";
      // The socket file appears when the agent binds it, so this wait ends only once the process
      // has really started. For user 4242 the path ends in Tessaly-4242/ipc, the same name the
      // agent builds from its effective uid.
      ASSERT_TRUE(wait_for([&] { return fs::is_socket(socket); })) << socket;
    }
    std::string service_socket = sys.tmp + "/" + sys.app + "-service/ipc_service";
    ASSERT_TRUE(wait_for([&] { return fs::is_socket(service_socket); }));
  }

  // Returns the script's exit status, or -1 when the parameters were refused or bash did not exit
  // normally. The list holds uids separated by spaces, with "0" for the login window.
  int run_script(const std::string& user_list) {
    UpdateScriptParams p;
    p.agent_plist = sys.agent_plist();
    p.user_list = user_list;
    p.agent_label = "com.vedrane." + sys.app + "_server";
    p.app_name = sys.app;
    p.daemon_label = "com.vedrane." + sys.app + "_service";
    p.daemon_plist = sys.daemon_plist();
    p.staging_folder = staging;
    p.installed_bundle = sys.installed();
    p.daemon_plist_backup = staging + "/daemon_plist.bak";
    p.agent_plist_backup = staging + "/agent_plist.bak";
    p.copied_bundle = staging + "/" + sys.app + ".app";
    // On Linux group root has gid 0, which is what the commit test checks on every installed
    // entry.
    p.owner_group = "root";
    p.tmp_root = sys.tmp;
    p.failure_marker = sys.marker();
    // Tools are given as full paths, because fill_update_script refuses a bare name such as
    // "launchctl".
    p.launchctl = sys.tool("launchctl");
    p.ditto = sys.tool("ditto");
    p.xattr = sys.tool("xattr");
    p.open = sys.tool("open");
    // Waits are decimal text because they are written into the script. Twenty polls at 0.05 s come
    // to about one second for the plist writer, which keeps the hanging writer test short.
    p.passes = 20;
    p.hold_seconds = "0.05";
    p.step_seconds = "0.05";
    p.write_plists_polls = 20;
    p.write_plists_poll_seconds = "0.05";
    p.term_wait_seconds = "0.05";
    auto text = fill_update_script(p);
    // The message is evaluated only on failure, so error() is not called on a good result. EXPECT
    // is used because a fatal assertion cannot return from a function with an int result.
    EXPECT_TRUE(text.ok()) << text.error().text;
    if (!text.ok()) return -1;
    std::string script = staging + "/pallorin_update.sh";
    write_text(script, *text);
    // Console output is discarded, so the tests see only what reached the update log.
    return System::run("/bin/bash " + script + " </dev/null >/dev/null 2>&1");
  }

  std::string update_log() const { return read_text(log_link); }
  // Returns the whole property list, not the bare number, so callers search it for a version.
  std::string installed_version() const { return read_text(sys.installed() + "/Contents/Info.plist"); }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Covers the full commit: the swap, ownership and modes, new definitions, restarted services and
// the reopened application.
TEST_F(UpdateScript, CommitSwapsHardensRestartsAndRelaunchesGraphicalUsers) {
  make_new_bundle();
  start_old_services({user}, /*with_gui=*/true);
  ASSERT_EQ(run_script(std::to_string(user)), 0);

  EXPECT_TRUE(contains(installed_version(), "1.2.3"));
  EXPECT_FALSE(fs::exists(sys.installed() + ".bak"));
  EXPECT_FALSE(fs::exists(staging)) << "the staging folder goes with the commit";
  EXPECT_FALSE(fs::exists(sys.marker()));
  // Root-owned, nothing writable by group or others, the executables' chain 0755.
  for (const auto& entry : fs::recursive_directory_iterator(sys.installed())) {
    // lstat judges the entry itself and would not follow a link to a target outside the bundle.
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << entry.path();
    EXPECT_EQ(st.st_gid, 0u) << entry.path();
    // The mask picks the write bits of group and others: 0755 gives 0, while 0775 gives 020 and
    // fails.
    EXPECT_EQ(st.st_mode & 022, 0u) << entry.path();
  }
  // The recursive walk does not visit the bundle folder itself, so it is listed here along with
  // the folders and executables below it.
  for (const auto& p :
       {sys.installed(), sys.installed() + "/Contents", sys.installed() + "/Contents/MacOS",
        sys.installed() + "/Contents/MacOS/service", sys.installed() + "/Contents/MacOS/" + sys.app}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The wide mask includes the setuid, setgid and sticky bits, so 04755 fails as well.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
  // The new executable wrote the definitions (without the old comment).
  EXPECT_FALSE(contains(read_text(sys.daemon_plist()), "<!-- old -->"));
  std::string log = update_log();
  auto written = log.find("[root-update] Plist definitions written by new binary\n");
  auto done = log.find("[root-update] Done!\n");
  // Both positions must be real before they are compared: npos is the largest value, so a missing
  // "Done!" would otherwise pass as coming later.
  ASSERT_NE(written, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(written, done);
  EXPECT_FALSE(contains(log, "CRITICAL")) << log;
  // The graphical process started for this user is what entitles it to a relaunch, run through
  // asuser in that user's session.
  EXPECT_TRUE(contains(sys.log("launchctl.log"),
                       "asuser " + std::to_string(user) + " " + sys.tool("open") + " -a " + sys.installed()));
  EXPECT_TRUE(contains(sys.log("xattr.log"), "-r -d com.apple.quarantine " + sys.installed()));
}

// The bundle can still write its definitions, because the fake handles --write-plists before it
// looks for exit-at-once. The failure therefore comes at the readiness check, after the swap, and
// the rollback has to undo both bundle and definitions.
TEST_F(UpdateScript, NewDaemonExitingAtOnceRollsBackToTheOldBundle) {
  make_new_bundle({{"exit-at-once", ""}});
  start_old_services({user}, /*with_gui=*/false);
  EXPECT_EQ(run_script(std::to_string(user)), 1);

  std::string log = update_log();
  EXPECT_TRUE(contains(log, "[root-update] CRITICAL: daemon failed readiness check, restoring\n")) << log;
  // Matching the end of the log also proves that nothing was logged after the recovery was
  // verified.
  EXPECT_TRUE(log.ends_with("[root-update] Rollback daemon and agents verified healthy\n")) << log;
  EXPECT_TRUE(contains(installed_version(), "1.0.0"));
  EXPECT_FALSE(fs::exists(sys.installed() + ".bak"));
  EXPECT_FALSE(fs::exists(sys.installed() + ".failed-update"));
  EXPECT_TRUE(contains(read_text(sys.daemon_plist()), "<!-- old -->"));
  EXPECT_TRUE(contains(read_text(sys.agent_plist()), "<!-- old -->"));
  EXPECT_TRUE(fs::exists(sys.marker()));
  EXPECT_TRUE(fs::exists(staging)) << "a rollback leaves the staging folder to the stale sweep";
  // No graphical process was running, so nothing is reopened. A log that was never created also
  // reads as empty text.
  EXPECT_EQ(sys.log("open.log"), "");
}

// The old daemon was killed and its socket file stays behind: the new
// daemon's readiness is the socket it makes, not that file.
TEST_F(UpdateScript, NewDaemonThatNeverServesRollsBackToTheOldBundle) {
  // This daemon stays alive without a socket, so a check that looked only for a running process
  // would accept it.
  make_new_bundle({{"never-serves", ""}});
  start_old_services({user}, /*with_gui=*/false);
  EXPECT_EQ(run_script(std::to_string(user)), 1);

  std::string log = update_log();
  EXPECT_TRUE(contains(log, "[root-update] CRITICAL: daemon failed readiness check, restoring\n")) << log;
  EXPECT_TRUE(log.ends_with("[root-update] Rollback daemon and agents verified healthy\n")) << log;
  EXPECT_TRUE(contains(installed_version(), "1.0.0"));
  EXPECT_TRUE(fs::exists(sys.marker()));
}

TEST_F(UpdateScript, HangingPlistWriterIsKilledAndItsOutputLogged) {
  make_new_bundle({{"write-plists", "hang"}});
  start_old_services({user}, /*with_gui=*/false);
  EXPECT_EQ(run_script(std::to_string(user)), 1);

  std::string log = update_log();
  // The writer's own error output must follow the critical line directly, which shows that its
  // text was captured although it never finished.
  EXPECT_TRUE(contains(log, "[root-update] CRITICAL: new binary failed to write plists\nstarting to write\n"))
      << log;
  EXPECT_TRUE(log.ends_with("[root-update] Rollback daemon and agents verified healthy\n")) << log;
  std::string pid = read_text(sys.state + "/write-plists.pid");
  // stoi throws on empty text, so the pid is checked first.
  ASSERT_FALSE(pid.empty());
  // Signal 0 delivers nothing and only asks whether the process exists. An unreaped zombie still
  // counts as existing, so the writer must be both killed and collected.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the hanging writer was killed";
  EXPECT_TRUE(contains(installed_version(), "1.0.0"));
  EXPECT_TRUE(fs::exists(sys.marker()));
}

// The conflict is found before anything is copied, as the empty ditto log shows, yet the services
// must still be verified healthy at the end.
TEST_F(UpdateScript, LeftoverStagedCopyAbortsBeforeTheSwap) {
  make_new_bundle();
  fs::create_directories(staging + "/staged.app");
  start_old_services({user}, /*with_gui=*/false);
  EXPECT_EQ(run_script(std::to_string(user)), 1);

  std::string log = update_log();
  EXPECT_TRUE(contains(log, "[root-update] staged bundle path already exists, aborting\n")) << log;
  EXPECT_TRUE(log.ends_with("[root-update] Rollback daemon and agents verified healthy\n")) << log;
  EXPECT_TRUE(contains(installed_version(), "1.0.0"));
  EXPECT_EQ(sys.log("ditto.log"), "");
}

// The rollback wants to move the failed bundle to a name that is already taken. It must then leave
// 1.2.3 in place and keep the old bundle under .bak, instead of overwriting or deleting either.
TEST_F(UpdateScript, OccupiedFailedUpdateNameKeepsTheNewBundleInPlace) {
  make_new_bundle({{"exit-at-once", ""}});
  fs::create_directories(sys.installed() + ".failed-update");
  start_old_services({user}, /*with_gui=*/false);
  EXPECT_EQ(run_script(std::to_string(user)), 1);

  std::string log = update_log();
  EXPECT_TRUE(contains(log, "[root-update] CRITICAL: could not vacate failed bundle safely\n")) << log;
  EXPECT_TRUE(log.ends_with("[root-update] CRITICAL: rollback restoration failed\n")) << log;
  EXPECT_TRUE(contains(installed_version(), "1.2.3"));
  EXPECT_TRUE(fs::exists(sys.installed() + ".bak"));
}

// With user 0 alone, the agent is unloaded and loaded through the LoginWindow session type, and
// its label is booted out of the login, user and system domains. No gui/0 target may appear.
TEST_F(UpdateScript, LoginWindowOnlyUsesTheLoginWindowForms) {
  make_new_bundle();
  start_old_services({0}, /*with_gui=*/false);
  ASSERT_EQ(run_script("0"), 0) << update_log();

  std::string calls = sys.log("launchctl.log");
  const std::string label = "com.vedrane." + sys.app + "_server";
  EXPECT_TRUE(contains(calls, "unload -w -S LoginWindow " + sys.agent_plist())) << calls;
  EXPECT_TRUE(contains(calls, "print user/0"));
  EXPECT_TRUE(contains(calls, "bootout login/100012/" + label));
  EXPECT_TRUE(contains(calls, "bootout user/0/" + label));
  EXPECT_TRUE(contains(calls, "bootout system/" + label));
  EXPECT_TRUE(contains(calls, "load -w -S LoginWindow " + sys.agent_plist()));
  EXPECT_FALSE(contains(calls, "gui/0"));
  EXPECT_TRUE(contains(installed_version(), "1.2.3"));
}

// The values become part of a root shell script, so each case starts from a set known to be
// accepted and spoils a single field.
TEST(UpdateScriptFill, RefusesValuesThatWouldBeShellText) {
  UpdateScriptParams p;
  p.agent_plist = "/L/a.plist";
  p.user_list = "0 501";
  p.agent_label = "com.vedrane.T_server";
  p.app_name = "T";
  p.daemon_label = "com.vedrane.T_service";
  p.daemon_plist = "/L/d.plist";
  p.staging_folder = "/tmp/.s";
  p.installed_bundle = "/Applications/T.app";
  p.daemon_plist_backup = "/tmp/.s/d";
  p.agent_plist_backup = "/tmp/.s/a";
  p.copied_bundle = "/tmp/.s/T.app";
  auto ok = fill_update_script(p);
  // Without this check, a base set refused for some other reason would make every case below pass.
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(ok->find("{{"), std::string::npos) << "every placeholder is filled";
  EXPECT_NE(ok->find("USER_LIST=\"0 501\"\n"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void(UpdateScriptParams&)> change;
  };
  const Case cases[] = {
      {"space in a path", [](auto& q) { q.installed_bundle = "/Applications/My App.app"; }},
      {"command substitution", [](auto& q) { q.staging_folder = "/tmp/$(reboot)"; }},
      {"relative path", [](auto& q) { q.launchctl = "launchctl"; }},
      {"quote in the name", [](auto& q) { q.app_name = "T'"; }},
      {"name with a slash", [](auto& q) { q.app_name = "a/b"; }},
      {"user list with a word", [](auto& q) { q.user_list = "0 root"; }},
      {"empty user list", [](auto& q) { q.user_list = ""; }},
      {"negative wait", [](auto& q) { q.hold_seconds = "-1"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateScriptParams q = p;
    c.change(q);
    EXPECT_FALSE(fill_update_script(q).ok());
  }
}

// Runs the script's parsing functions alone, outside the fixture, so it needs neither root nor
// fake services.
TEST(UpdateScriptParsing, LaunchctlPrintFieldsWithOddSpacingOrNonDigits) {
  UpdateScriptParams p;
  // The values here only have to get past the fill's checks; the functions under test do not
  // depend on them.
  p.agent_plist = p.daemon_plist = "/L/x.plist";
  p.user_list = "0";
  p.agent_label = p.daemon_label = p.app_name = "T";
  p.staging_folder = p.installed_bundle = p.daemon_plist_backup = p.agent_plist_backup = p.copied_bundle =
      "/x";
  auto text = fill_update_script(p);
  ASSERT_TRUE(text.ok());
  // The script's functions without its main sequence.
  auto end = text->find("\ntrap rollback_transaction EXIT\n");
  ASSERT_NE(end, std::string::npos);
  std::string tmpl = (fs::temp_directory_path() / "script-functions-XXXXXX").string();
  const std::string dir = ::mkdtemp(tmpl.data());
  write_text(dir + "/functions.sh", text->substr(0, end));
  // The function call is the last command, so its status becomes the exit status of run.sh. Its
  // name and field arrive as arguments, and an empty field adds no argument at all.
  write_text(dir + "/run.sh",
             "source " + dir + "/functions.sh\n\"$@\" < " + dir + "/input > " + dir + "/output\n");

  struct Case {
    const char* input;
    const char* function;
    const char* field;
    int status;
    const char* output;
  };
  // A refused number must print nothing and return 1. The first matching line decides: "pid = x"
  // followed by "pid = 5" is refused, not skipped. Spacing is free around a number's equals sign,
  // as in "pid=45", but "state=running" does not count as running.
  const Case cases[] = {
      {"{\n\tpid = 123\n\tstate = running\n}\n", "print_number", "pid", 0, "123\n"},
      {"pid=45\n", "print_number", "pid", 0, "45\n"},
      {"   pid   =   7   \n", "print_number", "pid", 0, "7\n"},
      {"pid = 12a\n", "print_number", "pid", 1, ""},
      {"pid = \n", "print_number", "pid", 1, ""},
      {"pid = -1\n", "print_number", "pid", 1, ""},
      {"pid = x\npid = 5\n", "print_number", "pid", 1, ""},
      {"state = running\n", "print_number", "pid", 1, ""},
      {"\tasid = 100012\n", "print_number", "asid", 0, "100012\n"},
      {"asid = 1 2\n", "print_number", "asid", 1, ""},
      {"\tstate = running  \n", "print_running", "", 0, ""},
      {"state = runningx\n", "print_running", "", 1, ""},
      {"state=running\n", "print_running", "", 1, ""},
      {"state = not running\n", "print_running", "", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    write_text(dir + "/input", c.input);
    // The redirection truncates the output file on every run, so no case can see the text of the
    // one before.
    int status = System::run("/bin/bash " + dir + "/run.sh " + c.function + " " + c.field);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(read_text(dir + "/output"), c.output);
  }
  fs::remove_all(dir);
}
