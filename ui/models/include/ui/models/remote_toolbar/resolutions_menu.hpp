#pragma once
// The "Resolution" submenu of the display menu: the shown display's
// supported resolutions, its original one, the local screen's, and a custom
// size on a virtual display. A change is sent to the peer and, 3 s later,
// the window is fitted to the new size when that is possible.
//
// The state lives while the submenu is in the open display menu; the last
// choice per peer and display lives in the window's StateGlobal.

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/remote_toolbar/entries.hpp"

namespace ui {

class FFI;
class ScreenAdjustor;
class WindowContext;

struct ResolutionsMenu {
  std::optional<TTextMenu> original;
  std::optional<TTextMenu> fitLocal;
  // Its label is "resolution_custom_tip" translated; the view adds the
  // two fields after it.
  std::optional<TRadioMenu> custom;
  bool divider = false;
  std::vector<TRadioMenu> resolutions;
};

// A width or height that truncates to an int: finite and within range.
std::optional<int> truncatedSize(double value);
// "1920x1080" into its two integers; none unless there is exactly one "x"
// between two integers.
std::optional<std::pair<int, int>> parseResolutionValue(const QString& value);
// The custom fields' filter: digits 0-9 only, at most 4 of them.
QString filterResolutionDigits(const QString& text);
// `main_get_main_display`'s text: none for "" or without "w" and "h";
// `error` set when the text is not an object with integer "w" and "h".
struct MainDisplayDecode {
  std::optional<Resolution> resolution;
  QString error;
};
MainDisplayDecode decodeMainDisplay(const QString& text);

class ResolutionsMenuState {
 public:
  static constexpr int64_t kFitDelayMs = 3000;

  ResolutionsMenuState(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                       std::shared_ptr<ScreenAdjustor> adjustor);
  ~ResolutionsMenuState();
  ResolutionsMenuState(const ResolutionsMenuState&) = delete;
  ResolutionsMenuState& operator=(const ResolutionsMenuState&) = delete;

  // None when the submenu is not shown.
  std::optional<ResolutionsMenu> build();
  // Once, after the submenu's first frame; tells `changed` when the local
  // resolution came from the screen.
  void loadLocalResolution();
  const std::optional<Resolution>& localResolution() const { return local_; }
  const QString& groupValue() const { return groupValue_; }

  // The custom fields' texts; start from the current size on first build.
  QString customWidth;
  QString customHeight;

  void onChanged(std::optional<QString> value);
  bridge::Future<void> changeResolution(int width, int height);

  // The submenu asks to be built again.
  Notifier changed;

 private:
  struct Current;
  std::optional<std::pair<int, int>> currentSize() const;
  std::optional<Resolution> bestFitResolution() const;
  bool isRemoteResolutionFitLocal() const;

  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  QString groupValue_;
  std::optional<Resolution> local_;
  bool fieldsMade_ = false;
  std::shared_ptr<ResolutionsMenuState*> self_;
};

}  // namespace ui
