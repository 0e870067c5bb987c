#pragma once

// The operating system's product version text (what the product's platform
// reads with sysctl "kern.osproductversion").

#include <string>

namespace platform {

class OsVersion {
 public:
  virtual ~OsVersion() = default;
  // The version text; "" when it cannot be read or is not valid UTF-8.
  virtual std::string product_version() = 0;
};

// VERSION_ID of /etc/os-release (quotes removed).
class LinuxOsVersion final : public OsVersion {
 public:
  explicit LinuxOsVersion(std::string path = "/etc/os-release") : path_(std::move(path)) {}
  std::string product_version() override;

 private:
  std::string path_;
};

// The VERSION_ID value of an os-release text: "" when absent or not UTF-8.
std::string os_release_version_id(std::string_view text);

}  // namespace platform
