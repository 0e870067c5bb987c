#include <service_context/service_context.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <platform/fake/fake_network_info.hpp>
#include <platform/fake/fakes.hpp>
#include <test_support/manual_timer_clock.hpp>
#include <zyk_common/lib_time.hpp>

namespace {

namespace asio = boost::asio;
namespace fake = platform::fake;
using namespace std::chrono_literals;

// Stands for a subsystem: it copies out of the context what it uses, at
// construction, and keeps nothing else.
class Announcer {
 public:
  explicit Announcer(const zyk::ServiceContext& context)
      : io_(context.io),
        timer_clock_(context.timer_clock),
        clock_(context.clock),
        process_info_(context.process_info) {}

  // After `delay` on the timer clock, notes the program's name and the wall
  // time.
  void start(std::chrono::seconds delay) { asio::co_spawn(io_, run(delay), asio::detached); }
  const std::optional<std::string>& note() const { return note_; }

 private:
  zyk_common::Awaitable<void> run(std::chrono::seconds delay) {
    co_await timer_clock_->wait_until(timer_clock_->now() + delay);
    auto arguments = process_info_->arguments();
    note_ = (arguments.ok() ? arguments->front() : "?") + " " + std::to_string(clock_->wall_time_ns());
  }

  asio::io_context& io_;
  std::shared_ptr<zyk_common::TimerClock> timer_clock_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<platform::ProcessInfo> process_info_;
  std::optional<std::string> note_;
};

TEST(ServiceContext, ASubsystemTakesItsInterfacesFromAContextOfFakes) {
  asio::io_context io;
  auto timer_clock = std::make_shared<test_support::ManualTimerClock>();
  auto clock = std::make_shared<fake::ManualClock>(1'765'000'000'000'000'000);
  auto process_info =
      std::make_shared<fake::FakeProcessInfo>(std::vector<std::string>{"/usr/bin/tessaly", "--service"});
  auto user_accounts = std::make_shared<fake::FakeUserAccounts>();
  std::weak_ptr<fake::FakeUserAccounts> untaken = user_accounts;

  std::optional<Announcer> announcer;
  {
    zyk::ServiceContext context{io,
                                timer_clock,
                                clock,
                                process_info,
                                std::move(user_accounts),
                                std::make_shared<fake::FakeHostInfo>(),
                                std::make_shared<fake::FakeNetworkInfo>(),
                                std::make_shared<fake::FakeCpuInfo>()};
    announcer.emplace(context);
  }
  // The context is gone: what the subsystem took lives on with it, the rest
  // went with the context.
  EXPECT_EQ(process_info.use_count(), 2);
  EXPECT_TRUE(untaken.expired());

  // Its timer runs on the manual timer clock it was given, not the
  // process's: no timer clock was installed.
  announcer->start(5s);
  timer_clock->run_for(io, 4s);
  EXPECT_EQ(announcer->note(), std::nullopt);
  timer_clock->run_for(io, 1s);
  EXPECT_EQ(announcer->note(), "/usr/bin/tessaly 1765000000000000000");
  EXPECT_EQ(timer_clock->requested_waits(), std::vector<std::chrono::nanoseconds>{5s});
}

}  // namespace
