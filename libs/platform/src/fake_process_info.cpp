#include <platform/fake/fake_process_info.hpp>

namespace platform::fake {

void FakeProcessInfo::set_arguments(std::optional<std::vector<std::string>> args) {
  std::lock_guard lock(mutex_);
  args_ = std::move(args);
}

zyk::Result<std::vector<std::string>> FakeProcessInfo::arguments() {
  std::lock_guard lock(mutex_);
  if (!args_) return zyk::make_error(zyk::ErrorKind::Other, "command line unavailable");
  return *args_;
}

}  // namespace platform::fake
