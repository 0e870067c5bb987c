#pragma once
// The tab frame every window draws around its pages (`DesktopTab`): a title
// bar with the tab strip, a drop-down for tabs scrolled out of sight and a
// tail supplied by the window, and below it the selected tab's page. The
// tabs and the selection are the window's `DesktopTabController`; the
// window's events reach the frame through `DesktopTabWindowEvents`, over
// the controller as the window's `TabHost`.

#include <QAbstractListModel>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/tab_controller.hpp"

class QStackedWidget;

namespace ui {

class WindowContext;

inline constexpr int kTitleBarHeight = 28;
inline constexpr int kTitleBarLeftGap = 78;
inline constexpr int kDefaultMaxLabelWidth = 200;
inline constexpr double kInvisibleTabFraction = 0.75;
inline constexpr int64_t kTabWheelDebounceMs = 50;
inline constexpr int64_t kTooltipWaitMs = 1000;

// The glyphs of the tab bar, drawn by us.
enum class TabbarGlyph { settings, add, dropDown, close, home, homeOutline, wrench, wrenchOutline };
void paintTabbarGlyph(QPainter& painter, TabbarGlyph glyph, const QRectF& box, const QColor& colour);
// A white glyph as an icon (tinted by the frame when drawn).
QIcon tabbarIcon(TabbarGlyph glyph, int size = 18);

// `toggleMaximize`, `startDragging`, `setMovable` of the frame's window:
// the window manager for a main-kind window, else the facility for this
// window's ID.
bridge::Future<bool> toggleMaximize(WindowContext& ctx, bool isMainWindow);
void startDragging(WindowContext& ctx, bool isMainWindow);
void setMovable(WindowContext& ctx, bool isMainWindow);

inline constexpr int64_t kRightMenuLifetimeMs = 300'000;

// `showRightMenu`: the view the builder makes (it receives the action that
// cancels it) attached to the point, placed right-top of it, on a
// transparent backdrop that closes it, for at most 300 s. Answers the
// popup, deleted when it closes.
QWidget* showRightMenu(WindowContext& ctx, const std::function<QWidget*(std::function<void()> cancel)>& builder,
                       QPoint globalPos, QWidget* parent);

// `DesktopTab.tablabelGetter`: the peer's label as an observable text.
std::shared_ptr<Observable<QString>> tablabelGetter(WindowContext& ctx, const QString& peerId);

// The extents of the strip's items and the scroll offset; the visible
// fraction of each item follows from them. Allocation-free per item.
class TabStripGeometry {
 public:
  void setItems(std::vector<double> widths);
  std::size_t size() const { return widths_.size(); }
  double itemLeft(std::size_t i) const { return lefts_[i]; }
  double itemWidth(std::size_t i) const { return widths_[i]; }
  double contentWidth() const { return contentWidth_; }
  void setViewport(double width) { viewport_ = width; }
  double viewport() const { return viewport_; }
  double maxExtent() const { return std::max(0.0, contentWidth_ - viewport_); }
  double offset() const { return offset_; }
  // Clamped to [0, maxExtent].
  void setOffset(double offset);
  double visibleFraction(std::size_t i) const;
  // The offset that shows item i whole by the least move.
  double revealOffset(std::size_t i) const;
  // The item under strip x (viewport coordinates), or -1.
  int itemAt(double x) const;

 private:
  std::vector<double> widths_;
  std::vector<double> lefts_;
  double contentWidth_ = 0;
  double viewport_ = 0;
  double offset_ = 0;
};

// The tabs mostly scrolled out of the strip (`invisibleTabKeys`): keys of
// items under 0.75 visible, in the order they became so.
class InvisibleTabKeys {
 public:
  // The list as an observable value, changed in place by the scroll path
  // (no allocation per step once its capacity is reached).
  class KeyList {
   public:
    const std::vector<QString>& get() const { return value_; }
    Subscription listen(std::function<void()> fn) const { return notifier_.listen(std::move(fn)); }

   private:
    friend class InvisibleTabKeys;
    std::vector<QString> value_;
    Notifier notifier_;
  };

