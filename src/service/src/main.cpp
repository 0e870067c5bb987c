// The service program: "--write-plists" writes the launch definitions;
// anything else runs the daemon.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include <common/builtin_settings.hpp>
#include <common/service_hooks.hpp>
#include <platform/app_launcher.hpp>
#include <platform/clock.hpp>
#include <platform/console_owner.hpp>
#include <platform/host_info.hpp>
#include <platform/paths.hpp>
#include <platform/peer_credentials.hpp>
#include <platform/process_info.hpp>
#include <platform/tool_runner.hpp>
#include <platform/user_accounts.hpp>
#include <service/options_fetch.hpp>
#include <service/root_update_seam.hpp>
#include <service/service_main.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/lib.hpp>
#include <zyk_common/log.hpp>

namespace {

const zyk_common::log::Target kMainLog{"libpallorin::platform::macos"};

// Descriptors 0 to 2 closed at start would otherwise be taken by the first
// sockets and files the daemon opens.
void reopen_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means that the descriptor is closed; open ones are left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // open returns the lowest free number, which is normally fd itself, as the lower ones were
    // handled first. Otherwise the file is moved to fd and the extra descriptor is closed.
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A test run: the temporary root ("TESSALY_TMP_ROOT") and the console owner
// ("TESSALY_TEST_CONSOLE_UID", a uid or "none") come from the environment.
std::shared_ptr<platform::ConsoleOwner> console_owner_from_environment(bool& overridden) {
  const char* text = std::getenv("TESSALY_TEST_CONSOLE_UID");
  // Set even when the text turns out to be unusable, so main still warns that the owner was
  // overridden.
  overridden = text != nullptr;
  if (!text) return std::make_shared<platform::LinuxConsoleOwner>();
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it on success, so an old error would look
  // like a bad number.
  errno = 0;
  unsigned long uid = std::strtoul(text, &end, 10);
  // Empty text, trailing characters and numbers beyond 32 bits all mean no console owner, just as
  // "none" does: "501" gives uid 501, "501x" gives no owner.
  if (*text == '\0' || *end != '\0' || errno != 0 || uid > 0xffffffffUL) {
    return std::make_shared<platform::FixedConsoleOwner>(std::nullopt);
  }
  return std::make_shared<platform::FixedConsoleOwner>(static_cast<uint32_t>(uid));
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before anything that opens a descriptor, or that descriptor could land on 0, 1 or 2.
  reopen_standard_descriptors();
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  // This mode ends before the log is set up, so a failure goes to stderr and shows as exit status
  // 1.
  if (libpallorin::service::is_write_plists_mode(args)) {
    auto written = libpallorin::service::write_plists();
    if (written.ok()) return 0;
    std::fprintf(stderr, "Failed to write plists: %s\n", written.error().text.c_str());
    return 1;
  }

  libpallorin::common::apply_builtin_settings();
  const char* tmp_root = std::getenv("TESSALY_TMP_ROOT");
  // Set before the log starts and before the paths below are built, since both may depend on the
  // root.
  if (tmp_root != nullptr) zyk_common::config::set_tmp_root_before_first_use(tmp_root);
  // Kept for the life of the process: dropping it would detach the log file.
  auto log_handle = zyk_common::init_log(false, "service");

  bool console_overridden = false;
  auto console_owner = console_owner_from_environment(console_overridden);
  // The two test run warnings wait until here because the log has to be running to record them.
  if (console_overridden) {
    ZLOG_WARN(kMainLog, "console owner taken from TESSALY_TEST_CONSOLE_UID (test run)");
  }
  if (tmp_root != nullptr) {
    ZLOG_WARN(kMainLog, "ipc folders under TESSALY_TMP_ROOT={} (test run)", zyk_common::config::tmp_root());
  }

  // The hint of 1 tells Asio that a single thread will run this context.
  boost::asio::io_context io(1);
  // One runner is shared by the context and the app launcher.
  auto tools = std::make_shared<platform::LinuxToolRunner>();
  zyk::ServiceContext context{.io = io};
  context.clock = std::make_shared<platform::SystemClock>();
  context.process_info = std::make_shared<platform::LinuxProcessInfo>();
  context.user_accounts = std::make_shared<platform::LinuxUserAccounts>();
  context.host_info = std::make_shared<platform::LinuxHostInfo>();
  context.peer_credentials = std::make_shared<platform::LinuxPeerCredentials>();
  context.tool_runner = tools;
  context.console_owner = console_owner;
  context.paths = std::make_shared<platform::LinuxPaths>(zyk_common::config::tmp_root(), "");
  context.app_launcher = std::make_shared<platform::ToolAppLauncher>(tools);
  context.app_terminator = std::make_shared<platform::NoAppTerminator>();

  // The hooks are wired before the service starts. io and context are locals of main, so they
  // outlive the run_service call that works on them.
  libpallorin::service::wire_service_hooks(context);
  libpallorin::service::run_service(context);
  return 0;
}
