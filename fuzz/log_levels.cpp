// LOG_SPEC texts: any bytes either parse into a spec whose parts obey the
// grammar or are refused; nothing crashes and RE2 stays within its budget.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <zyk_common/lib_log.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto spec = zyk_common::parse_level_spec(text);
  if (!spec) return 0;
  if (text.size() > zyk_common::kMaxLevelSpecBytes) std::abort();
  for (const auto& [path, level] : spec->targets) {
    if (path.empty() || path.find_first_of("/=, ") != std::string_view::npos) std::abort();
    if (level > zyk_common::log::Level::Trace) std::abort();
  }
  if (spec->filter) {
    if (spec->filter->pattern().empty()) std::abort();
    (void)spec->filter->matches(text);
  }
  return 0;
}
