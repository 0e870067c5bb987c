#include "ui/models/input_events.hpp"

namespace ui {

ModifierKey KeyEventInfo::modifier() const { return ModifierKey::none; }

uint32_t usbHidUsageFromEvdev(uint32_t) { return 0; }
uint32_t usbHidUsageFromNativeScanCode(uint32_t) { return 0; }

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
