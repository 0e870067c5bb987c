#pragma once
// Floating panels over a session page: a layer over the whole window that
// places its panel at a stored position and lets a grip drag it, and the
// mobile-actions bar built on it. Pointer input outside the panel passes
// through the layer.

#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/core/observable.hpp"
#include "ui/models/draggable.hpp"

namespace ui {

class WindowContext;

class Draggable : public QWidget {
 public:
  struct Options {
    bool keepAboveKeyboard = false;
    bool keepOnScreen = false;
    double width = 0;
    double height = 0;
    // Told every new position after a drag (the chat model's
    // setChatWindowPosition).
    std::function<void(QPointF)> onDragged;
    // The bottom inset of a software keyboard; none on this platform (0).
    std::function<double()> keyboardInset;
  };

  // `content` becomes the panel; `grip` (content or a part of it) drags it.
  Draggable(DraggableKeyPosition& position, Options options, QWidget* content, QWidget* grip,
            QWidget* parent = nullptr);

  QWidget* content() const { return content_; }
  QRect panelGeometry() const;
  // A pointer move of `delta` on the grip.
  void dragBy(QPointF delta);

 protected:
  // Runs at every build (shown, resized): places the panel first.
  virtual void beforeLayout() {}
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  DraggableKeyPosition& position_;
  Options options_;
  QPointer<QWidget> grip_;

 private:
  void relayout();

  QWidget* content_;
  bool layingOut_ = false;
  KeyboardAvoidance keyboard_;
  Subscription positionSub_;
  bool dragging_ = false;
  QPointF lastGlobal_;
};

// The mobile-actions bar (back, home, recent apps, a divider, hide) at
// scale s, 200 × 45 before scaling; the whole bar is the grip.
class DraggableMobileActions final : public Draggable {
 public:
  struct Actions {
    std::function<void()> back;
    std::function<void()> home;
    std::function<void()> recent;
    std::function<void()> hide;
  };
  DraggableMobileActions(DraggableKeyPosition& position, std::function<double()> scale, Actions actions,
                         QWidget* parent = nullptr);
  double scale() const { return scale_; }

 protected:
  void beforeLayout() override;

 private:
  void rescale();

  std::function<double()> scaleSource_;
  double scale_ = 1;
};

// The session's chat window, 250 × 350, opened at `initial` the first time
// and later where it was dragged; its title bar is the grip. The chat
// model's parts come as seams: the page, its focus flag (the title fades
// without it), hiding the window and the position it is told.
class DraggableChatWindow final : public Draggable {
 public:
  struct ChatParts {
    QWidget* chatPage = nullptr;
    const Observable<bool>* focused = nullptr;
    std::function<void()> hideChatWindowOverlay;
    std::function<void(QPointF)> setChatWindowPosition;
  };
  DraggableChatWindow(WindowContext& ctx, QPointF initial, ChatParts parts, QWidget* parent = nullptr);
  QWidget* titleGroup() const { return titleGroup_; }

 private:
  void refade();

  const Observable<bool>* focused_;
  QWidget* titleGroup_ = nullptr;
  Subscription focusSub_;
};

// A new overlay layer with the session's mobile-actions bar: `scale` is the
// canvas's current scale; `onHide` becomes the hide action.
QWidget* makeMobileActionsOverlayEntry(WindowContext& ctx, std::function<double()> scale,
                                       std::function<void()> onBack, std::function<void()> onHome,
                                       std::function<void()> onApps, std::function<void()> onHide);

}  // namespace ui
