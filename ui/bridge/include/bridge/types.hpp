#pragma once
// Value types that cross the bridge: session IDs, session stream items,
// cursor images, window roles and connection types.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "bridge/value.hpp"

namespace bridge {

// The UUID naming one outgoing session: a random version-4 UUID, written as
// lower-case hyphenated text; its 16 bytes in text order go to the core.
class SessionId {
 public:
  static constexpr std::size_t kTextSize = 36;

  SessionId() = default;
  explicit SessionId(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  static SessionId createV4();
  static std::optional<SessionId> fromText(const QString& text);

  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  QString toText() const;
  // Writes the 36 characters and a NUL into `out` (no allocation).
  void writeText(char (&out)[kTextSize + 1]) const;

  friend bool operator==(const SessionId&, const SessionId&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

// A cursor image: hot spot, size in pixels and RGBA bytes (4 per pixel).
struct CursorShape {
  int32_t hotx = 0;
  int32_t hoty = 0;
  int32_t width = 0;
  int32_t height = 0;
  Bytes colors;

  friend bool operator==(const CursorShape&, const CursorShape&) = default;
};

// One item of a session stream.
struct EventToUI {
  struct Event {
    QString field0;  // a JSON object text, or "close"
    friend bool operator==(const Event&, const Event&) = default;
  };
  struct Rgba {
    int32_t field0 = 0;  // display index whose frame is ready
    friend bool operator==(const Rgba&, const Rgba&) = default;
  };
  struct Texture {
    int32_t field0 = 0;   // display index
    bool field1 = false;  // true: GPU texture; false: pixel-buffer texture
    friend bool operator==(const Texture&, const Texture&) = default;
  };
  struct Cursor {
    QString id;
    int32_t hotx = 0;
    int32_t hoty = 0;
    int32_t width = 0;
    int32_t height = 0;
    Bytes colors;  // compared by content, in order
    friend bool operator==(const Cursor&, const Cursor&) = default;
  };

  std::variant<Event, Rgba, Texture, Cursor> value;

  friend bool operator==(const EventToUI&, const EventToUI&) = default;
  // "EventToUI.event(field0: …)", "EventToUI.rgba(field0: 2)", …
  QString toString() const;
};

std::size_t qHash(const EventToUI& item, std::size_t seed = 0);

// The role of a window (set by start-up before the bridge is initialised).
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

// A session's connection type; its index is what the core takes as `connType`.
enum class ConnType { defaultConn, fileTransfer, portForward, rdp, viewCamera, terminal };

constexpr int32_t connTypeIndex(ConnType t) { return static_cast<int32_t>(t); }

}  // namespace bridge
