/*
 * One mutex guards both the scripted version and the read count, so a test can change the version
 * while other threads read it.
 */
#pragma once

#include <mutex>
#include <string>

#include <platform/os_version.hpp>

namespace platform::fake {

// Answers the version it was given; counts the reads.
class FakeOsVersion final : public OsVersion {
 public:
  explicit FakeOsVersion(std::string version = "14.5") : version_(std::move(version)) {}
  // Leaves the read count as it was.
  void set_version(std::string version) {
    std::lock_guard lock(mutex_);
    version_ = std::move(version);
  }
  std::string product_version() override {
    std::lock_guard lock(mutex_);
    ++reads_;
    return version_;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  // Mutable so that the const reads() can lock it.
  mutable std::mutex mutex_;
  std::string version_;
  int reads_ = 0;
};

}  // namespace platform::fake
