#pragma once

#include <string>
#include <string_view>

#include <result/result.hpp>

namespace platform {

// The standard output of the two network tools that tell the computer's
// hardware address. Texts are bytes as the tool printed them (not
// necessarily UTF-8); an error means the tool gave no output at all.
class NetworkToolOutput {
 public:
  virtual ~NetworkToolOutput() = default;
  // `route -n get default`: a block of "  name: value" lines, one of them
  // "  interface: <name>".
  virtual pallorin::Result<std::string> route_get_default() = 0;
  // `networksetup -getmacaddress <interface_name>`:
  // "Ethernet Address: 00:1a:2b:3c:4d:5e (Device: en0)".
  virtual pallorin::Result<std::string> networksetup_get_mac_address(std::string_view interface_name) = 0;
};

// Builds the same texts from /proc/net/route and /sys/class/net without
// starting any process. An interface name that could leave
// /sys/class/net (a "/", "." or "..", more than 15 bytes) is refused.
class LinuxNetworkToolOutput final : public NetworkToolOutput {
 public:
  LinuxNetworkToolOutput() = default;
  // Test seam: other file locations.
  LinuxNetworkToolOutput(std::string proc_net_route_path, std::string sys_class_net_dir);
  pallorin::Result<std::string> route_get_default() override;
  pallorin::Result<std::string> networksetup_get_mac_address(std::string_view interface_name) override;

  // The route text for the default route of a /proc/net/route text (the
  // one with the lowest metric); "" when there is none, as the tool prints
  // nothing then.
  static std::string route_text_from_proc_net_route(std::string_view text);

 private:
  std::string proc_net_route_path_ = "/proc/net/route";
  std::string sys_class_net_dir_ = "/sys/class/net";
};

}  // namespace platform
