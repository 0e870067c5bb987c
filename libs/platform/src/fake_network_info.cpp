/*
 * Answers network queries with preset values and records what was asked. Each of the three answers
 * is optional, and an empty one makes its query fail, so every failure can be tested by itself.
 * The interface name passed to the hardware address query is recorded but does not affect the
 * answer.
 */
#include <platform/fake/fake_network_info.hpp>

namespace platform::fake {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

void FakeNetworkInfo::set_default_interface(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  default_interface_ = std::move(name);
}

void FakeNetworkInfo::set_hardware_address(std::optional<std::string> address) {
  std::lock_guard lock(mutex_);
  hardware_address_ = std::move(address);
}

void FakeNetworkInfo::set_addresses(std::optional<std::vector<LinkLayerAddress>> list) {
  std::lock_guard lock(mutex_);
  addresses_ = std::move(list);
}

Result<std::string> FakeNetworkInfo::default_interface() {
  std::lock_guard lock(mutex_);
  // Counted before the check, so failed queries are included.
  ++default_interface_calls_;
  if (!default_interface_) return make_error(ErrorKind::Other, "no default route");
  return *default_interface_;
}

Result<std::string> FakeNetworkInfo::hardware_address(std::string_view interface_name) {
  std::lock_guard lock(mutex_);
  // Stored as an owned string, because the caller's view may not outlive the call.
  asked_.emplace_back(interface_name);
  if (!hardware_address_) return make_error(ErrorKind::Other, "no hardware address for the interface");
  return *hardware_address_;
}

Result<std::vector<LinkLayerAddress>> FakeNetworkInfo::link_layer_addresses() {
  std::lock_guard lock(mutex_);
  if (!addresses_) return make_error(ErrorKind::Other, "interface list unavailable");
  return *addresses_;
}

std::vector<std::string> FakeNetworkInfo::asked_interfaces() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

int FakeNetworkInfo::default_interface_calls() const {
  std::lock_guard lock(mutex_);
  return default_interface_calls_;
}

}  // namespace platform::fake
