/*
 * Answers keyboard layout queries from tables held in memory. A test adds layouts, assigns them to
 * the ways a layout can be chosen and sets the keyboard type; the code under test then asks for a
 * layout and translates key codes with it. Queries are counted and the incoming dead key states
 * recorded. No lock is taken here, so setup and queries must not overlap between threads.
 */
#include <platform/fake/fake_keyboard_layout_source.hpp>

#include <utility>

namespace platform::fake {

namespace {

// The US ANSI keys typed without modifiers, by their virtual key codes.
const std::pair<uint16_t, char16_t> kUsAnsi[] = {
    {0, u'a'},   {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},   {6, u'z'},  {7, u'x'},
    {8, u'c'},   {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'},  {15, u'r'}, {16, u'y'},
    {17, u't'},  {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'}, {22, u'6'},  {23, u'5'}, {24, u'='},
    {25, u'9'},  {26, u'7'}, {27, u'-'}, {28, u'8'}, {29, u'0'}, {30, u']'},  {31, u'o'}, {32, u'u'},
    {33, u'['},  {34, u'i'}, {35, u'p'}, {37, u'l'}, {38, u'j'}, {39, u'\''}, {40, u'k'}, {41, u';'},
    {42, u'\\'}, {43, u','}, {44, u'/'}, {45, u'n'}, {46, u'm'}, {47, u'.'},  {50, u'`'},
};

// The numeric keypad.
const std::pair<uint16_t, char16_t> kKeypad[] = {
    {65, u'.'}, {67, u'*'}, {69, u'+'}, {75, u'/'}, {78, u'-'}, {81, u'='}, {82, u'0'}, {83, u'1'},
    {84, u'2'}, {85, u'3'}, {86, u'4'}, {87, u'5'}, {88, u'6'}, {89, u'7'}, {91, u'8'}, {92, u'9'},
};

}  // namespace

FakeKeyboardLayoutSource::Layout FakeKeyboardLayoutSource::us() {
  Layout layout;
  layout.id = "com.apple.keylayout.US";
  for (auto [code, c] : kUsAnsi) layout.keys[code] = std::u16string(1, c);
  for (auto [code, c] : kKeypad) layout.keys[code] = std::u16string(1, c);
  return layout;
}

FakeKeyboardLayoutSource::Layout FakeKeyboardLayoutSource::german_like() {
  // Starts from the US keys and exchanges only y and z: code 16 now gives z and code 6 gives y.
  // The other keys keep their US characters.
  Layout layout = us();
  layout.id = "com.apple.keylayout.German";
  layout.keys[16] = u"z";
  layout.keys[6] = u"y";
  return layout;
}

// A layout's id is its position plus one, so the first is 1 and 0 never names a layout. Layouts
// are only appended, which keeps earlier ids valid.
KeyboardLayoutSource::LayoutId FakeKeyboardLayoutSource::add_layout(Layout layout) {
  layouts_.push_back(std::move(layout));
  return layouts_.size();
}

void FakeKeyboardLayoutSource::choose(Choice choice, std::optional<LayoutId> layout) {
  choices_[static_cast<size_t>(choice)] = layout;
}

// Clears the other choices first, so that just the current keyboard choice yields a layout.
void FakeKeyboardLayoutSource::use_only(LayoutId layout) {
  choices_ = {};
  choices_[static_cast<size_t>(Choice::CurrentKeyboard)] = layout;
}

void FakeKeyboardLayoutSource::set_keyboard_type(uint32_t type) { keyboard_type_ = type; }

size_t FakeKeyboardLayoutSource::times_asked(Choice choice) const {
  return asked_[static_cast<size_t>(choice)];
}

size_t FakeKeyboardLayoutSource::translations() const { return translations_; }

std::vector<uint32_t> FakeKeyboardLayoutSource::dead_key_states_seen() const { return dead_states_; }

std::optional<KeyboardLayoutSource::LayoutId> FakeKeyboardLayoutSource::layout_of(Choice choice) {
  // Counted even when the choice has no layout, so tests can see which choices were tried.
  ++asked_[static_cast<size_t>(choice)];
  return choices_[static_cast<size_t>(choice)];
}

bool FakeKeyboardLayoutSource::input_source_id(LayoutId layout, std::string& out) {
  // A layout may exist without an id; that fails like an unknown layout and leaves out unchanged.
  if (layout == 0 || layout > layouts_.size() || !layouts_[layout - 1].id) return false;
  out.assign(*layouts_[layout - 1].id);
  return true;
}

uint32_t FakeKeyboardLayoutSource::keyboard_type() { return keyboard_type_; }

// Returns nullopt for an unknown layout but an empty string for a key the layout lacks, so callers
// can tell the two apart. The modifier argument is ignored.
std::optional<std::u16string> FakeKeyboardLayoutSource::translate(LayoutId layout, uint16_t key_code,
                                                                  uint32_t, uint32_t& dead_key_state) {
  ++translations_;
  dead_states_.push_back(dead_key_state);
  // A state the caller must carry to the next call.
  dead_key_state = key_code + 1u;
  if (layout == 0 || layout > layouts_.size()) return std::nullopt;
  const auto& keys = layouts_[layout - 1].keys;
  auto key = keys.find(key_code);
  if (key == keys.end()) return std::u16string();
  return key->second;
}

}  // namespace platform::fake