  // Updates from the geometry and the tabs (same order); notifies only
  // when the list changes. `tabsChanged` false (a scroll): the tabs are the
  // ones of the last update.
  void update(const TabStripGeometry& geometry, const std::vector<TabInfo>& tabs, bool tabsChanged = true);
  const KeyList& keys() const { return keys_; }

 private:
  // The scroll path: the tabs are those of the last full update.
  void scrolled(const TabStripGeometry& geometry, const std::vector<TabInfo>& tabs);

  std::vector<char> flags_;
  std::vector<std::size_t> order_;  // indices of the listed keys, in list order
  KeyList keys_;
};

// The drop-down's items: "<position>. <label>" of every tab in
// `invisibleTabKeys`, in tab order. Key in Qt::UserRole.
class TabDropDownModel final : public QAbstractListModel {
 public:
  TabDropDownModel(const DesktopTabController& controller, const InvisibleTabKeys& invisible,
                   std::function<QString(const TabInfo&)> labelOf, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QString keyAt(int row) const;
  // Reads the controller and the keys again.
  void refresh();

 private:
  struct DropDownRow {
    QString key;
    QString text;
  };
  const DesktopTabController& controller_;
  const InvisibleTabKeys& invisible_;
  std::function<QString(const TabInfo&)> labelOf_;
  std::vector<DropDownRow> rows_;
  Subscription controllerSub_;
  Subscription keysSub_;
};

// A square icon button of the title bar.
class ActionIcon final : public QWidget {
 public:
  struct Spec {
    QString message;
    TabbarGlyph glyph = TabbarGlyph::add;
    std::function<void()> onTap;
    std::function<void(QPoint globalPos)> onTapDown;
    bool isClose = false;
    int iconSize = 12;
    int boxSize = 27;
  };
  ActionIcon(WindowContext& ctx, Spec spec, QWidget* parent = nullptr);
  ~ActionIcon() override;
  bool hovered() const { return hovered_; }
  // The tooltip shown after the wait (empty until then).
  QString shownTooltip() const { return shownTooltip_; }
  QColor iconColor() const;
  QColor hoverColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  WindowContext& ctx_;
  Spec spec_;
  bool hovered_ = false;
  QString shownTooltip_;
  TimerId tooltipTimer_ = 0;
  Subscription themeSub_;
};

// The "New Connection" button of a session window's tail.
ActionIcon* makeAddButton(WindowContext& ctx, QWidget* parent = nullptr);

// What a session window draws on a tab besides its icon and label: a
// picture after the icon (18 x 18) with its own tooltip, and an unread
// count after the label (nothing at 0).
struct TabExtras {
  QIcon picture;
  QString tooltip;  // plain text, over the picture
  // Plain text shown over the label after a second of hovering (in place
  // of the label itself).
  QString labelTooltip;
  int unread = 0;
};

// A plain text as a tooltip: escaped, its line breaks kept.
QString plainTooltip(const QString& text);

struct DesktopTabOptions {
  bool showMaximize = true;
  // Receives the page view; its answer fills the area below the title bar.
  std::function<QWidget*(QWidget* pageView)> pageViewBuilder;
  // Key → context menu view of that tab (shown attached to the pointer).
  std::function<QWidget*(const QString& key, std::function<void()> cancel)> tabMenuBuilder;
  // At the right end of the title bar; the frame takes it.
  QWidget* tail = nullptr;
  // Asked before a session window closes: false keeps it open.
  std::function<bridge::Future<std::optional<bool>>()> onWindowCloseButton;
  // Key → observable label text.
  std::function<std::shared_ptr<Observable<QString>>(const QString& key)> labelGetter;
  std::optional<int> maxLabelWidth;
  std::optional<QColor> selectedBorderColor;
  // Key -> the tab's extras; none draws only the icon and label.
  std::function<std::optional<TabExtras>(const QString& key)> tabExtras;
  // Key -> whether a secondary press opens the tab's menu; unset: always.
  std::function<bool(const QString& key)> tabMenuAllowed;
};

class DesktopTab;

// The strip: one painted item per tab over `TabStripGeometry`.
class TabStripView final : public QWidget {
 public:
  TabStripView(WindowContext& ctx, DesktopTab& frame, QWidget* parent = nullptr);
  ~TabStripView() override;
  const TabStripGeometry& geometryOfItems() const { return geometry_; }
  const InvisibleTabKeys& invisibleTabKeys() const { return invisible_; }
  // Re-measures the items (tabs or labels changed).
  void relayout();
  // One wheel step: the scroll offset moved to `offset` at once, the
  // visible fractions updated.
  void scrollTo(double offset);
  // Animates to `offset` over `ms` on an ease curve (window timers).
  void animateTo(double offset, int64_t ms);
  // Brings item `index` into view (300 ms, ease).
  void reveal(int index);
  int hoveredIndex() const { return hovered_; }
  // The rectangle of item i and of its close button, in strip coordinates.
  QRectF itemRect(int i) const;
  QRectF closeRect(int i) const;
  // The rectangle of item i's extra picture (empty without one).
  QRectF extrasPictureRect(int i) const;
  int itemHeight() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void stopAnimation();
  void waitForLabelTooltip(const QString& text, QPoint at);
  void cancelLabelTooltip();
  WindowContext& ctx_;
  DesktopTab& frame_;
  TabStripGeometry geometry_;
  InvisibleTabKeys invisible_;
  std::vector<std::shared_ptr<Observable<QString>>> labels_;
  std::vector<Subscription> labelSubs_;
  std::vector<std::optional<TabExtras>> extras_;
  Debouncer wheel_;
  TimerId animation_ = 0;
  int hovered_ = -1;
  bool overPicture_ = false;
  TimerId labelTooltip_ = 0;
};

class DesktopTab final : public QWidget {
 public:
  DesktopTab(WindowContext& ctx, DesktopTabController& controller, DesktopTabOptions options,
             QWidget* parent = nullptr);
  ~DesktopTab() override;

