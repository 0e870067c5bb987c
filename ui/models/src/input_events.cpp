#include "ui/models/input_events.hpp"

#include <QKeyEvent>
#include <QPointingDevice>
#include <Qt>

#include <array>

namespace ui {
namespace {

constexpr uint32_t kHidKeyboardPage = 0x00070000;

// evdev key code (linux/input-event-codes.h) → usage ID on the USB HID
// keyboard/keypad page (HID Usage Tables, section 10). 0: no usage.
constexpr std::array<uint16_t, 195> makeEvdevHidTable() {
  std::array<uint16_t, 195> t{};
  t[1] = 0x29;                                       // ESC
  for (int i = 0; i < 9; ++i) t[2 + i] = 0x1E + i;   // 1 … 9
  t[11] = 0x27;                                      // 0
  t[12] = 0x2D;                                      // MINUS
  t[13] = 0x2E;                                      // EQUAL
  t[14] = 0x2A;                                      // BACKSPACE
  t[15] = 0x2B;                                      // TAB
  // Q W E R T Y U I O P
  constexpr uint16_t row1[] = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13};
  for (int i = 0; i < 10; ++i) t[16 + i] = row1[i];
  t[26] = 0x2F;  // LEFTBRACE
  t[27] = 0x30;  // RIGHTBRACE
  t[28] = 0x28;  // ENTER
  t[29] = 0xE0;  // LEFTCTRL
  // A S D F G H J K L
  constexpr uint16_t row2[] = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F};
  for (int i = 0; i < 9; ++i) t[30 + i] = row2[i];
  t[39] = 0x33;  // SEMICOLON
  t[40] = 0x34;  // APOSTROPHE
  t[41] = 0x35;  // GRAVE
  t[42] = 0xE1;  // LEFTSHIFT
  t[43] = 0x31;  // BACKSLASH
  // Z X C V B N M
  constexpr uint16_t row3[] = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10};
  for (int i = 0; i < 7; ++i) t[44 + i] = row3[i];
  t[51] = 0x36;                                     // COMMA
  t[52] = 0x37;                                     // DOT
  t[53] = 0x38;                                     // SLASH
  t[54] = 0xE5;                                     // RIGHTSHIFT
  t[55] = 0x55;                                     // KPASTERISK
  t[56] = 0xE2;                                     // LEFTALT
  t[57] = 0x2C;                                     // SPACE
  t[58] = 0x39;                                     // CAPSLOCK
  for (int i = 0; i < 10; ++i) t[59 + i] = 0x3A + i;  // F1 … F10
  t[69] = 0x53;                                     // NUMLOCK
  t[70] = 0x47;                                     // SCROLLLOCK
  t[71] = 0x5F;                                     // KP7
  t[72] = 0x60;                                     // KP8
  t[73] = 0x61;                                     // KP9
  t[74] = 0x56;                                     // KPMINUS
  t[75] = 0x5C;                                     // KP4
  t[76] = 0x5D;                                     // KP5
  t[77] = 0x5E;                                     // KP6
  t[78] = 0x57;                                     // KPPLUS
  t[79] = 0x59;                                     // KP1
  t[80] = 0x5A;                                     // KP2
  t[81] = 0x5B;                                     // KP3
  t[82] = 0x62;                                     // KP0
  t[83] = 0x63;                                     // KPDOT
  t[85] = 0x94;                                     // ZENKAKUHANKAKU (Lang5)
  t[86] = 0x64;                                     // 102ND (non-US \ and |)
  t[87] = 0x44;                                     // F11
  t[88] = 0x45;                                     // F12
  t[89] = 0x87;                                     // RO (International1)
  t[90] = 0x92;                                     // KATAKANA (Lang3)
  t[91] = 0x93;                                     // HIRAGANA (Lang4)
  t[92] = 0x8A;                                     // HENKAN (International4)
  t[93] = 0x88;                                     // KATAKANAHIRAGANA (International2)
  t[94] = 0x8B;                                     // MUHENKAN (International5)
  t[95] = 0x8C;                                     // KPJPCOMMA (International6)
  t[96] = 0x58;                                     // KPENTER
  t[97] = 0xE4;                                     // RIGHTCTRL
  t[98] = 0x54;                                     // KPSLASH
  t[99] = 0x46;                                     // SYSRQ (Print Screen)
  t[100] = 0xE6;                                    // RIGHTALT
  t[102] = 0x4A;                                    // HOME
  t[103] = 0x52;                                    // UP
  t[104] = 0x4B;                                    // PAGEUP
  t[105] = 0x50;                                    // LEFT
  t[106] = 0x4F;                                    // RIGHT
  t[107] = 0x4D;                                    // END
  t[108] = 0x51;                                    // DOWN
  t[109] = 0x4E;                                    // PAGEDOWN
  t[110] = 0x49;                                    // INSERT
  t[111] = 0x4C;                                    // DELETE
  t[113] = 0x7F;                                    // MUTE
  t[114] = 0x81;                                    // VOLUMEDOWN
  t[115] = 0x80;                                    // VOLUMEUP
  t[116] = 0x66;                                    // POWER
  t[117] = 0x67;                                    // KPEQUAL
  t[119] = 0x48;                                    // PAUSE
  t[121] = 0x85;                                    // KPCOMMA
  t[122] = 0x90;                                    // HANGEUL (Lang1)
  t[123] = 0x91;                                    // HANJA (Lang2)
  t[124] = 0x89;                                    // YEN (International3)
  t[125] = 0xE3;                                    // LEFTMETA
  t[126] = 0xE7;                                    // RIGHTMETA
  t[127] = 0x65;                                    // COMPOSE (Application)
  t[128] = 0x78;                                    // STOP
  t[129] = 0x79;                                    // AGAIN
  t[131] = 0x7A;                                    // UNDO
  t[133] = 0x7C;                                    // COPY
  t[135] = 0x7D;                                    // PASTE
  t[136] = 0x7E;                                    // FIND
  t[137] = 0x7B;                                    // CUT
  t[138] = 0x75;                                    // HELP
  t[139] = 0x76;                                    // MENU
  t[179] = 0xB6;                                    // KPLEFTPAREN
  t[180] = 0xB7;                                    // KPRIGHTPAREN
  for (int i = 0; i < 12; ++i) t[183 + i] = 0x68 + i;  // F13 … F24
  return t;
}

