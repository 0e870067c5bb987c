#include <service/root_update_seam.hpp>

#include <cstdlib>
#include <optional>
#include <string>

#include <updater/launch_definitions.hpp>
#include <updater/scheduler.hpp>
#include <zyk_common/config/paths.hpp>

namespace libpallorin::service {

void run_root_update_scheduler(const zyk::ServiceContext& context) {
  updater::run_root_update_scheduler(context);
}

zyk::Result<void> write_plists() {
  // A test run writes under the system root named by TESSALY_SYSTEM_ROOT;
  // otherwise the definitions go to the real /Library. The running program
  // has no main bundle identifier here, so the definitions name
  // "com.vedrane." + the application name.
  const char* root = std::getenv("TESSALY_SYSTEM_ROOT");
  std::string system_root = root ? root : "";
  while (!system_root.empty() && system_root.back() == '/') system_root.pop_back();
  return updater::write_plists(system_root, zyk_common::config::app_name(), std::nullopt);
}

}  // namespace libpallorin::service