  DesktopTabController& controller() { return controller_; }
  QWidget* titleBar() const { return titleBar_; }
  TabStripView& strip() const { return *strip_; }
  ActionIcon* dropDownButton() const { return dropDown_; }
  const InvisibleTabKeys& invisibleTabKeys() const;
  TabDropDownModel& dropDownModel() { return *dropDownModel_; }
  // Opens the drop-down (the popup list of hidden tabs) at a global point;
  // none while it is not shown.
  QWidget* openDropDown(QPoint globalPos);
  QWidget* pageArea() const;
  // Built again after window events (maximise) and theme changes.
  int rebuildCount() const { return rebuilds_; }
  // Strip state: empty for a main-kind window with one tab.
  bool isHideSingleItem() const;
  bool showTabDropDown() const;
  // The label shown for a tab.
  QString labelOf(const TabInfo& tab) const;
  int maxLabelWidth() const { return options_.maxLabelWidth.value_or(kDefaultMaxLabelWidth); }
  const DesktopTabOptions& options() const { return options_; }

  // A tap on the title bar outside a tab (the double-tap rule).
  void onTitleBarTap();
  // The tab's context menu (`tabMenuBuilder`) attached to the pointer.
  QWidget* showTabMenu(const QString& key, QPoint globalPos);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuild();
  void syncPages();
  void updateTitleBar();

  WindowContext& ctx_;
  DesktopTabController& controller_;
  DesktopTabOptions options_;
  QWidget* titleBar_ = nullptr;
  QWidget* divider_ = nullptr;
  TabStripView* strip_ = nullptr;
  ActionIcon* dropDown_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  std::vector<QPointer<QWidget>> cachedPages_;
  TabDropDownModel* dropDownModel_ = nullptr;
  QPoint dropDownPos_;
  QPointer<QWidget> dropDownPopup_;
  std::optional<QPoint> panStart_;
  bool panning_ = false;
  int rebuilds_ = 0;
  Subscription controllerSub_;
  Subscription rebuildSub_;
  Subscription themeSub_;
  Subscription tabBarSub_;
  Subscription invisibleSub_;
};

}  // namespace ui
