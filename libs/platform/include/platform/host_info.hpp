#pragma once

#include <string>

#include <result/result.hpp>

namespace platform {

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  virtual pallorin::Result<std::string> host_name() = 0;
};

// gethostname.
class LinuxHostInfo final : public HostInfo {
 public:
  pallorin::Result<std::string> host_name() override;
};

}  // namespace platform
