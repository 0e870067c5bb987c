#pragma once
// The local screens as the host's platform lists them, in logical pixels.

#include <QRectF>
#include <QString>

#include <optional>

#include <vector>

namespace app {

struct ScreenInfo {
  QRectF frame;         // the whole screen
  QRectF visibleFrame;  // without menu bar, dock and panels
  double scaleFactor = 1;

  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // Every screen, the primary one first; empty when the platform lists none.
  virtual std::vector<ScreenInfo> screens() const = 0;
  // The screen that holds window `windowId`; none, with `error` set when
  // given, when the window is unknown or on no screen.
  virtual std::optional<ScreenInfo> screenOfWindow(int windowId, QString* error) const {
    if (error != nullptr) *error = QStringLiteral("no screen of window ") + QString::number(windowId);
    return std::nullopt;
  }
};

}  // namespace app
