#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/network_tool_output.hpp>

namespace platform::fake {

// Scripted tool output (none: the tool gives an error) that records the
// interface names asked for. By default the route names en0 and
// networksetup answers 00:1a:2b:3c:4d:5e for any interface.
class FakeNetworkToolOutput final : public NetworkToolOutput {
 public:
  void set_route_output(std::optional<std::string> text);
  void set_mac_output(std::optional<std::string> text);

  pallorin::Result<std::string> route_get_default() override;
  pallorin::Result<std::string> networksetup_get_mac_address(std::string_view interface_name) override;

  std::vector<std::string> asked_interfaces() const;
  int route_calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> route_ = std::string(
      "   route to: default\ndestination: default\n       mask: default\n    gateway: 10.0.0.1\n"
      "  interface: en0\n      flags: <UP,GATEWAY,DONE,STATIC,PRCLONING,GLOBAL>\n");
  std::optional<std::string> mac_ = std::string("Ethernet Address: 00:1a:2b:3c:4d:5e (Device: en0)\n");
  std::vector<std::string> asked_;
  int route_calls_ = 0;
};

}  // namespace platform::fake
