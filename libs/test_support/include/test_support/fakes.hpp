#pragma once

#include <memory>

#include <platform/fake/fakes.hpp>

namespace test_support {

// The machine uid the default fake reader answers.
inline constexpr const char* kTestMachineUid = "4C4C4544-0035-3010-8052-B4C04F4D4E31";

struct Fakes {
  std::shared_ptr<platform::fake::FakeMachineUidReader> uid;
  std::shared_ptr<platform::fake::FakeUserAccounts> accounts;
  std::shared_ptr<platform::fake::FakeHostInfo> host;
  std::shared_ptr<platform::fake::ManualClock> clock;
  std::shared_ptr<platform::fake::FakeCpuInfo> cpu;
  std::shared_ptr<platform::fake::FakeNetworkInfo> network;
};

// Installs fakes as the process's platform services: a uid reader answering
// kTestMachineUid, the user 501 "tester" (effective and real) with the test
// HOME as home, a host "test-host", a manual clock whose wall time advances
// 1 µs per read, the fake processor facts and the fake network information
// (their defaults: no interfaces listed). Call it first thing in a test,
// before anything reads a platform service (logging included); adjust the
// fakes through the returned pointers.
Fakes install_fakes();

}  // namespace test_support
