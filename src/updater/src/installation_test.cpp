#include <updater/installation.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/fake/fakes.hpp>
#include <test_support/log_capture.hpp>

#include "update_fixture.hpp"

using namespace libpallorin::updater;
using namespace update_test;

namespace {

class Installation : public ::testing::Test {
 protected:
  System sys;
  UpdaterContext context;
  std::shared_ptr<platform::fake::ManualClock> clock = std::make_shared<platform::fake::ManualClock>();
  int idle_checks = 0;
  bool idle = true;

  void SetUp() override {
    sys.make_bundle(sys.installed(), "1.0.0");
    ASSERT_TRUE(write_plists(sys.root, sys.app, std::nullopt).ok());
    context.tools = sys.tool_runner();
    context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(std::nullopt);
    context.paths = std::make_shared<platform::fake::FakePaths>(sys.tmp, sys.root);
    context.clock = clock;
    context.app_name = sys.app;
    // Reads the idle member at each call, so the answer stays true unless a test changes it or
    // installs its own function.
    context.idle_check = [this] {
      ++idle_checks;
      return idle;
    };
  }

  zyk::Result<void> install(const std::string& image, const std::string& version = "1.2.3") {
    return silent_root_update(context, image, version);
  }

  // The placeholder for success makes a failed comparison print the actual error, and keeps
  // success apart from an error with empty text.
  static std::string error_of(const zyk::Result<void>& r) { return r.ok() ? "<success>" : r.error().text; }
};

}  // namespace

TEST_F(Installation, UnsafeApplicationNameIsRefusedBeforeAnythingIsCreated) {
  std::string image = sys.make_image("1.2.3");
  for (const char* name : {"My App", "a/b", "Tess'aly", "Tess\"aly", ""}) {
    SCOPED_TRACE(name);
    context.app_name = name;
    EXPECT_EQ(error_of(install(image)), "[root-update] unsafe application name");
  }
  // An empty temporary folder shows that the refusal comes before the first mktemp, and the zero
  // count that no user was asked.
  EXPECT_TRUE(fs::is_empty(sys.tmp));
  EXPECT_EQ(idle_checks, 0);
}

