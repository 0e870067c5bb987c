/*
 * Checks how graphical users are collected and how their agents' answers are judged. The list
 * tests use fakes alone, with scripted tool outputs. UsersIdle instead starts agent processes
 * under other uids that serve sockets in a temporary tree, so it needs root and setpriv and is
 * skipped without them. Its tests list users, start agents and run the check, then look at the
 * result and, in some, at the marker files that show who was asked.
 */
#include <updater/console_users.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>

#include "update_fixture.hpp"

using namespace libpallorin::updater;
using namespace update_test;
using platform::ToolOutput;

namespace {

ToolOutput out(std::string text, int status = 0) { return ToolOutput{status, std::move(text), ""}; }

}  // namespace

TEST(ConsoleUsers, ListsGraphicalUsersSortedAndOnce) {
  auto tools = std::make_shared<platform::fake::FakeToolRunner>();
  // who: CRLF, a blank line, a repeated user, a terminal-only user, and
  // names whose id answers are odd.
  tools->answer(
      "who", out("carol console\r\n\nalice ttys001\nbob ttys002\ncarol ttys003\ndave x\neve x\nfrank x\n"));
  // One answer is used per name, in the order of the who lines: carol gets 502, alice 501, bob
  // 9000, and carol 502 again. The last three, for dave, eve and frank, give no uid: abc is no
  // number, 4294967296 is one more than 32 bits can hold, and the last is empty.
  for (const char* id : {"+502\n", "501", "9000", "+502", "abc", "4294967296", ""})
    tools->answer("id", out(id));
  // launchctl print gui/N for 502, 501, 9000 (no gui domain), 502 again.
  for (int status : {0, 0, 113, 0}) tools->answer("launchctl", out("", status));
  UpdaterContext context;
  context.tools = tools;
  context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(0);
  // 9000 drops out on status 113, the two 502 entries collapse into one, and the console owner 0
  // sorts to the front.
  EXPECT_EQ(console_gui_uids(context), (std::vector<uint32_t>{0, 501, 502}));

  std::vector<std::vector<std::string>> asked;
  for (const auto& call : tools->calls()) {
    if (call.tool == "launchctl") asked.push_back(call.args);
  }
  EXPECT_EQ(asked,
            (std::vector<std::vector<std::string>>{
                {"print", "gui/502"}, {"print", "gui/501"}, {"print", "gui/9000"}, {"print", "gui/502"}}))
      << "the console owner 0 is added without a question";
}

TEST(ConsoleUsers, ConsoleOwnerAndTheLoginWindowFallback) {
  struct Case {
    const char* name;
    bool who_runs;
    std::optional<uint32_t> owner;
    // Exit status of launchctl when asked about the console owner; 0 means the graphical domain
    // exists.
    int owner_gui_status;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"nobody at all", true, std::nullopt, 0, {0}},
      {"who cannot run, no owner", false, std::nullopt, 0, {0}},
      {"owner with a graphical domain", false, 501u, 0, {501}},
      {"owner without one", true, 501u, 113, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tools = std::make_shared<platform::fake::FakeToolRunner>();
    // Makes the run itself fail, which skips the loop over names and leaves only the console owner
    // to be considered.
    if (!c.who_runs) tools->fail_start("who");
    tools->answer("launchctl", out("", c.owner_gui_status));
    UpdaterContext context;
    context.tools = tools;
    context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(c.owner);
    EXPECT_EQ(console_gui_uids(context), c.expected);
  }
  platform::fake::FakeConsoleOwner none(std::nullopt), owner(501);
  EXPECT_EQ(console_owner(none, "-n"), "");
  EXPECT_EQ(console_owner(owner, "-n"), "501");
}

