/*
 * Builds the fakes, installs them as the process's platform services and returns the same objects,
 * so what a test changes later is seen by the code using them.
 */
#include <test_support/fakes.hpp>

#include <test_support/home.hpp>

namespace test_support {

Fakes install_fakes() {
  Fakes f;
  f.uid = std::make_shared<platform::fake::FakeMachineUidReader>(kTestMachineUid);
  f.accounts = std::make_shared<platform::fake::FakeUserAccounts>(501, 501);
  // test_home() must already be set, which the test main does before running tests.
  f.accounts->set_entry(501, {"tester", test_home()});
  f.host = std::make_shared<platform::fake::FakeHostInfo>();
  f.clock = std::make_shared<platform::fake::ManualClock>();
  f.clock->set_wall_step_per_read(std::chrono::microseconds(1));
  f.cpu = std::make_shared<platform::fake::FakeCpuInfo>();
  f.network = std::make_shared<platform::fake::FakeNetworkInfo>();
  // These four are matched by position, so their order must follow the members of Services.
  platform::Services services{f.uid, f.accounts, f.host, f.clock};
  services.cpu_info = f.cpu;
  services.network_info = f.network;
  platform::install_services(std::move(services));
  return f;
}

}  // namespace test_support
