#pragma once

// Codecs of the values nested inside Data payloads: keys, mouse buttons and
// whiteboard events. Each follows the codec form of zyk_common::ipc_json.

#include <input/key.hpp>
#include <ipc/whiteboard.hpp>
#include <zyk_common/ipc_json/codecs.hpp>
#include <zyk_common/ipc_json/tagged.hpp>

namespace libpallorin::ipc::codec {

namespace ij = zyk_common::ipc_json;

// A Key: a plain key as its name in a string, {"Layout":"c"}, {"Raw":n}.
// Also read: {"Alt":null} for any plain key (in a buffered node also
// {"Alt":{}}). A Layout string holds exactly one Unicode scalar value.
struct KeyCodec {
  using value_type = input::Key;
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  static void write(ij::Writer& w, const input::Key& key);
  static bool read(ij::Reader& r, input::Key& key);
  static bool read(const ij::BufferedContent& n, input::Key& key);
};

// A MouseButton: its name in a string; also read from {name:null} (in a
// buffered node also {name:{}}).
struct MouseButtonCodec {
  using value_type = input::MouseButton;
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  static void write(ij::Writer& w, input::MouseButton button);
  static bool read(ij::Reader& r, input::MouseButton& button);
  static bool read(const ij::BufferedContent& n, input::MouseButton& button);
};

// A float32 that must be finite: writing one that is not fails the writer.
struct FiniteF32 {
  using value_type = float;
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  static void write(ij::Writer& w, float v);
  static bool read(ij::Reader& r, float& v);
  static bool read(const ij::BufferedContent& n, float& v);
};

struct CursorCodec {
  using value_type = Cursor;
  static constexpr ij::Omission kOmission = ij::Omission::Required;
  static void write(ij::Writer& w, const Cursor& cursor) { write_cursor(w, cursor); }
  static bool read(ij::Reader& r, Cursor& cursor) { return cursor_from_json(r, cursor); }
  static bool read(const ij::BufferedContent& n, Cursor& cursor) { return cursor_from_content(n, cursor); }
};

template <typename P>
struct WhiteboardCodec : ij::UnitPayload<P> {};
template <>
struct WhiteboardCodec<whiteboard::Cursor> : CursorCodec {};

using CustomEventCodec = ij::TaggedEnum<CustomEvent, WhiteboardCodec>;

}  // namespace libpallorin::ipc::codec