// Real agents (the fake application) serving real channels.
class UsersIdle : public ::testing::Test {
 protected:
  System sys;
  UpdaterContext context;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "agents run as other users";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv (util-linux) is needed";
    sys.make_bundle(sys.installed(), "1.0.0");
    context.tools = sys.tool_runner();
    context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(std::nullopt);
    context.paths = std::make_shared<platform::fake::FakePaths>(sys.tmp, sys.root);
    context.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
    context.process_info = std::make_shared<platform::LinuxProcessInfo>();
    context.app_name = sys.app;
    context.waits.connect_limit_ms = 1000;
    // An agent that stays silent holds the check for this whole limit before it counts as not
    // idle.
    context.waits.answer_limit_ms = 300;
  }

  // Starts an agent of `exe` running as `uid` that answers `answer`, and
  // waits until it serves its channel.
  void start_agent(uid_t uid, const std::string& answer, std::string exe = "") {
    // The default is the executable inside the installed bundle, the one expected_peer accepts.
    if (exe.empty()) exe = sys.installed() + "/Contents/MacOS/" + sys.app;
    sys.make_user_folder(uid);
    ::setenv("FAKE_ANSWER", answer.c_str(), 1);
    // The job inherits FAKE_ANSWER from this process, so the variable can be unset once run
    // returns. The trailing ampersand means the agent may still be starting by then, hence the
    // polling below.
    System::run("setsid setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(uid) +
                " --clear-groups -- " + exe + " --server </dev/null >/dev/null 2>&1 & echo $! >> " +
                sys.state + "/started.pids");
    ::unsetenv("FAKE_ANSWER");
    std::string socket = user_channel_path(context, uid);
    // 500 rounds of 10 ms give the agent about five seconds to create its socket.
    for (int i = 0; i < 500 && !fs::is_socket(socket); ++i) ::usleep(10'000);
    ASSERT_TRUE(fs::is_socket(socket)) << socket;
  }

  // Gives each uid both a login name, such as u4242, and a graphical domain, so with no console
  // owner console_gui_uids returns just these uids.
  void list_users(const std::vector<uid_t>& uids) {
    std::vector<std::pair<std::string, std::string>> users;
    std::string gui;
    for (uid_t u : uids) {
      users.emplace_back("u" + std::to_string(u), std::to_string(u));
      gui += std::to_string(u) + " ";
    }
    sys.set_users(users);
    sys.set_gui_uids(gui);
  }

  // The marker file shows that the question reached the agent of this uid, which the result of the
  // check alone cannot tell.
  bool asked(uid_t uid) const { return fs::exists(sys.state + "/asked-" + std::to_string(uid)); }
};

TEST_F(UsersIdle, OnlyTrueFromTheApplicationRunningAsTheUserCounts) {
  list_users({4242});
  start_agent(4242, "true");
  EXPECT_TRUE(all_users_idle(context));
  EXPECT_TRUE(asked(4242));
}

TEST_F(UsersIdle, EveryOtherAnswerIsNotIdle) {
  for (const char* answer : {"false", "null", "other", "silent"}) {
    SCOPED_TRACE(answer);
    // The previous agent and its socket must be gone first, because start_agent stops waiting as
    // soon as it finds a socket at the same path.
    sys.kill_started();
    fs::remove_all(sys.tmp + "/" + sys.app + "-4242");
    list_users({4242});
    start_agent(4242, answer);
    EXPECT_FALSE(all_users_idle(context));
  }
}

TEST_F(UsersIdle, WrongPeerWrongExecutableOrForeignFolderIsNotIdle) {
  list_users({4242});
  // No channel at all.
  EXPECT_FALSE(all_users_idle(context));

  // The channel served by another user: the folder is the user's, the
  // listener is not.
  sys.make_user_folder(4242);
  start_agent(4243, "true");
  // Renaming a socket file keeps it tied to its listener, so a connection through the folder of
  // 4242 reaches the process of 4243.
  fs::rename(sys.tmp + "/" + sys.app + "-4243/ipc", user_channel_path(context, 4242));
  EXPECT_FALSE(all_users_idle(context));
  sys.kill_started();
  fs::remove_all(sys.tmp + "/" + sys.app + "-4242");

  // A copy of the application outside the installed bundle.
  std::string copy = sys.base + "/elsewhere/" + sys.app + ".app";
  sys.make_bundle(copy, "1.0.0");
  // Uid and folder are right here, so only the comparison of executables in expected_peer can
  // refuse this agent.
  start_agent(4242, "true", copy + "/Contents/MacOS/" + sys.app);
  EXPECT_FALSE(all_users_idle(context));
  sys.kill_started();
  fs::remove_all(sys.tmp + "/" + sys.app + "-4242");

  // The right program, but the folder is not the user's.
  start_agent(4242, "true");
  ::chown((sys.tmp + "/" + sys.app + "-4242").c_str(), 4244, 4244);
  // The owner changes after the socket is up, so the peer's uid and executable still match and
  // only the folder check at connect time is left to refuse.
  EXPECT_FALSE(all_users_idle(context));
}

TEST_F(UsersIdle, FirstUserNotIdleEndsTheCheck) {
  // The uids are asked in ascending order, so 4242 comes first and its false ends the check.
  list_users({4242, 4243});
  start_agent(4242, "false");
  start_agent(4243, "true");
  EXPECT_FALSE(all_users_idle(context));
  EXPECT_TRUE(asked(4242));
  EXPECT_FALSE(asked(4243)) << "the next user is not asked";

  fs::remove(sys.state + "/asked-4242");
  // The agent of 4243 is still running from above, so only 4241 has to be started. The agent of
  // 4242 would still answer false, but it is no longer listed and so does not count.
  list_users({4241, 4243});
  start_agent(4241, "true");
  EXPECT_TRUE(all_users_idle(context));
  EXPECT_TRUE(asked(4241));
  EXPECT_TRUE(asked(4243));
}
