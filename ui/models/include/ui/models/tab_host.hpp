#pragma once
// The tabs of a window as its window-event handling and helpers see them.
// The window's tab page registers its tab controller in the window's
// registry as `TabHost` (empty tag) for as long as it lives; other views of
// the window (`isInHomePage`) and the close procedure find it there.

#include <optional>

#include "bridge/future.hpp"

namespace ui {

class TabHost {
 public:
  virtual ~TabHost() = default;
  virtual int count() const = 0;
  // The index of the selected tab (a fresh host selects 0, also while it has
  // no tab); a host whose one page is always shown keeps 0.
  virtual int selected() const { return 0; }
  // Removes every tab at once, without the per-tab removal hook.
  virtual void clear() = 0;
  // Builds the tab frame again.
  virtual void rebuild() = 0;
  // Asked before a session window closes: false keeps it open with its
  // tabs; none or true let it close. Without a hook: none.
  virtual bridge::Future<std::optional<bool>> askWindowClose() {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
};

}  // namespace ui
