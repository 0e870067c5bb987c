#pragma once
// The system's three title-bar buttons (close, minimise, zoom) at the
// top-left of a window whose title bar the interface hides and draws
// itself. The window system draws nothing on our frameless frames, so the
// frame keeps this small child above its content. The buttons only report a
// click; the frame acts on it through its own paths.
//
// Drawn as the platform does: 12-pixel circles in a 28-pixel title row, in
// colour while the window is active or the pointer is over the group, grey
// otherwise; their glyphs (×, −, +) show while the pointer is over the
// group. A disabled zoom stays grey and ignores clicks.

#include <QWidget>

#include <functional>
#include <optional>

namespace host {

class SystemButtons final : public QWidget {
 public:
  enum class Button { close, minimize, zoom };

  // Position in the frame, whatever its size: the group's box, and the
  // height of the title row the circles are centred in.
  static constexpr int kTitleRowHeight = 28;
  static constexpr int kDiameter = 12;
  static constexpr int kFirstLeft = 8;
  static constexpr int kPitch = 20;

  explicit SystemButtons(QWidget* frame);

  // Runs on a release over the button the press began on.
  std::function<void(Button)> onClicked;

  void setZoomEnabled(bool on);
  bool isZoomEnabled() const { return zoomEnabled_; }
  bool isHovered() const { return hovered_; }
  // The button's circle, in this widget's coordinates.
  static QRect circleRect(Button button);
  // The group's box in the frame's coordinates.
  static QRect groupRect();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::optional<Button> buttonAt(const QPoint& pos) const;
  void setHovered(bool on);

  bool zoomEnabled_ = true;
  bool hovered_ = false;
  std::optional<Button> pressed_;
  bool pressedInside_ = false;
};

}  // namespace host
