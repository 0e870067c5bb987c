/*
 * Builds a CPU summary from two text files, one in the /proc/cpuinfo format and one holding a
 * maximum frequency in kHz. The reader loads both under a size bound, lets the line parser fill
 * the summary from the first and then adds the frequency. The two files fail independently, so
 * losing one keeps the facts of the other.
 */
#include <platform/cpu_info.hpp>

#include <charconv>
#include <optional>
#include <set>
#include <utility>

#include <zyk_common/lines.hpp>
#include <zyk_common/posix_file.hpp>

namespace platform {

namespace {

// Far above the text of any machine's /proc/cpuinfo (about 1.5 KiB per
// processor).
constexpr size_t kMaxFileBytes = size_t{16} << 20;

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t begin = s.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return {};
  size_t end = s.find_last_not_of(blanks);
  return s.substr(begin, end - begin + 1);
}

// Accepts s only when all of it is one number that fits T. from_chars stops at the first foreign
// character, so the end check is what rejects "36x"; an empty or overflowing text gives nullopt
// too.
template <typename T>
std::optional<T> decimal(std::string_view s) {
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

}  // namespace

LinuxCpuInfo::LinuxCpuInfo(std::string cpuinfo_path, std::string max_freq_path)
    : cpuinfo_path_(std::move(cpuinfo_path)), max_freq_path_(std::move(max_freq_path)) {}

CpuSummary LinuxCpuInfo::parse_proc_cpuinfo(std::string_view text) {
  CpuSummary summary;
  bool brand_seen = false;
  std::set<std::pair<std::string, std::string>> cores;
  // The ids of the current block; a block without both adds no pair.
  std::string physical_id, core_id;
  bool has_physical_id = false, has_core_id = false;
  // A block's ids are complete only when the next "processor" line or the end of the text is
  // reached, so this runs at both. Two hardware threads that both report ids (0, 3) add one pair,
  // and the set counts one core.
  auto end_block = [&] {
    if (has_physical_id && has_core_id) cores.emplace(physical_id, core_id);
    has_physical_id = has_core_id = false;
  };
  for (std::string_view line : zyk_common::lines_of(text)) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (key == "processor") {
      end_block();
      ++summary.processors;
    } else if (key == "model name" && summary.processors == 1 && !brand_seen) {
      summary.brand = std::string(value);
      brand_seen = true;
    } else if (key == "physical id") {
      physical_id = std::string(value);
      has_physical_id = true;
    } else if (key == "core id") {
      core_id = std::string(value);
      has_core_id = true;
    }
  }
  end_block();
  // Without a full id pair the core count keeps its default instead of being set to zero.
  if (!cores.empty()) summary.physical_cores = static_cast<uint32_t>(cores.size());
  return summary;
}

CpuSummary LinuxCpuInfo::read_cpu_summary() {
  CpuSummary summary;
  // A file that cannot be read leaves its facts unknown.
  if (auto text = zyk_common::read_file_bounded(cpuinfo_path_, kMaxFileBytes))
    summary = parse_proc_cpuinfo(*text);
  if (auto text = zyk_common::read_file_bounded(max_freq_path_, kMaxFileBytes)) {
    // The bound keeps the step from kHz to Hz from wrapping; 3600000 becomes 3600000000.
    if (auto khz = decimal<uint64_t>(trim(*text)); khz && *khz <= UINT64_MAX / 1000) {
      summary.max_frequency_hz = *khz * 1000;
    }
  }
  return summary;
}

}  // namespace platform
