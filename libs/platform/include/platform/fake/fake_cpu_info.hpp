#pragma once

#include <mutex>

#include <platform/cpu_info.hpp>

namespace platform::fake {

// Answers a fixed summary: by default 8 processors of 4 physical cores,
// "Fake CPU @ 2.40GHz", 2.4 GHz.
class FakeCpuInfo final : public CpuInfo {
 public:
  void set_summary(CpuSummary summary);
  // The system lists no processor.
  void list_nothing();
  CpuSummary read_cpu_summary() override;
  int calls() const;

 private:
  mutable std::mutex mutex_;
  CpuSummary summary_{8, "Fake CPU @ 2.40GHz", 2'400'000'000, 4};
  int calls_ = 0;
};

}  // namespace platform::fake
