/*
 * Replaces the output of the route and networksetup tools with preset text; no process is started.
 * A missing text makes the matching call fail.
 */
#include <platform/fake/fake_network_tool_output.hpp>

namespace platform::fake {

void FakeNetworkToolOutput::set_route_output(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  route_ = std::move(text);
}

void FakeNetworkToolOutput::set_mac_output(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  mac_ = std::move(text);
}

pallorin::Result<std::string> FakeNetworkToolOutput::route_get_default() {
  std::lock_guard lock(mutex_);
  ++route_calls_;
  if (!route_) return pallorin::make_error(pallorin::ErrorKind::Other, "route unavailable");
  return *route_;
}

pallorin::Result<std::string> FakeNetworkToolOutput::networksetup_get_mac_address(std::string_view interface_name) {
  std::lock_guard lock(mutex_);
  // The name is recorded even when the call fails, and the same text is returned for each
  // interface.
  asked_.emplace_back(interface_name);
  if (!mac_) return pallorin::make_error(pallorin::ErrorKind::Other, "networksetup unavailable");
  return *mac_;
}

std::vector<std::string> FakeNetworkToolOutput::asked_interfaces() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

int FakeNetworkToolOutput::route_calls() const {
  std::lock_guard lock(mutex_);
  return route_calls_;
}

}  // namespace platform::fake
