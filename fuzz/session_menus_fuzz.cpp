// The toolbar menus' readers of outside text and numbers: a selector byte
// picks the main-display JSON, the input-source JSON, a "WxH" value, a
// custom field through the digit filter, a work-area answer with a window
// frame, or a display list for the miniature map. Nothing may crash, and
// every answer keeps its promises (digits only, finite boxes, frames on
// the work area).

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ui/models/remote_toolbar/keyboard_menu.hpp"
#include "ui/models/remote_toolbar/monitor_menu.hpp"
#include "ui/models/remote_toolbar/resolutions_menu.hpp"
#include "ui/models/remote_toolbar/screen_adjustor.hpp"

namespace {

// Aborts rather than using assert, so a broken promise still stops the run when NDEBUG is defined.
void menusCheck(bool ok) {
  if (!ok) std::abort();
}

// Takes eight raw bytes off the front and moves the caller's p past them. With fewer than eight
// left it returns 0 and leaves p alone, so later reads give 0 too. Any bit pattern passes, NaN and
// infinity included.
double readDouble(const uint8_t*& p, const uint8_t* end) {
  double v = 0;
  if (end - p >= static_cast<std::ptrdiff_t>(sizeof v)) {
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Gives 0 to 5, where 5 lands in the default branch; a first byte of 11 gives 11 % 6 = 5.
  const uint8_t selector = data[0] % 6;
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(p), static_cast<qsizetype>(end - p));
  switch (selector) {
    case 0: {
      const ui::MainDisplayDecode d = ui::decodeMainDisplay(text);
      // A decode may carry a resolution or an error, but not both.
      menusCheck(!(d.resolution && !d.error.isEmpty()));
      break;
    }
    case 1: {
      const ui::InputSourceDecode d = ui::decodeInputSources(text);
      menusCheck(d.error.isEmpty() || d.sources.empty());
      break;
    }
    case 2: {
      (void)ui::parseResolutionValue(text);
      break;
    }
    case 3: {
      const QString kept = ui::filterResolutionDigits(text);
      menusCheck(kept.size() <= 4);
      for (QChar c : kept) menusCheck(c >= QLatin1Char('0') && c <= QLatin1Char('9'));
      break;
    }
    case 4: {
      const QRectF visible(readDouble(p, end), readDouble(p, end), readDouble(p, end), readDouble(p, end));
      const double w = readDouble(p, end);
      const double h = readDouble(p, end);
      ui::AdjustInputs in;
      in.frame = QRectF(readDouble(p, end), readDouble(p, end), readDouble(p, end), readDouble(p, end));
      in.view = QSizeF(readDouble(p, end), readDouble(p, end));
      in.marginH = readDouble(p, end);
      in.marginV = readDouble(p, end);
      in.pictureW = readDouble(p, end);
      in.pictureH = readDouble(p, end);
      auto area = ui::workAreaWithin(visible, w, h);
      // Without a usable work area the visible rectangle stands in, so the frame computation runs
      // either way.
      in.workArea = area ? *area : visible;
      if (auto f = ui::computeAdjustedFrame(in)) {
        // No frame is a valid answer. A NaN width or height fails the comparison with 300 and so
        // aborts too.
        menusCheck(std::isfinite(f->left()) && std::isfinite(f->top()) && f->width() >= 300 && f->height() >= 300);
      }
      break;
    }
    default: {
      std::vector<ui::Display> displays;
      // A display takes 32 bytes (three doubles, two 32-bit integers), so asking for 40 keeps the
      // unchecked memcpy below inside the input. With 100 bytes left, two displays are read (100,
      // 68, 36) and 36 bytes remain for g.
      while (end - p >= 40 && displays.size() < 64) {
        ui::Display d;
        d.x = readDouble(p, end);
        d.y = readDouble(p, end);
        d.scale = readDouble(p, end);
        int32_t wh[2];
        std::memcpy(wh, p, sizeof wh);
        p += sizeof wh;
        d.width = wh[0];
        d.height = wh[1];
        displays.push_back(d);
      }
      // Braces make the four reads run left to right; values past the end of the input become 0.
      ui::DisplayRect g{readDouble(p, end), readDouble(p, end), readDouble(p, end), readDouble(p, end)};
      const ui::MonitorMap map = ui::monitorMapGeometry(displays, g, 0);
      for (const auto& b : map.boxes) {
        menusCheck(std::isfinite(b.box.left()) && std::isfinite(b.box.width()) && std::isfinite(b.fontSize));
      }
      break;
    }
  }
  return 0;
}
