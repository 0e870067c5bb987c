// Bytes to the whiteboard event reader. Whatever it accepts must write and
// read back to the same event, and the whole Whiteboard message around it
// must agree: read to the same event, written around the same event text.
// A refusal is fine.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <ipc/data.hpp>
#include <ipc/whiteboard.hpp>

namespace {

namespace ipc = libpallorin::ipc;
namespace ij = zyk_common::ipc_json;

bool read_event(std::string_view text, ipc::CustomEvent& out) {
  ij::Reader r(text);
  return ipc::custom_event_from_json(r, out) && r.at_end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  ipc::CustomEvent event;
  if (!read_event(text, event)) return 0;
  if (const auto* cursor = std::get_if<ipc::Cursor>(&event)) {
    // The reader refuses positions whose float32 value is not finite.
    if (!std::isfinite(cursor->x) || !std::isfinite(cursor->y)) std::abort();
  }
  ij::Writer w;
  ipc::write_custom_event(w, event);
  auto written = std::move(w).finish();
  if (!written.ok()) std::abort();
  ipc::CustomEvent again;
  if (!read_event(written.value(), again) || !(again == event)) std::abort();

  const std::string frame = R"({"t":"Whiteboard","c":["w",)" + std::string(text) + "]}";
  auto message = ipc::parse_data_message(frame);
  const auto* whiteboard = message ? std::get_if<ipc::data::Whiteboard>(&*message) : nullptr;
  if (whiteboard == nullptr || whiteboard->text != "w" || !(whiteboard->event == event)) std::abort();
  auto whole = ipc::write_data_message(*message);
  if (!whole.ok()) std::abort();
  if (whole.value() != R"({"t":"Whiteboard","c":["w",)" + written.value() + "]}") std::abort();
  return 0;
}
