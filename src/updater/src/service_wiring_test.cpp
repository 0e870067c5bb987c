// The service program's two uses of this module: "service --write-plists"
// and the daemon's update thread running the scheduler.

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <platform/fake/fake_service_stand_ins.hpp>
#include <platform/user_accounts.hpp>
#include <service/service_main.hpp>
#include <test_support/app_names.hpp>
#include <test_support/log_capture.hpp>

#include "update_fixture.hpp"

using namespace update_test;

namespace {

// Records sleeps and returns at once, until `free_sleeps` are used; then
// every sleep blocks for good (the detached thread parks there).
class ParkingClock final : public platform::Clock {
 public:
  explicit ParkingClock(int free_sleeps) : free_(free_sleeps) {}
  int64_t wall_time_ns() override { return 1'765'000'000'000'000'000; }
  int64_t monotonic_ns() override { return 1; }
  void sleep(std::chrono::nanoseconds d) override {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    changed_.notify_all();
    if (static_cast<int>(sleeps_.size()) > free_) {
      changed_.wait(lock, [] { return false; });
    }
  }
  // Waits (bounded) until `n` sleeps were asked for.
  std::vector<std::chrono::nanoseconds> wait_for_sleeps(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sleeps_.size() >= n; });
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int free_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace

TEST(ServiceWritePlists, WritesBothDefinitionsUnderTheRootWithoutALog) {
  System sys;
  const std::string home = sys.base + "/home";
  fs::create_directories(home);
  const std::string env = "HOME=" + home + " TESSALY_SYSTEM_ROOT=" + sys.root + " ";
  EXPECT_EQ(System::run(env + SERVICE_PATH " --write-plists extra 2>" + sys.base + "/err"), 0);
  for (const auto& p : {sys.root + "/Library/LaunchDaemons/com.vedrane.Tessaly_service.plist",
                        sys.root + "/Library/LaunchAgents/com.vedrane.Tessaly_server.plist"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(read_text(p).find("<string>com.vedrane.Tessaly_s"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(home + "/Library")) << "the plist mode sets up no logging";

  fs::remove_all(sys.root + "/Library/LaunchAgents");
  EXPECT_EQ(System::run(env + SERVICE_PATH " --write-plists 2>" + sys.base + "/err"), 1);
  EXPECT_EQ(read_text(sys.base + "/err"),
            "Failed to write plists: " + std::string(std::strerror(ENOENT)) + "\n");
}

TEST(ServiceUpdateThread, RunServiceRunsTheRealScheduler) {
  System sys;
  // An IPC root that cannot hold the socket folder makes the server fail
  // at once, so run_service returns while the update thread goes on.
  write_text(sys.base + "/not-a-folder", "");
  test_support::set_tmp_root(sys.base + "/not-a-folder");
  test_support::LogCapture log;
  boost::asio::io_context io;
  auto clock = std::make_shared<ParkingClock>(2);
  auto tools = std::make_shared<platform::fake::FakeToolRunner>();
  // The update thread keeps its own copy of the context's services.
  zyk::ServiceContext context{io};
  context.clock = clock;
  context.user_accounts = std::make_shared<platform::LinuxUserAccounts>();
  context.tool_runner = tools;
  context.console_owner = std::make_shared<platform::fake::FakeConsoleOwner>(std::nullopt);
  context.paths = std::make_shared<platform::fake::FakePaths>(sys.tmp, sys.root);
  libpallorin::service::run_service(context);
  auto sleeps = clock->wait_for_sleeps(3);
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], std::chrono::seconds(30));
  // No graphical user: the login window's channel is not served, so the
  // first cycle finds the session "active".
  EXPECT_EQ(sleeps[1], std::chrono::seconds(600));
  auto messages = log.messages();
  auto at = [&](const std::string& text) {
    for (size_t i = 0; i < messages.size(); ++i) {
      if (messages[i] == text) return static_cast<int>(i);
    }
    return -1;
  };
  int started = at("[root-update] Auto-update scheduler thread started.");
  int cycle = at("[root-update] Running scheduled update check...");
  int active = at("[root-update] Active session in progress, retrying in 10 min.");
  ASSERT_GE(started, 0);
  EXPECT_GT(cycle, started);
  EXPECT_GT(active, cycle);
}
