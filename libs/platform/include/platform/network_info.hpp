#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace platform {

struct LinkLayerAddress {
  std::string interface_name;
  std::array<uint8_t, 6> mac{};

  friend bool operator==(const LinkLayerAddress&, const LinkLayerAddress&) = default;
};

// The computer's network interfaces as the device ID and the fingerprint
// use them: the default route's interface and its hardware address, and the
// list of interfaces that both fall back to.
class NetworkInfo {
 public:
  virtual ~NetworkInfo() = default;
  // The interface the default route leaves through (of several, the one
  // with the lowest metric). An error when there is no default route, the
  // routing table cannot be read, or the name is not UTF-8 or not one an
  // interface can have.
  virtual zyk::Result<std::string> default_interface() = 0;
  // The hardware address of `interface_name` as the system prints it: six
  // two-digit hexadecimal numbers joined by ":" (17 characters), in the
  // system's case; of a longer address, its first six bytes. An error when
  // the name is not one an interface can have, or the interface has no
  // address of that form.
  virtual zyk::Result<std::string> hardware_address(std::string_view interface_name) = 0;
  // Interfaces with a 6-byte link-layer address, in the system's order.
  virtual zyk::Result<std::vector<LinkLayerAddress>> link_layer_addresses() = 0;
};

// /proc/net/route, /sys/class/net/<name>/address and getifaddrs (AF_PACKET
// entries); no process is started. An interface name that could leave
// /sys/class/net (a "/", "." or "..", more than 15 bytes) is refused.
class LinuxNetworkInfo final : public NetworkInfo {
 public:
  LinuxNetworkInfo() = default;
  // Test seam: other file locations (the interface list has none).
  LinuxNetworkInfo(std::string proc_net_route_path, std::string sys_class_net_dir);
  zyk::Result<std::string> default_interface() override;
  zyk::Result<std::string> hardware_address(std::string_view interface_name) override;
  zyk::Result<std::vector<LinkLayerAddress>> link_layer_addresses() override;

  // The interface of the default route in a /proc/net/route text: the
  // route to 0.0.0.0/0 that is up with the lowest metric (the first listed
  // of equals); none when there is no such route. The name is returned as
  // the table holds it, unchecked.
  static std::optional<std::string> default_route_interface(std::string_view proc_net_route_text);

 private:
  std::string proc_net_route_path_ = "/proc/net/route";
  std::string sys_class_net_dir_ = "/sys/class/net";
};

}  // namespace platform
