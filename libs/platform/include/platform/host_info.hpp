/*
 * Puts the host name lookup behind an interface, so callers can take the system's answer or a
 * substitute.
 */
#pragma once

#include <string>

#include <result/result.hpp>

namespace platform {

class HostInfo {
 public:
  virtual ~HostInfo() = default;
  virtual zyk::Result<std::string> host_name() = 0;
};

// gethostname.
class LinuxHostInfo final : public HostInfo {
 public:
  zyk::Result<std::string> host_name() override;
};

}  // namespace platform
