#pragma once

// Key and MouseButton: what an input request names. The position of a
// variant in its list is its index; the injector's key-code table is indexed
// by it, and the IPC message set writes the names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace input {

// The 80 keys without content, in index order (F10 to F12 follow F1). The
// one list from which the enum and the name table are generated.
#define PALLORIN_INPUT_PLAIN_KEYS(X)                                                                         \
  X(Alt)                                                                                                     \
  X(Backspace) X(CapsLock) X(Command) X(Control) X(Delete) X(DownArrow) X(End) X(Escape) X(F1) X(F10) X(F11) \
      X(F12) X(F2) X(F3) X(F4) X(F5) X(F6) X(F7) X(F8) X(F9) X(Home) X(LeftArrow) X(Meta) X(Option)          \
          X(PageDown) X(PageUp) X(Return) X(RightArrow) X(Shift) X(Space) X(Super) X(Tab) X(UpArrow)         \
              X(Windows) X(Numpad0) X(Numpad1) X(Numpad2) X(Numpad3) X(Numpad4) X(Numpad5) X(Numpad6)        \
                  X(Numpad7) X(Numpad8) X(Numpad9) X(Cancel) X(Clear) X(Pause) X(Kana) X(Hangul) X(Junja)    \
                      X(Final) X(Hanja) X(Kanji) X(Convert) X(Select) X(Print) X(Execute) X(Snapshot)        \
                          X(Insert) X(Help) X(Sleep) X(Separator) X(VolumeUp) X(VolumeDown) X(Mute)          \
                              X(Scroll) X(NumLock) X(RWin) X(Apps) X(Multiply) X(Add) X(Subtract) X(Decimal) \
                                  X(Divide) X(Equals) X(NumpadEnter) X(RightShift) X(RightControl)           \
                                      X(RightAlt)

#define PALLORIN_INPUT_ENUMERATOR(name) name,
#define PALLORIN_INPUT_NAME(name) #name,

// The variant of a Key. `Layout` carries a character, `Raw` a key code.
enum class KeyKind : uint8_t { PALLORIN_INPUT_PLAIN_KEYS(PALLORIN_INPUT_ENUMERATOR) Layout, Raw };

inline constexpr std::size_t kKeyVariantCount = 82;
inline constexpr std::size_t kPlainKeyCount = 80;

inline constexpr std::array<std::string_view, kKeyVariantCount> kKeyNames = {
    PALLORIN_INPUT_PLAIN_KEYS(PALLORIN_INPUT_NAME) "Layout", "Raw"};

static_assert(static_cast<std::size_t>(KeyKind::Layout) == kPlainKeyCount);
static_assert(static_cast<std::size_t>(KeyKind::Raw) + 1 == kKeyVariantCount);

class Key {
 public:
  // The first variant, `Alt`: only so that a Key can be a member filled in
  // later (a message being read); no request means it by default.
  constexpr Key() = default;
  // A key of its kind; for `Layout` the character U+0000, for `Raw` code 0.
  constexpr Key(KeyKind kind) : kind_(kind) {}  // NOLINT: a kind is a key
  // A character typed through the current keyboard layout. Meant to be a
  // Unicode scalar value; writing a surrogate or a value above U+10FFFF
  // into a message fails.
  static constexpr Key layout(char32_t character) { return Key(KeyKind::Layout, character); }
  // A platform key code, given directly.
  static constexpr Key raw(uint16_t code) { return Key(KeyKind::Raw, code); }

  constexpr KeyKind kind() const { return kind_; }
  constexpr std::size_t index() const { return static_cast<std::size_t>(kind_); }
  // The character of a `Layout` key; 0 for every other kind.
  constexpr char32_t character() const { return kind_ == KeyKind::Layout ? value_ : 0; }
  // The code of a `Raw` key; 0 for every other kind.
  constexpr uint16_t code() const { return kind_ == KeyKind::Raw ? static_cast<uint16_t>(value_) : 0; }

  constexpr bool operator==(const Key&) const = default;

 private:
  constexpr Key(KeyKind kind, uint32_t value) : kind_(kind), value_(value) {}
  KeyKind kind_ = KeyKind::Alt;
  uint32_t value_ = 0;
};

constexpr std::string_view key_name(KeyKind kind) { return kKeyNames[static_cast<std::size_t>(kind)]; }
// The kind named exactly (case-sensitive) `name`, among all 82.
std::optional<KeyKind> key_kind_from_name(std::string_view name);

// The log text form: `Alt`, `Layout('a')`, `Raw(12)`. A character that is a
// quote, a backslash or not printable is escaped (`Layout('\n')`,
// `Layout('\u{7f}')`), so that a log line stays one line.
std::string to_string(const Key& key);
std::ostream& operator<<(std::ostream& os, const Key& key);

// The nine buttons, in index order.
#define PALLORIN_INPUT_MOUSE_BUTTONS(X) \
  X(Left) X(Middle) X(Right) X(Back) X(Forward) X(ScrollUp) X(ScrollDown) X(ScrollLeft) X(ScrollRight)

enum class MouseButton : uint8_t { PALLORIN_INPUT_MOUSE_BUTTONS(PALLORIN_INPUT_ENUMERATOR) };

inline constexpr std::size_t kMouseButtonCount = 9;
inline constexpr std::array<std::string_view, kMouseButtonCount> kMouseButtonNames = {
    PALLORIN_INPUT_MOUSE_BUTTONS(PALLORIN_INPUT_NAME)};

constexpr std::string_view mouse_button_name(MouseButton button) {
  return kMouseButtonNames[static_cast<std::size_t>(button)];
}
std::optional<MouseButton> mouse_button_from_name(std::string_view name);
std::ostream& operator<<(std::ostream& os, MouseButton button);

#undef PALLORIN_INPUT_ENUMERATOR
#undef PALLORIN_INPUT_NAME

}  // namespace input

template <>
struct fmt::formatter<input::Key> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const input::Key& key, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(input::to_string(key), ctx);
  }
};

template <>
struct fmt::formatter<input::MouseButton> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(input::MouseButton button, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(input::mouse_button_name(button), ctx);
  }
};
