#pragma once
// The program's own popup menu: entries (`MenuEntryButton`,
// `MenuEntrySwitch`, `MenuEntrySwitchSync`, `MenuEntryDivider`) turned into
// items under one `MenuConfig`, shown as a modal menu at a point
// (`showMenu`, a layer of the window's root overlay on a transparent
// backdrop, no nested loop) or placed as a plain view (`PopupMenu`).
// Items are 20 pixels high; the menu is as wide as its widest item.

#include <QColor>
#include <QFrame>
#include <QMargins>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"

class QScrollArea;

namespace ui {

class WindowContext;

struct MenuConfig {
  QColor accentColor = QColor::fromRgba(0xFFD71920);
  double height = 20;
  double dividerHeight = 3;
  std::optional<double> boxWidth;
};

struct MenuTextStyle {
  QColor colour;
  int size = 14;
  int weight = 400;
  friend bool operator==(const MenuTextStyle&, const MenuTextStyle&) = default;
};

// The open menu as its items see it.
class MenuHandle {
 public:
  bool canClose() const { return open_ && static_cast<bool>(close_); }
  // Closes the menu at once; later calls do nothing.
  void close() {
    if (!canClose()) return;
    open_ = false;
    auto fn = std::move(close_);
    fn();
  }
  void setClose(std::function<void()> fn) { close_ = std::move(fn); }

 private:
  bool open_ = true;
  std::function<void()> close_;
};

struct PopupMenuItem {
  std::function<void()> onTap;
  int height = 20;  // never below 20
  std::optional<QMargins> padding;
  // The item's view; receives the menu.
  std::function<QWidget*(const std::shared_ptr<MenuHandle>& menu, QWidget* parent)> child;
  // Items made by entries handle their own presses (their buttons).
  bool ownsPress = false;
  bool divider = false;
};

PopupMenuItem popupMenuDivider(int height);

class MenuEntryBase : public std::enable_shared_from_this<MenuEntryBase> {
 public:
  virtual ~MenuEntryBase() = default;
  virtual std::vector<PopupMenuItem> build(WindowContext& ctx, const MenuConfig& config) = 0;

  bool dismissOnClicked = false;
  std::function<void()> onDismissed;
  std::shared_ptr<Observable<bool>> enabled;

  static MenuTextStyle enabledStyle(WindowContext& ctx);
  static MenuTextStyle disabledStyle();
  // When `dismissOnClicked` is set and the menu can close: closes it and
  // runs `onDismissed`.
  void tryPop(MenuHandle& menu);
};

class MenuEntryDivider final : public MenuEntryBase {
 public:
  std::vector<PopupMenuItem> build(WindowContext& ctx, const MenuConfig& config) override;
};

class MenuEntryButton final : public MenuEntryBase {
 public:
  using LabelBuilder = std::function<QWidget*(const MenuTextStyle& style, QWidget* parent)>;
  MenuEntryButton(LabelBuilder buildLabel, std::function<void()> action, std::optional<QMargins> padding,
                  bool dismissOnClicked, std::shared_ptr<Observable<bool>> enabled = {},
                  std::function<void()> onDismissed = {});
  std::vector<PopupMenuItem> build(WindowContext& ctx, const MenuConfig& config) override;

  LabelBuilder buildLabel;
  std::function<void()> action;
  std::optional<QMargins> padding;
};

class MenuEntrySwitchBase : public MenuEntryBase {
 public:
  std::vector<PopupMenuItem> build(WindowContext& ctx, const MenuConfig& config) override;
  bool isEnabled() const { return !enabled || enabled->get(); }
  virtual const Observable<bool>& currentValue() const = 0;
  virtual void setOption(std::optional<bool> value) = 0;

  QString text;
  std::optional<QMargins> padding;
  std::shared_ptr<Observable<MenuTextStyle>> textStyle;
};

class MenuEntrySwitch final : public MenuEntrySwitchBase {
 public:
  using Getter = std::function<bridge::Future<bool>()>;
  using Setter = std::function<bridge::Future<void>(bool)>;
  // Starts reading `getter` into the current value (false until then).
  static std::shared_ptr<MenuEntrySwitch> make(Getter getter, Setter setter, QString text,
                                               bool dismissOnClicked = false,
                                               std::shared_ptr<Observable<bool>> enabled = {},
                                               std::optional<QMargins> padding = {});
  const Observable<bool>& currentValue() const override { return current_; }
  // Waits for the setter, then shows what the getter answers.
  void setOption(std::optional<bool> value) override;

  Getter getter;
  Setter setter;

 private:
  void readGetter();
  Observable<bool> current_{false};
};

class MenuEntrySwitchSync final : public MenuEntrySwitchBase {
 public:
  using Setter = std::function<bridge::Future<void>(bool)>;
  MenuEntrySwitchSync(Setter setter, std::shared_ptr<Observable<bool>> currentValue, QString text,
                      bool dismissOnClicked, std::shared_ptr<Observable<bool>> enabled = {},
                      std::optional<QMargins> padding = {});
  const Observable<bool>& currentValue() const override { return *current_; }
  void setOption(std::optional<bool> value) override;

  Setter setter;

 private:
  std::shared_ptr<Observable<bool>> current_;
};

// Items of every entry, in entry order, under one config.
std::vector<PopupMenuItem> buildMenuItems(WindowContext& ctx,
                                          const std::vector<std::shared_ptr<MenuEntryBase>>& entries,
                                          const MenuConfig& config);

// The menu view: items stacked with 8 pixels above and below, as wide as
// the widest item, scrolling when higher than allowed.
class PopupMenu final : public QFrame {
 public:
  PopupMenu(WindowContext& ctx, std::vector<PopupMenuItem> items, std::shared_ptr<MenuHandle> menu = {},
            QWidget* parent = nullptr);
  // The laid-out size of each item.
  const std::vector<QSize>& itemSizes() const { return sizes_; }
  QSize sizeHint() const override;
  // Limits the height (the menu scrolls beyond it).
  void setMaximumMenuHeight(int height);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr int kMenuBorder = 1;
  static constexpr qreal kMenuCorner = 8;
  bool dark_ = false;
  std::vector<QSize> sizes_;
  QWidget* column_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  int maxHeight_ = QWIDGETSIZE_MAX;
};

// Where a menu of `size` opened at `position` stands inside `area`, with
// `padding` kept free: left at position.left (right to left: the area's
// width − position.right − width), top at position.top, then moved back
// inside the area.
QPoint placeMenu(QSize size, QRect position, QRect area, QMargins padding, bool rightToLeft);

// The modal menu at a point (a zero-size rectangle at the pointer, in
// global coordinates); completes, always without a value, when it closes
// by an item, an entry or a press outside. None completes at once when the
// window has no overlay.
bridge::Future<void> showMenu(WindowContext& ctx, std::vector<PopupMenuItem> items, QRect position,
                              std::optional<double> elevation = std::nullopt);

}  // namespace ui
