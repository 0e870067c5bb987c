#pragma once
// The widgets of the toolbar's display, monitor and keyboard menus: the
// sliders with their value thumbs, the custom-scale and custom-resolution
// rows, the monitor buttons and miniature map (turned on vertical edges),
// the keyboard-type chooser dialog, and the getters that fill the three
// menu slots of the button row from their models.

#include <QAbstractButton>
#include <QDialog>
#include <QPointer>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/remote_toolbar/kb_layout_type.hpp"
#include "ui/models/remote_toolbar/menu_rows.hpp"
#include "ui/models/remote_toolbar/monitor_menu.hpp"
#include "ui/models/toolbar_placement.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"

class QLineEdit;
class QMenu;
class QRadioButton;
class QToolButton;

namespace ui {

class CustomScaleControls;
class FFI;
class WindowContext;

// A slider whose thumb is a 52 x 24 rounded rectangle (radius 4) printing
// the value and its unit; its accessible value is the same text.
class ValueSlider final : public QSlider {
 public:
  static constexpr int kThumbWidth = 52;
  static constexpr int kThumbHeight = 24;
  static constexpr int kThumbRadius = 4;
  // `text` maps the slider's value to the printed text ("150%", "20px").
  ValueSlider(std::function<QString(int value)> text, QWidget* parent = nullptr);
  QString valueText() const { return text_(value()); }
  QRect thumbRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  int valueAt(int x) const;
  std::function<QString(int)> text_;
};

// Decrease, the custom-scale slider (995 divisions), Increase.
class CustomScaleMenuControls final : public QWidget {
 public:
  static constexpr int kDivisions = 995;
  // Decrease and Increase show "assets/minus.svg" and "assets/plus.svg"
  // under `assetRoot`.
  CustomScaleMenuControls(WindowContext& ctx, std::weak_ptr<FFI> ffi, const QString& assetRoot = QString(),
                          QWidget* parent = nullptr);
  ~CustomScaleMenuControls() override;
  ValueSlider* slider() const { return slider_; }
  QToolButton* decrease() const { return decrease_; }
  QToolButton* increase() const { return increase_; }
  CustomScaleControls& model() const { return *model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sync();
  std::unique_ptr<CustomScaleControls> model_;
  ValueSlider* slider_ = nullptr;
  QToolButton* decrease_ = nullptr;
  QToolButton* increase_ = nullptr;
  bool loaded_ = false;
  std::vector<Subscription> subscriptions_;
};

// The edge-scroll thickness slider, 20..150 px in steps of one.
class EdgeThicknessControl final : public QWidget {
 public:
  EdgeThicknessControl(std::function<void(double)> onChanged, QWidget* parent = nullptr);
  ValueSlider* slider() const { return slider_; }
  // Shows `value` unless the slider is being dragged; `hidden` keeps the
  // row's place without showing the slider.
  void showValue(int value, bool hidden);
  // The same, keeping the row shown or hidden.
  void showValue(int value);

 private:
  ValueSlider* slider_ = nullptr;
  std::function<void(double)> onChanged_;
};

// "resolution_custom_tip" with its width and height fields (digits only,
// at most 4).
class CustomResolutionRow final : public QWidget {
 public:
  // `width`/`height` receive every accepted text.
  CustomResolutionRow(QString label, QString width, QString height, std::function<void(QString)> onWidth,
                      std::function<void(QString)> onHeight, QWidget* parent = nullptr);
  QLineEdit* widthField() const { return width_; }
  QLineEdit* heightField() const { return height_; }
  QRadioButton* radio() const { return radio_; }
  void setChosen(std::function<void()> action, bool checked);

 private:
  QRadioButton* radio_ = nullptr;
  QLineEdit* width_ = nullptr;
  QLineEdit* height_ = nullptr;
  std::function<void()> action_;
};

// The menu entries of model rows; control rows become the widgets above,
// their icons read under `assetRoot`.
std::vector<ToolbarMenuEntry> toolbarEntriesOf(WindowContext& ctx, std::weak_ptr<FFI> ffi,
                                               const std::vector<MenuRow>& rows,
                                               const QString& assetRoot = QString());

// The getters of the display and keyboard slots of the button row.
// `setFullscreen` is the toolbar's full-screen setter.
ToolbarSubmenuButton::Getter displayMenuGetter(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                               std::function<void(bool)> setFullscreen,
                                               QString assetRoot = QString());
// Registers the chooser dialog of the window when none is.
ToolbarSubmenuButton::Getter keyboardMenuGetter(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi,
                                                QString assetRoot);

// Draws the miniature map with its top-left corner at `origin`.
void paintMonitorMap(QPainter& p, const MonitorMap& map, const QColor& highlight, QPointF origin);

// Lays out and paints its child turned by `quarterTurns` clockwise; pointer
// presses reach the child's button under the turned position.
class RotatedBox final : public QWidget {
 public:
  RotatedBox(QWidget* child, int quarterTurns, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }
  int quarterTurns() const { return turns_; }
  void setQuarterTurns(int turns);
  QSize sizeHint() const override;
  // A point of this box in the child's coordinates.
  QPoint toChild(QPoint p) const;
  QPoint fromChild(QPoint p) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QTransform transform() const;
  QWidget* child_;  // owned, never shown on its own
  int turns_ = 0;
};

// The monitor slot: the buttons as a row, or "Select Monitor" with the map
// icon opening a drop-down of them; the whole item turns on vertical
// edges.
class MonitorMenuItem final : public ToolbarIconButton {
 public:
  MonitorMenuItem(WindowContext& ctx, QString peerId, std::weak_ptr<FFI> ffi, ToolbarEdge edge,
                  QString assetRoot, QWidget* parent = nullptr);
  bool rowForm() const { return row_; }
  RotatedBox* box() const { return box_; }
  // The monitor buttons in the row or the open drop-down.
  std::vector<QAbstractButton*> buttons() const;
  QMenu* dropDown() const { return menu_; }
  QSize sizeHint() const override;
  void openDropDown();
  MonitorMap currentMap() const;
  QSize mapSize() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildList(bool toolbarRow, QWidget* parent);
  WindowContext& ctx_;
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  QString assetRoot_;
  bool row_ = false;
  RotatedBox* box_ = nullptr;
  QPointer<QMenu> menu_;
  std::vector<Subscription> subscriptions_;
};

// The chooser dialog: two pictures framed in 4 px, radio rows, "Close".
class KbLayoutChooserView final : public QDialog {
 public:
  KbLayoutChooserView(WindowContext& ctx, const QString& title, QString assetRoot,
                      std::function<bridge::Future<bool>(const QString&)> setter, QWidget* parent = nullptr);
  ~KbLayoutChooserView() override;
  void choose(const QString& type);

 private:
  void refresh();
  WindowContext& ctx_;
  std::function<bridge::Future<bool>(const QString&)> setter_;
  std::vector<QWidget*> pictures_;
  std::vector<QRadioButton*> radios_;
  Subscription subscription_;
  std::shared_ptr<KbLayoutChooserView*> self_;
};

// Opens KbLayoutChooserView over the session window.
class KbLayoutChooserDialogs final : public KbLayoutChooserDialog {
 public:
  explicit KbLayoutChooserDialogs(QString assetRoot) : assetRoot_(std::move(assetRoot)) {}
  void open(WindowContext& ctx, const QString& title, OverlayDialogManager& dialogs,
            std::function<bridge::Future<bool>(const QString& type)> setter) override;
  QPointer<KbLayoutChooserView> last;

 private:
  QString assetRoot_;
};

}  // namespace ui
