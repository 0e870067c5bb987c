#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Keyboard input sources and their Unicode key layouts (Text Input Sources
// and UCKeyTranslate).
class KeyboardLayoutSource {
 public:
  // Which current input source to ask for, in the order they are tried.
  enum class Choice { CurrentKeyboard, CurrentKeyboardLayout, CurrentAsciiCapableKeyboardLayout };
  // Names one input source for the life of the port: the same source is
  // always given the same handle, and a handle is never reused for another
  // (a binding keeps the sources it handed out). A source's ID never changes.
  using LayoutId = uint64_t;

  // At most this many UTF-16 units come back from one translation.
  static constexpr size_t kMaxTranslatedUnits = 4;

  virtual ~KeyboardLayoutSource() = default;
  // The chosen input source when it has Unicode key-layout data; none when
  // there is no such source or it has no layout data.
  virtual std::optional<LayoutId> layout_of(Choice choice) = 0;
  // Puts the source's input-source ID into `out` as the bytes the system
  // hands over (not checked: they may be long or not UTF-8); false when it
  // can't be read. `out` is the caller's buffer, reused across calls.
  virtual bool input_source_id(LayoutId layout, std::string& out) = 0;
  // LMGetKbdType.
  virtual uint32_t keyboard_type() = 0;
  // Translates one key code for the display action with no modifier keys;
  // `dead_key_state` is carried from one call to the next. The text is at
  // most kMaxTranslatedUnits UTF-16 units (unchecked otherwise); none when
  // the translation fails.
  virtual std::optional<std::u16string> translate(LayoutId layout, uint16_t key_code, uint32_t keyboard_type,
                                                  uint32_t& dead_key_state) = 0;
};

// No input source has layout data.
class UnavailableKeyboardLayoutSource final : public KeyboardLayoutSource {
 public:
  std::optional<LayoutId> layout_of(Choice) override { return std::nullopt; }
  bool input_source_id(LayoutId, std::string&) override { return false; }
  uint32_t keyboard_type() override { return 0; }
  std::optional<std::u16string> translate(LayoutId, uint16_t, uint32_t, uint32_t&) override {
    return std::nullopt;
  }
};

}  // namespace platform
