/*
 * Holds the fixed tables behind key injection: key kinds and US ANSI characters to macOS key
 * codes, and control-key numbers to keys. It also trims the event flags of raw key codes. The
 * functions are pure lookups with no shared state. A kind or character without a key gives
 * kNoKeyCode, as 0 is the code of a real key, while an unknown control-key number gives an empty
 * optional.
 */
#include <input/injector.hpp>

#include <array>

namespace input {

// Maps a kind without regard to the keyboard layout. Several kinds share a code, such as Alt and
// Option at 58, so the mapping cannot be reversed. The switch has no default, which lets the
// compiler warn when a new kind is not handled.
uint16_t fixed_key_code(KeyKind kind) {
  switch (kind) {
    case KeyKind::Alt:
      return 58;
    case KeyKind::Backspace:
      return 51;
    case KeyKind::CapsLock:
      return 57;
    case KeyKind::Command:
      return 55;
    case KeyKind::Control:
      return 59;
    case KeyKind::Delete:
      return 117;
    case KeyKind::DownArrow:
      return 125;
    case KeyKind::End:
      return 119;
    case KeyKind::Escape:
      return 53;
    case KeyKind::F1:
      return 122;
    case KeyKind::F10:
      return 109;
    case KeyKind::F11:
      return kF11KeyCode;
    case KeyKind::F12:
      return 111;
    case KeyKind::F2:
      return 120;
    case KeyKind::F3:
      return 99;
    case KeyKind::F4:
      return 118;
    case KeyKind::F5:
      return 96;
    case KeyKind::F6:
      return 97;
    case KeyKind::F7:
      return 98;
    case KeyKind::F8:
      return 100;
    case KeyKind::F9:
      return 101;
    case KeyKind::Home:
      return 115;
    case KeyKind::LeftArrow:
      return 123;
    case KeyKind::Meta:
      return 55;
    case KeyKind::Option:
      return 58;
    case KeyKind::PageDown:
      return 121;
    case KeyKind::PageUp:
      return 116;
    case KeyKind::Return:
      return 36;
    case KeyKind::RightArrow:
      return 124;
    case KeyKind::Shift:
      return 56;
    case KeyKind::Space:
      return 49;
    case KeyKind::Super:
      return 55;
    case KeyKind::Tab:
      return 48;
    case KeyKind::UpArrow:
      return 126;
    case KeyKind::Windows:
      return 55;
    case KeyKind::Numpad0:
      return 82;
    case KeyKind::Numpad1:
      return 83;
    case KeyKind::Numpad2:
      return 84;
    case KeyKind::Numpad3:
      return 85;
    case KeyKind::Numpad4:
      return 86;
    case KeyKind::Numpad5:
      return 87;
    case KeyKind::Numpad6:
      return 88;
    case KeyKind::Numpad7:
      return 89;
    case KeyKind::Numpad8:
      return 91;
    case KeyKind::Numpad9:
      return 92;
    case KeyKind::Clear:
      return 71;
    case KeyKind::Snapshot:
      return 105;
    case KeyKind::Help:
      return 114;
    case KeyKind::VolumeUp:
      return 72;
    case KeyKind::VolumeDown:
      return 73;
    case KeyKind::Mute:
      return 74;
    case KeyKind::NumLock:
      return 71;
    case KeyKind::RWin:
      return 54;
    case KeyKind::Multiply:
      return 67;
    case KeyKind::Add:
      return 69;
    case KeyKind::Subtract:
      return 78;
    case KeyKind::Decimal:
      return 65;
    case KeyKind::Divide:
      return 75;
    case KeyKind::Equals:
      return 81;
    case KeyKind::NumpadEnter:
      return 76;
    case KeyKind::RightShift:
      return 60;
    case KeyKind::RightControl:
      return 62;
    case KeyKind::RightAlt:
      return 61;
    // The kinds from here on have no fixed code. Layout and Raw are among them because their code
    // depends on the key's content, which is not passed in.
    case KeyKind::Cancel:
    case KeyKind::Pause:
    case KeyKind::Kana:
    case KeyKind::Hangul:
    case KeyKind::Junja:
    case KeyKind::Final:
    case KeyKind::Hanja:
    case KeyKind::Kanji:
    case KeyKind::Convert:
    case KeyKind::Select:
    case KeyKind::Print:
    case KeyKind::Execute:
    case KeyKind::Insert:
    case KeyKind::Sleep:
    case KeyKind::Separator:
    case KeyKind::Scroll:
    case KeyKind::Apps:
    case KeyKind::Layout:
    case KeyKind::Raw:
      return kNoKeyCode;
  }
  // Reached only for a value that is none of the enumerators, such as one cast from a number out
  // of range.
  return kNoKeyCode;
}

namespace {

// "'" (39) to "z" (122) on the US ANSI layout; kNoKeyCode for the
// characters of that range it types only with a modifier.
constexpr std::array<uint16_t, 123 - 39> kUsAnsiFrom39 = [] {
  std::array<uint16_t, 123 - 39> table{};
  // Must come before the assignments: a zero-filled table would turn each unset character into
  // "a", whose code is 0.
  table.fill(kNoKeyCode);
  // The index is the character minus 39, so "a" (97) goes to slot 58 and "z" (122) to the last
  // slot, 83. A character outside 39 to 122 would miss the table.
  auto set = [&](char c, uint16_t code) { table[static_cast<size_t>(c - 39)] = code; };
  set('a', 0), set('s', 1), set('d', 2), set('f', 3), set('h', 4), set('g', 5), set('z', 6), set('x', 7);
  set('c', 8), set('v', 9), set('b', 11), set('q', 12), set('w', 13), set('e', 14), set('r', 15);
  set('y', 16), set('t', 17), set('1', 18), set('2', 19), set('3', 20), set('4', 21), set('6', 22);
  set('5', 23), set('=', 24), set('9', 25), set('7', 26), set('-', 27), set('8', 28), set('0', 29);
  set(']', 30), set('o', 31), set('u', 32), set('[', 33), set('i', 34), set('p', 35), set('l', 37);
  set('j', 38), set('\'', 39), set('k', 40), set(';', 41), set('\\', 42), set(',', 43), set('/', 44);
  set('n', 45), set('m', 46), set('.', 47), set('`', 50);
  return table;
}();

// Control-key numbers 1 to 75.
constexpr std::array<KeyKind, 75> kControlKeys = {
    KeyKind::Alt,       KeyKind::Backspace,   KeyKind::CapsLock,   KeyKind::Control,      KeyKind::Delete,
    KeyKind::DownArrow, KeyKind::End,         KeyKind::Escape,     KeyKind::F1,           KeyKind::F10,
    KeyKind::F11,       KeyKind::F12,         KeyKind::F2,         KeyKind::F3,           KeyKind::F4,
    KeyKind::F5,        KeyKind::F6,          KeyKind::F7,         KeyKind::F8,           KeyKind::F9,
    KeyKind::Home,      KeyKind::LeftArrow,   KeyKind::Meta,       KeyKind::Option,       KeyKind::PageDown,
    KeyKind::PageUp,    KeyKind::Return,      KeyKind::RightArrow, KeyKind::Shift,        KeyKind::Space,
    KeyKind::Tab,       KeyKind::UpArrow,     KeyKind::Numpad0,    KeyKind::Numpad1,      KeyKind::Numpad2,
    KeyKind::Numpad3,   KeyKind::Numpad4,     KeyKind::Numpad5,    KeyKind::Numpad6,      KeyKind::Numpad7,
    KeyKind::Numpad8,   KeyKind::Numpad9,     KeyKind::Cancel,     KeyKind::Clear,        KeyKind::Alt,
    KeyKind::Pause,     KeyKind::Kana,        KeyKind::Hangul,     KeyKind::Junja,        KeyKind::Final,
    KeyKind::Hanja,     KeyKind::Kanji,       KeyKind::Convert,    KeyKind::Select,       KeyKind::Print,
    KeyKind::Execute,   KeyKind::Snapshot,    KeyKind::Insert,     KeyKind::Help,         KeyKind::Sleep,
    KeyKind::Separator, KeyKind::Scroll,      KeyKind::NumLock,    KeyKind::RWin,         KeyKind::Apps,
    KeyKind::Multiply,  KeyKind::Add,         KeyKind::Subtract,   KeyKind::Decimal,      KeyKind::Divide,
    KeyKind::Equals,    KeyKind::NumpadEnter, KeyKind::RightShift, KeyKind::RightControl, KeyKind::RightAlt,
};

// Event-flag bits.
constexpr uint64_t kNumericPadFlag = 0x200000;

// Codes whose raw events keep no flag bits but 0x7F0100, that is bit 8 and bits 16 to 22. None of
// them is a text key, so the two steps of adjust_raw_key_flags do not meet on one code.
bool keeps_only_0x7F0100(uint16_t code) {
  switch (code) {
    case 64:
    case 71:
    case 79:
    case 80:
    case 96:
    case 97:
    case 98:
    case 99:
    case 100:
    case 101:
    case 103:
    case 105:
    case 106:
    case 107:
    case 109:
    case 111:
    case 113:
    case 115:
    case 116:
    case 117:
    case 118:
    case 119:
    case 120:
    case 121:
    case 122:
    case 129:
    case 130:
    case 131:
    case 144:
    case 145:
      return true;
    default:
      return false;
  }
}

// Codes 0 to 50 without Return (36) and Tab (48), plus 93 and 94. Space (49) counts as text; the
// keypad codes, such as 65, do not and so keep their keypad bit.
bool is_text_key(uint16_t code) {
  return (code <= 50 && code != 36 && code != 48) || code == 93 || code == 94;
}

}  // namespace

uint16_t us_ansi_key_code(char32_t c) {
  // The check comes before the subtraction because c is unsigned: a space (32) minus 39 would wrap
  // to a huge index. Characters inside the range may still have no key, as with "A", which needs
  // Shift.
  if (c < 39 || c > 122) return kNoKeyCode;
  return kUsAnsiFrom39[c - 39];
}

std::optional<Key> control_key(uint64_t number) {
  // Numbers start at 1, so 0 and 76 give nothing, and testing for 0 first keeps number - 1 from
  // wrapping. The table has its own order, which is not that of KeyKind: Numpad0 is number 33 but
  // kind 35. Inserting an entry would therefore shift the meaning of all later numbers.
  if (number < 1 || number > kControlKeys.size()) return std::nullopt;
  return Key(kControlKeys[number - 1]);
}

// Works in two steps: a mask chosen by the code, then the removal of the keypad bit from text
// keys. Codes in neither group keep their flags. The note is emptied first, so on return it has
// text only if this call cleared the bit in the second step.
uint64_t adjust_raw_key_flags(uint16_t code, uint64_t flags, std::string& note) {
  note.clear();
  if (keeps_only_0x7F0100(code)) {
    flags &= 0x7F0100;
  } else if (code == 114) {
    // Differs from the mask above by 0x400000, which this code loses as well.
    flags &= 0x3F0100;
  } else if (code >= 123 && code <= 126) {
    // This mask lacks 0x200000, so the arrow keys lose the keypad bit here, without a note.
    flags &= 0x5F0100;
  }
  // Tests the bit as well as the code, so a text key that never had it leaves the note empty. With
  // flags 0x200100, code 0 returns 0x100 and a note.
  if (is_text_key(code) && (flags & kNumericPadFlag)) {
    note = "Clearing NumericPad flag from macOS text key " + std::to_string(code);
    flags &= ~kNumericPadFlag;
  }
  return flags;
}

}  // namespace input
