/*
 * Exercises the Linux tool runner, console owner, paths and process lookups against real programs,
 * files and child processes, then checks what the matching fakes record. Scratch files go under
 * $HOME. The runner's start test expects this process to have no child at all, so a test that
 * forks has to reap its children.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <platform/app_launcher.hpp>
#include <platform/console_owner.hpp>
#include <platform/fake/fake_process_info.hpp>
#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/paths.hpp>
#include <platform/process_info.hpp>
#include <platform/tool_runner.hpp>

namespace {

namespace fs = std::filesystem;

std::string home() { return std::getenv("HOME"); }

// Two entries are there to fail at different points: "relative" is refused by path_of for its
// missing leading slash, while "missing" passes that check and fails when the program is to be
// started.
platform::LinuxToolRunner test_runner() {
  return platform::LinuxToolRunner({{"sh", "/bin/sh"},
                                    {"printf", "/usr/bin/printf"},
                                    {"cat", "/bin/cat"},
                                    {"sleep", "/bin/sleep"},
                                    {"true", "/bin/true"},
                                    {"relative", "bin/true"},
                                    {"missing", "/nonexistent/tool"}});
}

TEST(LinuxToolRunner, PassesArgumentsVerbatimWithoutAShell) {
  auto tools = test_runner();
  // Text a shell would expand or split reaches the program unchanged.
  auto r = tools.run("printf", {"%s|%s", "$(id -u) *", "a;b"});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "$(id -u) *|a;b");

  // The two output streams are captured apart, and a non-zero exit is still a successful run with
  // that status.
  auto sh = tools.run("sh", {"-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(sh.ok());
  EXPECT_EQ(sh->status, 3);
  EXPECT_EQ(sh->out, "out\n");
  EXPECT_EQ(sh->err, "err\n");

  platform::ToolRunOptions with_input;
  // cat sends its input back while more is still being written, so run has to feed and drain at
  // the same time; sending everything first could leave both sides waiting.
  with_input.input = std::string(200000, 'x');  // beyond a pipe's buffer
  with_input.env = {{"ZYK_TOOL_TEST", "set"}};
  auto cat = tools.run("cat", {}, with_input);
  ASSERT_TRUE(cat.ok());
  EXPECT_EQ(cat->out.size(), 200000u);
  // This shell gets the same large input but does not read it, so a tool that exits with input
  // left over must not fail the run.
  auto env = tools.run("sh", {"-c", "printf %s \"$ZYK_TOOL_TEST\""}, with_input);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->out, "set");
}

TEST(LinuxToolRunner, RefusesNamesOutsideTheTableAndRelativePaths) {
  auto tools = test_runner();
  struct Case {
    const char* tool;
    zyk::ErrorKind kind;
  };
  // The first two are refused by the table lookup, the third by the system, hence the different
  // kinds; run and start have to agree on them.
  for (const Case& c :
       {Case{"ls", zyk::ErrorKind::InvalidInput}, Case{"relative", zyk::ErrorKind::InvalidInput},
        Case{"missing", zyk::ErrorKind::Os}}) {
    SCOPED_TRACE(c.tool);
    auto r = tools.run(c.tool, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    auto s = tools.start(c.tool, {});
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().kind, c.kind);
  }
  EXPECT_EQ(*tools.path_of("sh"), "/bin/sh");
}

TEST(LinuxToolRunner, TimeLimitKillsTheToolAndStartDoesNotWait) {
  auto tools = test_runner();
  platform::ToolRunOptions limited;
  limited.time_limit = std::chrono::milliseconds(100);
  auto r = tools.run("sleep", {"30"}, limited);
  ASSERT_TRUE(r.ok());
  // 124 marks an expired limit, in place of the status of the signal that ended the tool.
  EXPECT_EQ(r->status, 124);

  // A started tool is not left as our child: nothing is waitable after it.
  ASSERT_TRUE(tools.start("sleep", {"0.2"}).ok());
  int status = 0;
  // start has reaped its middle child, and the sleep has another parent by now, so waitpid finds
  // no child and fails with ECHILD; a child still running would give 0.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(LinuxConsoleOwner, OwnerOfTheConsoleDeviceOrNone) {
  std::string device = home() + "/console";
  std::ofstream(device) << "";
  platform::LinuxConsoleOwner owner(device, false);
  // The file was just created by this process, so it belongs to the effective user.
  EXPECT_EQ(owner.console_owner(), static_cast<uint32_t>(::geteuid()));
  // Followed through a link, as the status of the device is.
  std::string link = home() + "/console-link";
  fs::create_symlink(device, link);
  EXPECT_EQ(platform::LinuxConsoleOwner(link, false).console_owner(), static_cast<uint32_t>(::geteuid()));
  // A device that is not there gives no owner, which must stay distinct from uid 0.
  EXPECT_EQ(platform::LinuxConsoleOwner(home() + "/none", false).console_owner(), std::nullopt);
  EXPECT_EQ(platform::FixedConsoleOwner(std::nullopt).console_owner(), std::nullopt);
}

TEST(LinuxPaths, RootsWithoutTrailingSlash) {
  platform::LinuxPaths real;
  EXPECT_EQ(real.tmp_path("Tessaly-service"), "/tmp/Tessaly-service");
  // With the default roots a system path comes back unchanged.
  EXPECT_EQ(real.system_path("/Library/LaunchDaemons"), "/Library/LaunchDaemons");
  platform::LinuxPaths test("/x/tmp/", "/x/root/");
  // The root has lost its trailing slash, so the join puts exactly one between the parts.
  EXPECT_EQ(test.tmp_path("a"), "/x/tmp/a");
  EXPECT_EQ(test.system_path("/var/run"), "/x/root/var/run");
}

TEST(LinuxProcessInfo, ExecutableAndNameOfProcesses) {
  platform::LinuxProcessInfo info;
  auto own = info.own_exe_path();
  ASSERT_TRUE(own.ok()) << own.error().text;
  // The lookup by pid and the one through /proc/self have to agree on the path.
  EXPECT_EQ(*info.exe_path_of(::getpid()), *own);
  EXPECT_EQ(info.own_pid(), ::getpid());
  auto name = info.name_of(::getpid());
  ASSERT_TRUE(name.ok());
  EXPECT_FALSE(name->empty());
  EXPECT_LE(name->size(), 15u);
  EXPECT_EQ(name->find('\n'), std::string::npos);

  // No such process: pid 0, and a child already reaped.
  EXPECT_FALSE(info.exe_path_of(0).ok());
  EXPECT_FALSE(info.name_of(0).ok());
  // The child must be reaped before the lookups: a zombie keeps its /proc entry, and its name
  // could still be read.
  pid_t child = ::fork();
  // _exit skips the exit handlers and stream flushing that the child inherited from the test
  // program.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(info.exe_path_of(child).ok());
  EXPECT_FALSE(info.name_of(child).ok());
}

TEST(LinuxProcessInfo, ReplacedBinaryReadsDeleted) {
  // Longer than 15 bytes on purpose, so that the name check below sees the cut.
  std::string copy = home() + "/sleeper-with-a-long-name";
  fs::copy_file("/bin/sleep", copy);
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(copy.c_str(), copy.c_str(), "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  platform::LinuxProcessInfo info;
  // Wait until the child runs the copy (the exec has happened).
  for (int i = 0; i < 2000; ++i) {
    // Between fork and exec the link still names the test program. 2000 tries with 1 ms pauses
    // bound the wait at roughly two seconds.
    auto p = info.exe_path_of(child);
    if (p.ok() && *p == copy) break;
    ::usleep(1000);
  }
  ASSERT_EQ(*info.exe_path_of(child), copy);
  EXPECT_EQ(*info.name_of(child), "sleeper-with-a-");  // cut at 15 bytes
  fs::remove(copy);
  // The kernel adds this suffix once a running program's file is unlinked, and the lookup passes
  // it on, so code that compares paths has to expect it.
  EXPECT_EQ(*info.exe_path_of(child), copy + " (deleted)");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(ServiceStandInFakes, RecordWhatTheyWereAsked) {
  platform::fake::FakeToolRunner tools;
  tools.answer("who", platform::ToolOutput{0, "alice console\n", ""});
  tools.fail_start("open");
  EXPECT_EQ(tools.run("who", {})->out, "alice console\n");
  EXPECT_EQ(tools.run("who", {})->out, "alice console\n");  // the last answer repeats
  // No answer was set for this name, so the fake reports an error.
  EXPECT_FALSE(tools.run("nonesuch", {}).ok());

  // The deleter does nothing because tools lives on the stack and must not be freed through the
  // shared pointer.
  platform::ToolAppLauncher launcher(std::shared_ptr<platform::ToolRunner>(&tools, [](auto*) {}));
  EXPECT_FALSE(launcher.open_new_instance("/Applications/Tessaly.app").ok());
  auto calls = tools.calls();
  // Three runs and the launcher's one start, with the failed ones included.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(calls[3].started);
  EXPECT_EQ(calls[3].tool, "open");
  EXPECT_EQ(calls[3].args, (std::vector<std::string>{"-n", "/Applications/Tessaly.app"}));

  platform::fake::FakeProcessInfo processes;
  processes.set_process(77, "/opt/app/service", "service");
  EXPECT_EQ(*processes.exe_path_of(77), "/opt/app/service");
  EXPECT_FALSE(processes.exe_path_of(78).ok());
  // Pid 78 was never set, yet the question is recorded.
  EXPECT_EQ(processes.exe_queries(), (std::vector<pid_t>{77, 78}));

  platform::fake::FakeConsoleOwner console(501);
  EXPECT_EQ(console.console_owner(), 501u);
  console.set(std::nullopt);
  EXPECT_EQ(console.console_owner(), std::nullopt);
  EXPECT_EQ(console.calls(), 2);
}

}  // namespace
