#pragma once

#include <cstdint>
#include <string>

#include <result/result.hpp>

namespace platform {

// The user database as the configuration store needs it.
class UserAccounts {
 public:
  virtual ~UserAccounts() = default;
  virtual uint32_t effective_uid() = 0;
  virtual uint32_t real_uid() = 0;
  // Name of the effective user; bytes as the database holds them.
  virtual zyk::Result<std::string> effective_user_name() = 0;
  // Home folder of the real user, from the database (not $HOME).
  virtual zyk::Result<std::string> real_user_home() = 0;
};

class LinuxUserAccounts final : public UserAccounts {
 public:
  uint32_t effective_uid() override;
  uint32_t real_uid() override;
  zyk::Result<std::string> effective_user_name() override;
  zyk::Result<std::string> real_user_home() override;
};

}  // namespace platform
