#pragma once
// The session toolbar of a remote page: the button row and its handle bar,
// docked on one edge of the page at a fraction along it. It covers only its
// own rectangle; while its handle bar is dragged, a preview of the new place
// (which takes no pointer events) and a copy of the handle bar following
// the pointer are shown beside it in the same parent.

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/observable.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"

namespace ui {

class FFI;
class ToolbarDocking;
class ToolbarHandleBar;
class ToolbarRow;
class ToolbarState;
class WindowContext;

struct RemoteToolbarHooks {
  // Registers the enter/leave-image listener under a key, replacing an
  // earlier one.
  std::function<void(const QString& key, std::function<void(bool entered)> listener)>
      onEnterOrLeaveImageSetter;
  // Removes the registration made under that key.
  std::function<void(const QString& key)> onEnterOrLeaveImageCleaner;
  // The page's rebuild request.
  std::function<void()> rebuild;
};

// What the button row's menus list that other parts of the window supply;
// unset: empty menus.
struct RemoteToolbarEntries {
  std::function<std::vector<ToolbarMenuEntry>()> controls;
  // The voice-call input devices (the device list of the call menu); the
  // button lets the list rebuild its open menu.
  std::function<std::vector<ToolbarMenuEntry>(ToolbarSubmenuButton& button)> voiceCallDevices;
  // "Text chat": the chat button's top-left corner in window coordinates
  // moved down by 12 (none when it is not on screen).
  std::function<void(std::optional<QPoint> start)> textChat;
};

class RemoteToolbar final : public QWidget {
 public:
  RemoteToolbar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session,
                std::shared_ptr<ToolbarState> state, RemoteToolbarHooks hooks, QWidget* parent = nullptr,
                RemoteToolbarEntries entries = {}, QString assetRoot = {});
  ~RemoteToolbar() override;

  const QString& peerId() const { return peerId_; }
  ToolbarState& state() const { return *state_; }
  ToolbarDocking& docking() const { return *docking_; }
  // The key the toolbar registered its listener under.
  const QString& listenerKey() const { return key_; }

  // The page's area the toolbar docks in (parent coordinates); places the
  // toolbar, the preview and the drag copy.
  void placeIn(const QRect& area);
  QRect area() const { return area_; }
  QSize sizeHint() const override;
  // Shown only while the tab's state is read, the place known and the
  // toolbar not hidden, whoever asks.
  void setVisible(bool visible) override;
  bool shouldShow() const;

  ToolbarRow* row() const { return row_; }
  ToolbarHandleBar* handleBar() const { return handle_; }
  QWidget* preview() const { return preview_; }
  QWidget* dragCopy() const { return dragCopy_; }
  // Layout passes (each edge, collapse or visibility change is one).
  int relayoutCount() const { return relayouts_; }

 protected:
  // The row grows or shrinks with its items (a voice call, recording):
  // the toolbar is placed again so that it keeps its fraction along the
  // edge, and the drag uses the new size.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void updateVisibility();
  void reposition();
  void beginDrag();
  void moveDrag(QPoint globalPos);
  void endDrag();

  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> session_;
  std::shared_ptr<ToolbarState> state_;
  RemoteToolbarHooks hooks_;
  QString key_;
  QString assetRoot_;
  std::unique_ptr<ToolbarDocking> docking_;
  QRect area_;
  ToolbarRow* row_ = nullptr;           // child
  ToolbarHandleBar* handle_ = nullptr;  // child
  QPointer<QWidget> preview_;
  QPointer<QWidget> dragCopy_;
  QPoint dragCopyGrab_;
  int dragCopyY_ = 0;
  int relayouts_ = 0;
  std::vector<Subscription> subscriptions_;
};

}  // namespace ui
