#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <platform/keyboard_layout_source.hpp>

namespace platform::fake {

// Layouts held as a table from key code to the text it types. Each Choice
// names a layout or none. Not thread-safe: configure it, then use it from one
// thread at a time (a benchmark queries it in a tight loop).
class FakeKeyboardLayoutSource final : public KeyboardLayoutSource {
 public:
  struct Layout {
    std::optional<std::string> id;  // none: unreadable
    std::map<uint16_t, std::u16string> keys;
  };

  // "com.apple.keylayout.US": the US ANSI keys and the keypad's.
  static Layout us();
  // Another ID, with "y" and "z" swapped.
  static Layout german_like();

  // Adds a layout and answers its handle.
  LayoutId add_layout(Layout layout);
  // What layout_of(choice) answers.
  void choose(Choice choice, std::optional<LayoutId> layout);
  // Makes the current keyboard source `layout` and the other choices none.
  void use_only(LayoutId layout);
  void set_keyboard_type(uint32_t type);

  // How many layout_of() calls asked for `choice`.
  size_t times_asked(Choice choice) const;
  size_t translations() const;
  // The dead-key state passed to each translation, in order.
  std::vector<uint32_t> dead_key_states_seen() const;

  std::optional<LayoutId> layout_of(Choice choice) override;
  bool input_source_id(LayoutId layout, std::string& out) override;
  uint32_t keyboard_type() override;
  std::optional<std::u16string> translate(LayoutId layout, uint16_t key_code, uint32_t keyboard_type,
                                          uint32_t& dead_key_state) override;

 private:
  std::vector<Layout> layouts_;  // handle n is layouts_[n - 1]
  std::array<std::optional<LayoutId>, 3> choices_{};
  uint32_t keyboard_type_ = 40;
  std::array<size_t, 3> asked_{};
  std::vector<uint32_t> dead_states_;
  size_t translations_ = 0;
};

}  // namespace platform::fake
