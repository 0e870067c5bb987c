#pragma once
// The chip of one address-book tag: its colour, its name and whether it is
// selected, painted as one widget that repaints (never rebuilds) when the
// selection or the colours change. Where editing is allowed it offers a
// menu (secondary click or a still press of 500 ms) to rename, recolour or
// delete the tag.

#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

#include "ui/core/clock.hpp"
#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;
class FFI;

class AddressBookTag final : public QWidget {
 public:
  // `selected` is the list the chip reflects (kept alive by the chip);
  // `onTap` runs on a primary click.
  AddressBookTag(WindowContext& ctx, QString name, std::shared_ptr<const Observable<QStringList>> selected,
                 std::function<void()> onTap, bool showActionMenu, QWidget* parent = nullptr);
  ~AddressBookTag() override;

  const QString& name() const { return name_; }
  bool isUntagged() const;
  bool menuOffered() const { return showActionMenu_ && !isUntagged(); }
  bool isSelected() const;
  // What the chip paints: the box, the dot (invalid for none) and the text.
  QColor backgroundColor() const;
  QColor dotColor() const;
  QColor textColor() const;
  QString shownText() const;
  // Opens the menu at the last press position (tests and the long press).
  void openMenu();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QColor tagColor() const;
  void rename();
  void changeColor();
  void remove();

  WindowContext& ctx_;
  QString name_;
  std::shared_ptr<const Observable<QStringList>> selected_;
  std::function<void()> onTap_;
  bool showActionMenu_;
  QString shownText_;
  QPoint pressPos_;
  bool pressed_ = false;
  TimerId longPress_ = 0;
  Subscription selectedSub_;
  Subscription colorsSub_;
};

// Rename, recolour and delete of a tag of the current book, as the chip's
// menu runs them (none waits for its request).
void renameAbTag(WindowContext& ctx, const QString& name);
void changeAbTagColor(WindowContext& ctx, const QString& name);
void deleteAbTag(WindowContext& ctx, const QString& name);

}  // namespace ui
