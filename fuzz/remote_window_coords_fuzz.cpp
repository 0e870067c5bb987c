// Another session window's geometry record as its text arrives: whatever
// reads must write to a text that reads back to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/core/json.hpp"
#include "ui/models/input_model.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ui::RemoteWindowCoords::fromText(text);
  if (!parsed) return 0;
  const std::string written = ui::writeJson(parsed.value().toJson());
  auto again = ui::RemoteWindowCoords::fromText(written);
  if (!again || !(again.value() == parsed.value())) std::abort();
  return 0;
}
