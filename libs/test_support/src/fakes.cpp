#include <test_support/fakes.hpp>

#include <test_support/home.hpp>

namespace test_support {

Fakes install_fakes() {
  Fakes f;
  f.uid = std::make_shared<platform::fake::FakeMachineUidReader>(kTestMachineUid);
  f.accounts = std::make_shared<platform::fake::FakeUserAccounts>(501, 501);
  f.accounts->set_entry(501, {"tester", test_home()});
  f.host = std::make_shared<platform::fake::FakeHostInfo>();
  f.clock = std::make_shared<platform::fake::ManualClock>();
  f.clock->set_wall_step_per_read(std::chrono::microseconds(1));
  platform::install_services({f.uid, f.accounts, f.host, f.clock});
  return f;
}

}  // namespace test_support