TEST_F(Installation, SuccessStartsTheFilledScriptInItsOwnProcessGroup) {
  test_support::LogCapture log;
  sys.set_users({{"alice", "501"}});
  sys.set_gui_uids("501");
  std::string image = sys.make_image("1.2.3");
  ASSERT_EQ(error_of(install(image)), "<success>");

  // The staging folder has to outlive the call, because the script runs from it and uses the
  // bundle and backups inside.
  auto staging = sys.tmp_entries(".pallorinupdate-root-");
  ASSERT_EQ(staging.size(), 1u);
  EXPECT_TRUE(sys.tmp_entries(".pallorinmount-").empty()) << "the mount folder is removed after the copy";
  struct stat st {};
  ASSERT_EQ(::stat(staging[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const std::string script = staging[0] + "/pallorin_update.sh";
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  std::string text = read_text(script);
  // The single listed user appears without a trailing space, as join_uids puts spaces only between
  // uids.
  EXPECT_NE(text.find("USER_LIST=\"501\"\n"), std::string::npos);
  EXPECT_NE(text.find("INSTALLED=" + sys.installed() + "\n"), std::string::npos);
  EXPECT_NE(text.find("LAUNCHCTL=" + sys.tool("launchctl") + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(staging[0] + "/daemon_plist.bak"));
  EXPECT_TRUE(fs::exists(staging[0] + "/agent_plist.bak"));
  EXPECT_TRUE(fs::exists(staging[0] + "/" + sys.app + ".app/Contents/MacOS/service"));

  // The script runs detached; its stand-in records itself when it runs.
  std::string started;
  // The launch does not wait for the script, so its log may appear after install has returned;
  // this polls for up to about five seconds.
  for (int i = 0; i < 500 && started.empty(); ++i) {
    started = sys.log("bash.log");
    if (started.empty()) ::usleep(10'000);
  }
  std::istringstream fields(started);
  std::string path, pid, pgid;
  fields >> path >> pid >> pgid;
  EXPECT_EQ(path, script);
  EXPECT_FALSE(pid.empty());
  EXPECT_EQ(pid, pgid) << "the script leads a process group of its own";
  // One check at the start, one after the extraction, one after the pause and one right before the
  // launch.
  EXPECT_EQ(idle_checks, 4);
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(3)}));
  EXPECT_EQ(log.count_containing("[root-update] Update script launched."), 1u);
  EXPECT_EQ(log.count_containing("[root-update] Starting silent root update from " + image), 1u);
}

TEST_F(Installation, VersionMismatchRemovesTheStagingFolder) {
  // The image carries 1.2.4 while 1.2.3 is requested, so the update fails after the copy but
  // before the installed files are looked at.
  std::string image = sys.make_image("1.2.4");
  EXPECT_EQ(error_of(install(image, "1.2.3")),
            "[root-update] staged bundle version mismatch: expected 1.2.3, found 1.2.4");
  EXPECT_TRUE(sys.tmp_entries(".pallorinupdate-root-").empty());
  EXPECT_TRUE(sys.tmp_entries(".pallorinmount-").empty());
  EXPECT_EQ(sys.log("bash.log"), "");
}

TEST_F(Installation, LeftoversOfAnEarlierSwapAndMissingDefinitionsStopTheUpdate) {
  std::string image = sys.make_image("1.2.3");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  // Each entry puts one obstacle in place and names the error it must cause. The dangling link
  // proves that the entry itself is examined, since following it would report nothing there.
  const Case cases[] = {
      {"backup bundle", [&] { fs::create_directories(sys.installed() + ".bak"); },
       "[root-update] stale application recovery path requires inspection: " + sys.installed() + ".bak"},
      {"failed bundle as a dangling link",
       [&] { fs::create_symlink("/nonexistent", sys.installed() + ".failed-update"); },
       "[root-update] stale application recovery path requires inspection: " + sys.installed() +
           ".failed-update"},
      {"missing agent definition", [&] { fs::remove(sys.agent_plist()); },
       "[root-update] required installed plist is missing: " + sys.agent_plist()},
      {"daemon definition as a link",
       [&] {
         // The definition is moved aside and linked back, so its content can still be read and
         // only the file type is wrong.
         fs::rename(sys.daemon_plist(), sys.base + "/d.plist");
         fs::create_symlink(sys.base + "/d.plist", sys.daemon_plist());
       },
       "[root-update] plist is not a regular file: " + sys.daemon_plist()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    EXPECT_EQ(error_of(install(image)), c.error);
    // The same cleanup serves all four cases, as removing a path that does not exist is no error
    // here.
    fs::remove_all(sys.installed() + ".bak");
    fs::remove(sys.installed() + ".failed-update");
    // Removes the link left by the last case, so that write_plists can put a definition back under
    // this name for the closing assertion.
    fs::remove(sys.daemon_plist());
    ASSERT_TRUE(write_plists(sys.root, sys.app, std::nullopt).ok());
  }
  EXPECT_EQ(sys.log("bash.log"), "");
}

TEST_F(Installation, ChangedGraphicalUsersOrActivityStopTheLaunch) {
  std::string image = sys.make_image("1.2.3");
  // With this knob the second reading of the graphical users differs from the first, while the
  // idle checks all pass.
  sys.knob("users_change");
  EXPECT_EQ(error_of(install(image)), "[root-update] GUI session set changed before update launch");
  fs::remove(sys.state + "/knob.users_change");

  // Activity found at each of the four checks.
  const std::string texts[] = {"[root-update] Active session detected, deferring update.",
                               "[root-update] Active session detected after extraction, deferring update.",
                               "[root-update] active session started before update launch",
                               "[root-update] active session started before update launch"};
  // Round 3, for example, passes the checks before and after the extraction, fails the one after
  // the pause and expects texts[2]. The last two texts are equal because both checks after the
  // pause report the same message.
  for (int busy_at = 1; busy_at <= 4; ++busy_at) {
    SCOPED_TRACE(busy_at);
    int calls = 0;
    // Returns false on call number busy_at alone. The counter is local to the round, so counting
    // starts again for each install.
    context.idle_check = [&] { return ++calls != busy_at; };
    EXPECT_EQ(error_of(install(image)), texts[busy_at - 1]);
  }
  EXPECT_EQ(sys.log("bash.log"), "");
}

TEST_F(Installation, FailedAttachOrCopyCleansUpTheMount) {
  std::string image = sys.make_image("1.2.3");
  sys.knob("attach_fails");
  EXPECT_EQ(error_of(install(image)),
            "Failed to attach DMG image at " + image + ": ExitStatus(unix_wait_status(256))");
  EXPECT_TRUE(sys.tmp_entries(".pallorinmount-").empty());
  // Without this the second half would stop at the attach again and never reach ditto.
  fs::remove(sys.state + "/knob.attach_fails");

  sys.knob("ditto_fails");
  std::string error = error_of(install(image));
  // The source and destination contain random folder names from mktemp, so only the start and the
  // end of the message are compared.
  EXPECT_TRUE(error.starts_with("Failed to copy application from ")) << error;
  EXPECT_TRUE(error.ends_with(": ExitStatus(unix_wait_status(256))")) << error;
  EXPECT_NE(sys.log("hdiutil.log").find("detach "), std::string::npos) << "a failed copy still detaches";
  EXPECT_TRUE(sys.tmp_entries(".pallorinmount-").empty());
}

TEST_F(Installation, ImageTreeWithALinkIsRefused) {
  std::string content = sys.base + "/linked";
  sys.make_bundle(content + "/" + sys.app + ".app", "1.2.3");
  // The bundle is otherwise complete and has the requested version, so the link is the only reason
  // left to refuse it.
  fs::create_symlink("/etc/passwd", content + "/" + sys.app + ".app/Contents/MacOS/helper");
  std::string image = sys.base + "/linked.dmg";
  // The image is packed by hand because make_image takes just a version and leaves no way to add
  // the link.
  System::run("tar -cf " + image + " -C " + content + " " + sys.app + ".app");
  std::string error = error_of(install(image));
  EXPECT_TRUE(error.starts_with("[root-update] symlink in update bundle: ")) << error;
  EXPECT_EQ(sys.log("plistbuddy.log"), "") << "the tree is checked before the version";
}
