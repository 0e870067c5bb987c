#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <platform/process_info.hpp>

namespace platform::fake {

class FakeProcessInfo final : public ProcessInfo {
 public:
  FakeProcessInfo() = default;
  explicit FakeProcessInfo(std::vector<std::string> args) : args_(std::move(args)) {}

  void set_arguments(std::optional<std::vector<std::string>> args);  // nullopt: fails

  zyk::Result<std::vector<std::string>> arguments() override;

 private:
  std::mutex mutex_;
  std::optional<std::vector<std::string>> args_ = std::vector<std::string>{"/usr/bin/test-program"};
};

}  // namespace platform::fake
