#include <service/root_update_seam.hpp>

#include <chrono>
#include <thread>

#include <zyk_common/log.hpp>

namespace libpallorin::service {

namespace {
const zyk_common::log::Target kLog{"libpallorin::updater"};
}  // namespace

void run_root_update_scheduler(const zyk::ServiceContext&) {
  ZLOG_INFO(kLog, "[root-update] Auto-update scheduler thread started.");
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

zyk::Result<void> write_plists() {
  return zyk::make_error(zyk::ErrorKind::Other,
                         "writing the launch definitions is not available in this build");
}

}  // namespace libpallorin::service