constexpr auto kEvdevHidTable = makeEvdevHidTable();

// The scan codes of xcb and Wayland are evdev codes offset by 8.
constexpr uint32_t kNativeScanCodeOffset = 8;

}  // namespace

uint32_t usbHidUsageFromEvdev(uint32_t evdevCode) {
  if (evdevCode >= kEvdevHidTable.size()) return 0;
  const uint16_t id = kEvdevHidTable[evdevCode];
  return id == 0 ? 0 : kHidKeyboardPage | id;
}

uint32_t usbHidUsageFromNativeScanCode(uint32_t scanCode) {
  if (scanCode < kNativeScanCodeOffset) return 0;
  return usbHidUsageFromEvdev(scanCode - kNativeScanCodeOffset);
}

ModifierKey KeyEventInfo::modifier() const {
  switch (usbHidUsage) {
    case kHidKeyboardPage | 0xE0:
      return ModifierKey::controlLeft;
    case kHidKeyboardPage | 0xE1:
      return ModifierKey::shiftLeft;
    case kHidKeyboardPage | 0xE2:
      return ModifierKey::altLeft;
    case kHidKeyboardPage | 0xE3:
      return ModifierKey::metaLeft;
    case kHidKeyboardPage | 0xE4:
      return ModifierKey::controlRight;
    case kHidKeyboardPage | 0xE5:
      return ModifierKey::shiftRight;
    case kHidKeyboardPage | 0xE6:
      return ModifierKey::altRight;
    case kHidKeyboardPage | 0xE7:
      return ModifierKey::metaRight;
    default:
      break;
  }
  if (usbHidUsage != 0) return ModifierKey::none;
  // Without a physical key only the logical one tells; sides cannot be told
  // apart, so the left slot takes Shift, Control and Alt.
  switch (logicalKey) {
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Meta:
      return ModifierKey::superKey;
    case Qt::Key_Shift:
      return ModifierKey::shiftLeft;
    case Qt::Key_Control:
      return ModifierKey::controlLeft;
    case Qt::Key_Alt:
      return ModifierKey::altLeft;
    case Qt::Key_AltGr:
      return ModifierKey::altRight;
    default:
      return ModifierKey::none;
  }
}

std::optional<KeyEventInfo> keyEventInfoFromQt(const QKeyEvent& event) {
  KeyEventInfo info;
  if (event.type() == QEvent::KeyPress) {
    info.type = event.isAutoRepeat() ? KeyEventType::repeat : KeyEventType::down;
    if (!event.text().isEmpty()) info.character = event.text();
  } else if (event.type() == QEvent::KeyRelease) {
    // Qt repeats a held key as release and press pairs; the press is the
    // repeat, the release is not a key-up.
    if (event.isAutoRepeat()) return std::nullopt;
    info.type = KeyEventType::up;
  } else {
    return std::nullopt;
  }
  info.logicalKey = event.key();
  info.usbHidUsage = usbHidUsageFromNativeScanCode(event.nativeScanCode());
  info.timeStamp = static_cast<int64_t>(event.timestamp());
  return info;
}

PointerKind pointerKindOf(const QPointingDevice* device) {
  if (device == nullptr) return PointerKind::mouse;
  switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
      return PointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
      return PointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
      return device->pointerType() == QPointingDevice::PointerType::Eraser ? PointerKind::invertedStylus
                                                                           : PointerKind::stylus;
    case QInputDevice::DeviceType::Mouse:
      return PointerKind::mouse;
    default:
      break;
  }
  switch (device->pointerType()) {
    case QPointingDevice::PointerType::Pen:
      return PointerKind::stylus;
    case QPointingDevice::PointerType::Eraser:
      return PointerKind::invertedStylus;
    case QPointingDevice::PointerType::Finger:
      return PointerKind::touch;
    case QPointingDevice::PointerType::Generic:
      return PointerKind::mouse;
    default:
      return PointerKind::unknown;
  }
}

QString toString(PointerKind kind) {
  switch (kind) {
    case PointerKind::mouse:
      return QStringLiteral("mouse");
    case PointerKind::touch:
      return QStringLiteral("touch");
    case PointerKind::stylus:
      return QStringLiteral("stylus");
    case PointerKind::invertedStylus:
      return QStringLiteral("invertedStylus");
    case PointerKind::trackpad:
      return QStringLiteral("trackpad");
    case PointerKind::unknown:
      return QStringLiteral("unknown");
  }
  return QStringLiteral("unknown");
}

}  // namespace ui
