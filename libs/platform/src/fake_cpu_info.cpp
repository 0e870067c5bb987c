/*
 * Hands out a preset CPU summary and counts the reads; the mutex lets one thread change the
 * summary while another reads it.
 */
#include <platform/fake/fake_cpu_info.hpp>

namespace platform::fake {

void FakeCpuInfo::set_summary(CpuSummary summary) {
  std::lock_guard lock(mutex_);
  summary_ = std::move(summary);
}

void FakeCpuInfo::list_nothing() { set_summary(CpuSummary{}); }

CpuSummary FakeCpuInfo::read_cpu_summary() {
  std::lock_guard lock(mutex_);
  ++calls_;
  return summary_;
}

int FakeCpuInfo::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
