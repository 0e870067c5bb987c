// Settings JSON: the input, split at its first NUL byte into a defaults text
// and an override text, is routed into private maps; the whole input is also
// parsed as a build settings file. Nothing may crash, and only a JSON object
// changes the maps.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include <common/builtin_settings.hpp>
#include <zyk_common/build_settings.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view texts[2] = {input.substr(0, nul),
                               nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1)};
  static const auto tables = libpallorin::common::make_lookup_tables();
  zyk_common::config::OptionMap maps[4];
  for (std::string_view text : texts) {
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) continue;
    zyk_common::config::OptionMap before[4] = {maps[0], maps[1], maps[2], maps[3]};
    libpallorin::common::route_builtin_settings(json, tables, {&maps[0], &maps[1], &maps[2], &maps[3]});
    if (!json.is_object()) {
      for (int i = 0; i < 4; ++i) {
        if (maps[i] != before[i]) std::abort();  // only objects route anything
      }
    }
  }
  (void)zyk_common::build_settings::parse(input);
  return 0;
}
