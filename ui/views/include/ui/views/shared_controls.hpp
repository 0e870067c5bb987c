#pragma once
// Small controls several pages share: the rounded icon button of the tool
// bars, the wide outlined button whose label shrinks to fit, and the thin
// column divider that reports horizontal drags.

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

// A rounded (radius 8) button around `child` whose fill follows the pointer:
// `hoverColor` while hovered, else `color`.
class MenuButton final : public QAbstractButton {
 public:
  MenuButton(std::function<void()> onPressed, QColor color, QColor hoverColor, QWidget* child,
             const QString& tooltip, QMargins padding = {}, QWidget* parent = nullptr);
  bool hovered() const { return hovered_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QColor color_;
  QColor hoverColor_;
  QMargins padding_;
  QPointer<QWidget> child_;
  bool hovered_ = false;
};

// A 150-pixel wide outlined button: the translated label in white on one
// line, 20-point type shrinking to 12 to fit, then cut. Red fill and border
// while pressed, grey border while hovered, else white.
class FixedWidthButton final : public QWidget {
 public:
  static constexpr int kWidth = 150;
  static constexpr int kInner = 8;
  static constexpr int kTextInset = 12;
  static constexpr int kLargestPt = 20;
  static constexpr int kSmallestPt = 12;

  FixedWidthButton(WindowContext& ctx, std::function<void()> onTap, const QString& label,
                   QWidget* parent = nullptr);

  const Observable<bool>& hoveredFlag() const { return hovered_; }
  const Observable<bool>& pressedFlag() const { return pressed_; }
  // What is drawn: the point size the label fits at, and the text (cut
  // with an ellipsis when it does not fit even at 12).
  int labelPointSize() const { return pointSize_; }
  const QString& shownLabel() const { return shown_; }
  QColor fillColor() const;
  QColor borderColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void fitLabel();

  std::function<void()> onTap_;
  QString label_;
  QString shown_;
  int pointSize_ = kLargestPt;
  Observable<bool> hovered_{false};
  Observable<bool> pressed_{false};
  Subscription hoverSub_;
  Subscription pressSub_;
};

// A vertical line (1 pixel, 0xC8B1AFAF) inside `padding`; dragging it
// reports each move's horizontal distance (positive to the right).
class DraggableDivider final : public QWidget {
 public:
  DraggableDivider(std::function<void(double)> onPointerMove, QMargins padding = {}, QWidget* parent = nullptr,
                   QColor color = QColor::fromRgba(0xC8B1AFAF), int thickness = 1);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::function<void(double)> onPointerMove_;
  QMargins padding_;
  QColor color_;
  int thickness_;
  bool dragging_ = false;
  double lastX_ = 0;
};

}  // namespace ui
