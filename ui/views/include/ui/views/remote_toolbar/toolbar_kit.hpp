#pragma once
// The building blocks of the session toolbar: its colours, the icon
// buttons (plain and with a submenu) and the one menu every toolbar menu
// is: a QMenu opened with popup(), whose rows are rebuilt in place by key
// while it is open, may keep the menu open, and track the pointer so that
// the remote pointer is refreshed before a chosen entry runs.

#include <QAbstractButton>
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QActionGroup;
class QPainter;

namespace ui {

class FFI;
class WindowContext;

namespace toolbar_theme {
inline const QColor activeColor = QColor::fromRgba(0xFFE23A40);
inline const QColor activeHoverColor = QColor::fromRgba(0xFFD71920);
inline const QColor inactiveColor = QColor::fromRgba(0xFF424242);
inline const QColor hoverInactiveColor = QColor::fromRgba(0xFF303030);
inline const QColor alertColor = QColor::fromRgba(0xFFFF4F4F);
inline const QColor alertHoverColor = QColor::fromRgba(0xFFC62828);
inline constexpr int dividerSpaceToAction = 14;
// The raised surface of the row and the handle bar (the menu bar's
// background of the theme).
QColor surfaceColor(bool dark);
}  // namespace toolbar_theme

// The asset `name` ("assets/x.svg" below `root`) drawn at `size` in one
// colour; an unreadable file gives an empty picture.
QPixmap toolbarIcon(const QString& root, const QString& name, int size, const QColor& colour);

// A widget's painted look kept as a picture. The toolbar lies over the
// remote image and is painted again with every frame beneath it, so each
// part draws its shapes (antialiased paths, SVG icons, text) only when its
// look changed and otherwise copies the kept picture.
class ToolbarPicture {
 public:
  // The picture for `key` (everything the look depends on), drawn by `draw`
  // into a transparent picture of `size` at `dpr` when the key, size or
  // ratio differs from the last call.
  const QPixmap& get(const QString& key, const QSize& size, qreal dpr,
                     const std::function<void(QPainter& painter)>& draw);
  // Redrawn at the next call whatever the key.
  void clear() { key_.clear(); }

 private:
  QString key_;
  QPixmap picture_;
};

// One row of a toolbar menu. Rows are matched by `key` when the menu is
// rebuilt while open.
struct ToolbarMenuEntry {
  enum class Kind { button, check, radio, divider, submenu, widget };
  Kind kind = Kind::button;
  QString key;
  QString text;  // plain text
  // Absent: the row is disabled.
  std::function<void()> action;
  bool checked = false;
  // Radio rows only: choosing closes the menu (and refreshes the remote
  // pointer first); otherwise the menu stays open.
  bool closeOnActivate = false;
  // A trailing icon with an action of its own (pressing it runs only that).
  QString trailingIcon;
  std::function<void()> trailingAction;
  // Radio rows with the same group are exclusive among themselves.
  QString group;
  // Submenu rows: the rows of their menu, set again at every rebuild.
  std::vector<ToolbarMenuEntry> children;
  // Widget rows: `makeWidget` makes the row's widget once (it is kept by
  // key while the menu is rebuilt, so a slider being dragged survives);
  // `updateWidget` refreshes it at every rebuild.
  std::function<QWidget*()> makeWidget;
  std::function<void(QWidget*)> updateWidget;
  // Widget rows: appearing in or leaving a menu that is open and filled
  // is a cross-fade of its opacity (kFadeMs, easing out on the way in and
  // in on the way out); the row leaves once faded.
  bool fades = false;
  static constexpr int kFadeMs = 220;

  static ToolbarMenuEntry divider(QString key) {
    ToolbarMenuEntry e;
    e.kind = Kind::divider;
    e.key = std::move(key);
    return e;
  }
};

class ToolbarMenu final : public QMenu {
 public:
  // `sessionWindow` is the window the remote page is in: tracked pointer
  // positions are kept in its coordinates as the input model's last pointer
  // position.
  ToolbarMenu(std::weak_ptr<FFI> session, QWidget* sessionWindow, QString assetRoot,
              QWidget* parent = nullptr);

  // Makes the rows match `entries`, keeping the QAction of every key seen
  // before (a hovered row stays hovered).
  void setEntries(std::vector<ToolbarMenuEntry> entries);
  const std::vector<ToolbarMenuEntry>& entries() const { return entries_; }
  QAction* actionOf(const QString& key) const;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const ToolbarMenuEntry* entryOf(const QAction* action) const;
  // Runs the row's action as its kind says; true when the menu stays open.
  bool choose(QAction* action);
  void refreshRemotePointer();

  std::weak_ptr<FFI> session_;
  QPointer<QWidget> sessionWindow_;
  QString assetRoot_;
  std::vector<ToolbarMenuEntry> entries_;
  std::map<QString, QAction*> actions_;
  QActionGroup* radioGroup_ = nullptr;  // child
  std::map<QString, QActionGroup*> namedGroups_;  // children
};

// An icon button of the row: the icon (or the asset drawn white) on a
// rounded background of `color`, `hoverColor` under the pointer, inside
// its margins, with an optional text drawn over the icon.
class ToolbarIconButton : public QAbstractButton {
 public:
  struct Look {
    QString svg;
    QColor color = toolbar_theme::activeColor;
    QColor hoverColor = toolbar_theme::activeHoverColor;
    int hMargin = 2;
    int vMargin = 6;
    int width = 32;
    QString overlayText;
  };
  ToolbarIconButton(QString assetRoot, Look look, QString tooltip, QWidget* parent = nullptr);
  const Look& look() const { return look_; }
  QColor shownColor() const { return underMouse() ? look_.hoverColor : look_.color; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void draw(QPainter& p, const QColor& colour) const;

  QString assetRoot_;
  Look look_;
  ToolbarPicture picture_;
};

// An icon button with the active colours that opens a ToolbarMenu of the
// entries `getter` builds at each opening; `rebuild` builds them again
// while the menu is open.
class ToolbarSubmenuButton final : public ToolbarIconButton {
 public:
  using Getter = std::function<std::vector<ToolbarMenuEntry>(ToolbarSubmenuButton& button)>;
  ToolbarSubmenuButton(std::weak_ptr<FFI> session, QString assetRoot, QString svg, QString tooltip,
                       Getter getter, QWidget* parent = nullptr);
  ~ToolbarSubmenuButton() override;
  void openMenu();
  void rebuild();
  ToolbarMenu* menu() const { return menu_; }
  // Where the menu opens relative to the button (below it by default).
  std::function<QPoint(const QSize& menuSize)> menuPosition;

 private:
  std::weak_ptr<FFI> session_;
  QString assetRoot_;
  Getter getter_;
  QPointer<ToolbarMenu> menu_;
};

}  // namespace ui
