/*
 * Finds the uid at the console: logind's active user on seat0 when enabled and the query succeeds,
 * otherwise the owner of the console device, or nullopt when stat fails.
 */
#include <platform/console_owner.hpp>

#include <sys/stat.h>
#include <systemd/sd-login.h>

#include <cstdlib>

namespace platform {

LinuxConsoleOwner::LinuxConsoleOwner(std::string console_device, bool use_logind)
    : console_device_(std::move(console_device)), use_logind_(use_logind) {}

std::optional<uint32_t> LinuxConsoleOwner::console_owner() {
  if (use_logind_) {
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", nullptr, &uid) >= 0) return static_cast<uint32_t>(uid);
  }
  struct stat st {};
  if (::stat(console_device_.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_uid);
}

}  // namespace platform
