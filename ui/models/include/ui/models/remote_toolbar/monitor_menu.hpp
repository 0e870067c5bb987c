#pragma once
// The toolbar's monitor choice: one button per remote display and an "all
// displays" one, shown as a row in the toolbar or in a "Select Monitor"
// drop-down whose icon is a miniature map of the displays; pressing a
// button shows that display in this tab or in a window of its own.

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "ui/models/peer_info.hpp"
#include "ui/models/remote_toolbar/entries.hpp"

namespace ui {

class FFI;
class WindowContext;

struct MonitorButton {
  int display = 0;  // -1: all displays
  bool selected = false;
  QString tooltip;  // empty in the toolbar-row form
};

// User default "show_monitors_toolbar" is "Y".
bool showMonitorsToolbar(WindowContext& ctx);
bool supportIndividualWindows(const FFI& ffi);

std::vector<MonitorButton> buildMonitorList(WindowContext& ctx, const QString& peerId, const FFI& ffi,
                                            bool toolbarRow);
// `dismiss` closes the drop-down (not called in the row form).
void onMonitorPressed(WindowContext& ctx, const QString& peerId, FFI& ffi, int display, bool toolbarRow,
                      const std::function<void()>& dismiss);
// "Show displays as individual windows".
TToggleMenu chooseDisplayBehavior(WindowContext& ctx, FFI& ffi);

// The miniature map: each display's box at its unscaled position with its
// logical size, scaled into a box 32 high with a margin of 4.
struct MonitorMapBox {
  QRectF box;
  int number = 0;  // display index + 1
  double fontSize = 0;
  bool current = false;
};
struct MonitorMap {
  double width = 0;  // 0: empty map
  double height = 0;
  std::vector<MonitorMapBox> boxes;
  bool empty() const { return boxes.empty(); }
};
inline constexpr double kMonitorMapHeight = 32;
// Empty without a union rectangle or with one of no area; a display whose
// box is not finite or not within the int range is left out.
MonitorMap monitorMapGeometry(const std::vector<Display>& displays, const std::optional<DisplayRect>& global,
                              int currentDisplay);

}  // namespace ui
