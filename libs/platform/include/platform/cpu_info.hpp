#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What the system reports about its processors.
struct CpuSummary {
  uint32_t processors = 0;                   // logical processors listed; 0: the system lists none
  std::string brand;                         // brand text of the first processor (bytes as reported)
  std::optional<uint64_t> max_frequency_hz;  // of the first processor; none when unreadable
  std::optional<uint32_t> physical_cores;    // none when unreadable

  friend bool operator==(const CpuSummary&, const CpuSummary&) = default;
};

class CpuInfo {
 public:
  virtual ~CpuInfo() = default;
  virtual CpuSummary read_cpu_summary() = 0;
};

// /proc/cpuinfo (brand: "model name" of the first processor; processors:
// the "processor" entries; physical cores: distinct "physical id" and
// "core id" pairs) and cpu0's cpufreq/cpuinfo_max_freq (kHz).
class LinuxCpuInfo final : public CpuInfo {
 public:
  LinuxCpuInfo() = default;
  // Test seam: other file locations.
  LinuxCpuInfo(std::string cpuinfo_path, std::string max_freq_path);
  CpuSummary read_cpu_summary() override;

  // The /proc/cpuinfo part of the summary (no frequency) from its text.
  static CpuSummary parse_proc_cpuinfo(std::string_view text);

 private:
  std::string cpuinfo_path_ = "/proc/cpuinfo";
  std::string max_freq_path_ = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq";
};

}  // namespace platform
