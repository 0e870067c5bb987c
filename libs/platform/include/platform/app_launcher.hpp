#pragma once

#include <memory>
#include <string>

#include <result/result.hpp>
#include <platform/tool_runner.hpp>

namespace platform {

// Starts a new instance of an application bundle ("open -n <bundle>").
class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // Returns once the launch was started, without waiting for the
  // application; an error when it could not be started.
  virtual zyk::Result<void> open_new_instance(const std::string& bundle_path) = 0;
};

// Through the "open" tool of a ToolRunner. Linux has no "open" at its
// absolute path, so there every launch fails to start.
class ToolAppLauncher final : public AppLauncher {
 public:
  explicit ToolAppLauncher(std::shared_ptr<ToolRunner> tools) : tools_(std::move(tools)) {}
  zyk::Result<void> open_new_instance(const std::string& bundle_path) override {
    return tools_->start("open", {"-n", bundle_path});
  }

 private:
  std::shared_ptr<ToolRunner> tools_;
};

// Asks the application object of the process to terminate. The service has
// no application object on Linux; its implementation does nothing and the
// caller ends the process itself.
class AppTerminator {
 public:
  virtual ~AppTerminator() = default;
  virtual void terminate_application() = 0;
};

class NoAppTerminator final : public AppTerminator {
 public:
  void terminate_application() override {}
};

}  // namespace platform
