// Decodes the input as one frame payload. When it yields a message: writing
// it succeeds, decoding the text again gives an equal message, writing that
// gives identical bytes (unless the message holds an unordered map of two or
// more entries, whose member order may differ), and nlohmann-json accepts
// the input as JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include <ipc/data.hpp>

namespace {

bool order_may_differ(const libpallorin::ipc::Data& message) {
  const auto* sync = std::get_if<libpallorin::ipc::data::SyncConfig>(&message);
  return sync != nullptr && sync->value && sync->value->second.options.size() >= 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto message = libpallorin::ipc::parse_data_message(input);
  if (!message) return 0;
  auto text = libpallorin::ipc::write_data_message(*message);
  if (!text.ok()) std::abort();
  auto again = libpallorin::ipc::parse_data_message(text.value());
  if (!again || !(*again == *message)) std::abort();
  auto text2 = libpallorin::ipc::write_data_message(*again);
  if (!text2.ok()) std::abort();
  if (text2.value() != text.value() && !order_may_differ(*message)) std::abort();
  if (!nlohmann::json::accept(input)) std::abort();
  return 0;
}
