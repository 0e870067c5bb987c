#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <result/result.hpp>

namespace platform {

struct LinkLayerAddress {
  std::string interface_name;
  std::array<uint8_t, 6> mac{};

  friend bool operator==(const LinkLayerAddress&, const LinkLayerAddress&) = default;
};

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  virtual pallorin::Result<std::string> host_name() = 0;
  // Interfaces with a 6-byte link-layer address, in the system's order.
  virtual pallorin::Result<std::vector<LinkLayerAddress>> link_layer_addresses() = 0;
};

// gethostname and getifaddrs (AF_PACKET entries).
class LinuxHostInfo final : public HostInfo {
 public:
  pallorin::Result<std::string> host_name() override;
  pallorin::Result<std::vector<LinkLayerAddress>> link_layer_addresses() override;
};

}  // namespace platform
