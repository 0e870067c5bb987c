#include <platform/fake/fake_process_info.hpp>

namespace platform::fake {

void FakeProcessInfo::set_arguments(std::optional<std::vector<std::string>> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

pallorin::Result<std::vector<std::string>> FakeProcessInfo::arguments() {
  std::lock_guard lock(mutex_);
  if (!args_) return pallorin::make_error(pallorin::ErrorKind::Other, "command line unavailable");
  return *args_;
}

}  // namespace platform::fake
