#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The user who owns the machine's console: the one logged in at the screen,
// whom the service's protected channel admits beside root.
class ConsoleOwner {
 public:
  virtual ~ConsoleOwner() = default;
  // None when it cannot be told.
  virtual std::optional<uint32_t> console_owner() = 0;
};

// Linux: the active user of seat0 as logind knows it, else the owner of
// the console device (its status read following links), else none.
class LinuxConsoleOwner final : public ConsoleOwner {
 public:
  LinuxConsoleOwner() = default;
  // Test seam: another device file in place of "/dev/console"; `use_logind`
  // false skips the seat.
  LinuxConsoleOwner(std::string console_device, bool use_logind);
  std::optional<uint32_t> console_owner() override;

 private:
  std::string console_device_ = "/dev/console";
  bool use_logind_ = true;
};

// Always the same answer. The daemon uses it when its environment names a
// console user for a test run (and logs that it does).
class FixedConsoleOwner final : public ConsoleOwner {
 public:
  explicit FixedConsoleOwner(std::optional<uint32_t> uid) : uid_(uid) {}
  std::optional<uint32_t> console_owner() override { return uid_; }

 private:
  std::optional<uint32_t> uid_;
};

}  // namespace platform
