#pragma once

// Whiteboard events: the content of the IPC message `Whiteboard` is a pair
// of a text, carried unchanged, and a CustomEvent. Nothing in the service
// acts on them; they are written and read as part of the message set.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <zyk_common/ipc_json/buffered_content.hpp>
#include <zyk_common/ipc_json/reader.hpp>
#include <zyk_common/ipc_json/writer.hpp>

namespace libpallorin::ipc {

namespace whiteboard {

// A cursor as drawn on the whiteboard. Written as an object whose first
// member "t" holds "Cursor"; a reader skips that member whatever it holds.
struct Cursor {
  static constexpr std::string_view kName = "Cursor";
  float x = 0;
  float y = 0;
  uint32_t argb = 0;
  int32_t btns = 0;
  std::string text;
  bool operator==(const Cursor&) const = default;
};

struct Clear {
  static constexpr std::string_view kName = "Clear";
  bool operator==(const Clear&) const = default;
};

struct Exit {
  static constexpr std::string_view kName = "Exit";
  bool operator==(const Exit&) const = default;
};

}  // namespace whiteboard

using Cursor = whiteboard::Cursor;
// The alternatives in their wire order (positions 0 to 2).
using CustomEvent = std::variant<whiteboard::Cursor, whiteboard::Clear, whiteboard::Exit>;
inline constexpr std::size_t kCustomEventVariantCount = 3;

// The position of the CustomEvent variant named exactly `name`.
std::optional<std::size_t> custom_event_variant_from_name(std::string_view name);

// Writers. A Cursor whose "x" or "y" is not finite cannot be read by anyone:
// writing one marks the writer failed, so the message is never sent.
void write_cursor(zyk_common::ipc_json::Writer& w, const Cursor& cursor);
void write_custom_event(zyk_common::ipc_json::Writer& w, const CustomEvent& event);
// Appends ,"c":[text,event]: the content of the message `Whiteboard`.
void serialize_whiteboard_content(zyk_common::ipc_json::Writer& w,
                                  const std::pair<std::string, CustomEvent>& content);

// Readers, from the text at the reader's position or from a buffered node.
// A refusal may leave the output half filled; the caller discards it.
//
// The tag of an event object ("t"): a variant name, or {name:null} (in a
// buffered node also {name:{}}).
std::optional<std::size_t> custom_event_variant_from_json(zyk_common::ipc_json::Reader& r);
std::optional<std::size_t> custom_event_variant_from_content(const zyk_common::ipc_json::BufferedContent& n);
// A whole event: {"t":…,"c":…} in either order, or [name, content].
bool custom_event_from_json(zyk_common::ipc_json::Reader& r, CustomEvent& out);
bool custom_event_from_content(const zyk_common::ipc_json::BufferedContent& n, CustomEvent& out);
// A Cursor record: an object with all five fields in any order (others
// skipped, none repeated), or an array of the five in order. "x" and "y"
// take any number whose float32 value is finite.
bool cursor_from_json(zyk_common::ipc_json::Reader& r, Cursor& out);
bool cursor_from_content(const zyk_common::ipc_json::BufferedContent& n, Cursor& out);

}  // namespace libpallorin::ipc
