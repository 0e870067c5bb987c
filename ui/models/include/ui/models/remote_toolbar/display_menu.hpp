#pragma once
// The toolbar's "Display Settings" menu of a remote-desktop or camera-view
// session, composed as rows: window adjustment, view style with the
// custom-scale controls, scroll style with the edge-thickness slider, image
// quality, codec, resolutions, virtual displays, cursor and display
// toggles. Built anew at every build of the menu (also while it is open);
// only the ScreenAdjustor and the open submenu's resolution state live on.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/models/remote_toolbar/menu_rows.hpp"

namespace ui {

class FFI;
class ResolutionsMenuState;
class ScreenAdjustor;
class WindowContext;

class DisplayMenuState {
 public:
  static constexpr int kMinThickness = 20;
  static constexpr int kMaxThickness = 150;

  // `setFullscreen` is the toolbar's full-screen setter.
  DisplayMenuState(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                   std::function<void(bool)> setFullscreen);
  ~DisplayMenuState();
  DisplayMenuState(const DisplayMenuState&) = delete;
  DisplayMenuState& operator=(const DisplayMenuState&) = delete;

  // The rows; `rebuild` rebuilds the open menu (the scroll-style handlers
  // and "Scale custom" call it).
  bridge::Future<std::vector<MenuRow>> build(std::function<void()> rebuild);

  // Created on first use.
  std::shared_ptr<ScreenAdjustor> screenAdjustor();
  // The resolution state of the open menu, made at first use; the view
  // drops it when the menu closes.
  ResolutionsMenuState& resolutions();
  ResolutionsMenuState* resolutionsIfMade() const { return resolutions_.get(); }
  void dropResolutions();

  // The thickness the slider shows: the core's, else the canvas's.
  int thickness() const { return thickness_; }

  bridge::Future<void> onChangeScrollStyle(std::optional<QString> value, std::function<void()> rebuild);
  bridge::Future<void> onChangeEdgeScrollEdgeThickness(std::optional<double> value,
                                                       std::function<void()> rebuild);

 private:
  struct Self;
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::function<void(bool)> setFullscreen_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  std::unique_ptr<ResolutionsMenuState> resolutions_;
  int thickness_ = 100;
  std::shared_ptr<DisplayMenuState*> self_;
};

}  // namespace ui
