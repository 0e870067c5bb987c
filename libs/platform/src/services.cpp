/*
 * Holds the process-wide set of platform services, which goes through two phases. While it is
 * open, replacements may be installed one or several at a time; the first call of services() fills
 * the members still empty with defaults and freezes the set. From then on readers take no lock,
 * and a further install aborts the process. Installing a clock also makes it the time source of
 * log records.
 */
#include <platform/services.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <zyk_common/log_time.hpp>

namespace platform {

// The member list is frozen (see services.hpp): a subsystem's new interface
// goes to its ServiceContext.
static_assert(sizeof(Services) == 7 * sizeof(std::shared_ptr<Clock>), "platform::Services grows no further");

namespace {

std::mutex g_mutex;
// Goes from false to true once and is not cleared; whoever reads true may use the slot without the
// mutex.
std::atomic<bool> g_frozen{false};

// The installed clock as the logging facade's time source.
class ClockTimeSource final : public zyk_common::log::TimeSource {
 public:
  explicit ClockTimeSource(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  int64_t wall_time_ns() override { return clock_->wall_time_ns(); }

 private:
  std::shared_ptr<Clock> clock_;
};

Services& slot() {
  static Services s;
  return s;
}

// Touches only null members, so installed replacements survive the freeze.
void fill_defaults(Services& s) {
  if (!s.machine_uid) s.machine_uid = std::make_shared<LinuxMachineUidReader>();
  if (!s.user_accounts) s.user_accounts = std::make_shared<LinuxUserAccounts>();
  if (!s.host_info) s.host_info = std::make_shared<LinuxHostInfo>();
  if (!s.clock) s.clock = std::make_shared<SystemClock>();
  if (!s.process_info) s.process_info = std::make_shared<LinuxProcessInfo>();
  if (!s.cpu_info) s.cpu_info = std::make_shared<LinuxCpuInfo>();
  if (!s.network_info) s.network_info = std::make_shared<LinuxNetworkInfo>();
}

}  // namespace

const Services& services() {
  // The acquire pairs with the release store below: a thread that sees true also sees the filled
  // members.
  if (!g_frozen.load(std::memory_order_acquire)) {
    std::lock_guard lock(g_mutex);
    // Asked again under the lock, because another thread may have filled the set while this one
    // waited; the mutex already orders the accesses, so relaxed is enough.
    if (!g_frozen.load(std::memory_order_relaxed)) {
      fill_defaults(slot());
      g_frozen.store(true, std::memory_order_release);
    }
  }
  return slot();
}

void install_services(Services replacements) {
  std::lock_guard lock(g_mutex);
  if (g_frozen.load(std::memory_order_relaxed)) {
    std::fputs("platform::install_services called after first use\n", stderr);
    std::abort();
  }
  Services& s = slot();
  // A null member in the argument leaves the current one in place.
  if (replacements.machine_uid) s.machine_uid = std::move(replacements.machine_uid);
  if (replacements.user_accounts) s.user_accounts = std::move(replacements.user_accounts);
  if (replacements.host_info) s.host_info = std::move(replacements.host_info);
  if (replacements.clock) {
    s.clock = std::move(replacements.clock);
    // Log records carry the installed clock's time from here on.
    zyk_common::log::set_time_source(std::make_shared<ClockTimeSource>(s.clock));
  }
  if (replacements.process_info) s.process_info = std::move(replacements.process_info);
  if (replacements.cpu_info) s.cpu_info = std::move(replacements.cpu_info);
  if (replacements.network_info) s.network_info = std::move(replacements.network_info);
}

}  // namespace platform
