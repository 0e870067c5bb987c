#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/network_info.hpp>

namespace platform::fake {

// Scripted answers (none: the call fails) that records the interface names
// asked for. By default the default route leaves through en0, every
// interface has the hardware address 00:1a:2b:3c:4d:5e, and the interface
// list is empty.
class FakeNetworkInfo final : public NetworkInfo {
 public:
  void set_default_interface(std::optional<std::string> name);
  // The answer for any interface; not checked for its form.
  void set_hardware_address(std::optional<std::string> address);
  void set_addresses(std::optional<std::vector<LinkLayerAddress>> list);

  zyk::Result<std::string> default_interface() override;
  zyk::Result<std::string> hardware_address(std::string_view interface_name) override;
  zyk::Result<std::vector<LinkLayerAddress>> link_layer_addresses() override;

  std::vector<std::string> asked_interfaces() const;
  int default_interface_calls() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> default_interface_ = std::string("en0");
  std::optional<std::string> hardware_address_ = std::string("00:1a:2b:3c:4d:5e");
  std::optional<std::vector<LinkLayerAddress>> addresses_ = std::vector<LinkLayerAddress>{};
  std::vector<std::string> asked_;
  int default_interface_calls_ = 0;
};

}  // namespace platform::fake
