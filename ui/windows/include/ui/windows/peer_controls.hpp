#pragma once
// The small controls among the peer tab page's right-hand actions: the
// search bar, the view-type and sort menus and the turning refresh button;
// and `TagPainter`, the row of tag dots of the peer cards and suggestions.
// The menus edit the window's shared values (`peerCardUiType`, `peerSort`)
// and store them as local UI options; they keep no value of their own.

#include <QColor>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

class QLineEdit;
class QPainter;
class QToolButton;

namespace ui {

class WindowContext;

// Whether the address book's tag pane is hidden (the Toggle Tags button);
// the page reads "hideAbTagsPanel" into it at creation.
Observable<bool>& hideAbTagsPanel(WindowContext& ctx);

// The platform picture of a peer ("assets/win.svg" and its kin) at
// size × size, drawn in its own colours; null for an empty platform.
QPixmap platformPicture(const QString& platform, int size);

// The pictures that stand for glyphs of the icon fonts, by font and code
// point: 0xE602 of "AddressBook" and 0xE748 of "DeviceGroup". The asset
// path, empty for any other glyph.
QString iconFontGlyphAsset(const QString& family, char32_t codePoint);
// That picture at size × size in `colour`; null for an unknown glyph.
QPixmap iconFontGlyph(const QString& family, char32_t codePoint, int size, const QColor& colour);

// Dots of radius r running right to left from one unit left of the anchor,
// r + 1 apart: the first colour given is the leftmost and the only full
// disc; each later one is a crescent with a bite where its left neighbour
// overlaps it, leaving a gap of 1.
class TagPainter {
 public:
  TagPainter(std::vector<QColor> colors, double radius);
  // Draws with the anchor at `anchor` (the dots lie left of it and below).
  void paint(QPainter& painter, QPointF anchor) const;
  const std::vector<QColor>& colors() const { return colors_; }  // reversed

 private:
  std::vector<QColor> colors_;
  double radius_;
};

// Collapsed: a search button. Expanded: a 140-wide box with the field and a
// close button; the field edits the shared search text as the user types.
class PeerSearchBar final : public QWidget {
 public:
  explicit PeerSearchBar(WindowContext& ctx, QWidget* parent = nullptr);
  bool expanded() const { return expanded_; }
  void setExpanded(bool on);
  QLineEdit& field() { return *field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WindowContext& ctx_;
  bool expanded_ = false;
  QToolButton* open_ = nullptr;
  QWidget* box_ = nullptr;
  QLineEdit* field_ = nullptr;
  QString hint_;
  Subscription textSub_;
};

// "Change view": the button shows the current type's icon; its menu picks
// grid, tile or list (radios disabled while "peer-card-ui-type" is fixed).
class PeerViewDropdown final : public QWidget {
 public:
  explicit PeerViewDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  QToolButton& button() { return *button_; }
  // Opens the menu at `globalPos`.
  void openMenu(QPoint globalPos);

 private:
  void refresh();
  WindowContext& ctx_;
  QToolButton* button_ = nullptr;
  Subscription sub_;
};

// "Sort by": one radio per sort key; the menu stays open on a choice. A
// stored key that is none of the four becomes "Remote ID" at creation.
class PeerSortDropdown final : public QWidget {
 public:
  explicit PeerSortDropdown(WindowContext& ctx, QWidget* parent = nullptr);
  QToolButton& button() { return *button_; }
  void openMenu(QPoint globalPos);

 private:
  WindowContext& ctx_;
  QToolButton* button_ = nullptr;
};

// An icon turned by whole turns, 200 ms each: a tap adds a turn and runs
// `onPressed`; while `spinning` holds, each finished turn starts another.
class RefreshWidget final : public QWidget {
 public:
  static constexpr int64_t kTurnMs = 200;
  RefreshWidget(WindowContext& ctx, std::function<void()> onPressed, const Observable<bool>& spinning,
                QWidget* parent = nullptr);
  ~RefreshWidget() override;
  // Turns started so far; whether one is under way.
  int turns() const { return turns_; }
  bool turning() const { return timer_ != 0; }
  QSize sizeHint() const override { return {26, 26}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void addTurn();
  void turnEnded();
  WindowContext& ctx_;
  std::function<void()> onPressed_;
  const Observable<bool>& spinning_;
  int turns_ = 0;
  int64_t turnStart_ = 0;
  TimerId timer_ = 0;
  bool hover_ = false;
  Subscription sub_;
};

}  // namespace ui
