#pragma once
// The toolbar's handle bar: the drag handle, the display switch of the
// collapsed toolbar, the full-screen toggle and the collapse toggle, 20
// thick along the dock edge. Dragging the handle (press, moves, release;
// no platform drag) moves the toolbar.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "ui/core/observable.hpp"
#include "ui/models/toolbar_placement.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"

namespace ui {

class FFI;
class ToolbarDocking;
class WindowContext;

// A flat button without padding: the icon, and under the pointer the hover
// colour at 15 %; an optional text over the icon.
class ToolbarFlatButton final : public QAbstractButton {
 public:
  ToolbarFlatButton(QPixmap icon, QString tooltip, QColor hoverColor, QWidget* parent = nullptr);
  void setIcon(QPixmap icon) {
    icon_ = std::move(icon);
    update();
  }
  void setOverlay(QString text, QColor colour, int size);
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap icon_;
  QColor hover_;
  QString overlay_;
  QColor overlayColour_;
  int overlaySize_ = 9;
};

class ToolbarHandleBar final : public QWidget {
 public:
  struct DragHooks {
    std::function<void(QPoint globalPos)> pressed;
    std::function<void()> started;
    std::function<void(QPoint globalPos)> moved;
    std::function<void()> ended;
  };
  ToolbarHandleBar(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> session, ToolbarDocking& docking,
                   QString assetRoot, DragHooks hooks, QWidget* parent = nullptr);

  // Lays the bar out for `edge` (a row on horizontal edges) with the corner
  // radii on the side away from the edge.
  void setEdge(ToolbarEdge edge);
  // While dragged the bar in its place shows nothing (the copy moves).
  void setGhost(bool ghost);
  QWidget* dragHandle() const { return handle_; }
  ToolbarFlatButton* fullscreenButton() const { return fullscreen_; }
  ToolbarFlatButton* collapseButton() const { return collapse_; }
  ToolbarFlatButton* minimizedSwitch() const { return minSwitch_; }
  // The arrow the collapse toggle shows ("up", "right", "down", "left").
  QString collapseArrow() const { return arrow_; }
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> session_;
  ToolbarDocking& docking_;
  QString assetRoot_;
  DragHooks hooks_;
  ToolbarEdge edge_ = ToolbarEdge::top;
  bool ghost_ = false;
  QString arrow_;
  QWidget* handle_ = nullptr;
  ToolbarFlatButton* minSwitch_ = nullptr;
  ToolbarFlatButton* fullscreen_ = nullptr;
  ToolbarFlatButton* collapse_ = nullptr;
  std::optional<QPointF> pressGlobal_;
  ToolbarPicture picture_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace ui
