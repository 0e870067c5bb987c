// The modal menu over the window's root overlay, offscreen.
#include "ui/views/popup_menu.hpp"

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

// The host is 400 by 300 and holds the root overlay that showMenu() looks up from the window
// context. The positions in the tests are chosen against that size: (390, 290) is near the bottom
// right corner, away from the small menus.
class ModalMenuTest : public ::testing::Test {
 protected:
  ModalMenuTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("menuTestPage"));
    host->setContent(page);
    host->resize(400, 300);
    host->show();
  }

  // `count` plain items labelled "Item N"; a tap records its index.
  std::vector<PopupMenuItem> items(int count) {
    std::vector<PopupMenuItem> out;
    for (int i = 0; i < count; ++i) {
      PopupMenuItem item;
      item.onTap = [this, i] {
        tapped.push_back(i);
        // Taken at the moment of the tap, which lets a test tell whether the layer was already
        // gone when the action ran.
        layersWhenTapped = host->layerCount();
      };
      WindowContext* c = w.ctx.get();
      item.child = [i, c](const std::shared_ptr<MenuHandle>&, QWidget* parent) -> QWidget* {
        // Coloured as the menu entries colour their labels.
        auto* label = new QLabel(QStringLiteral("Item %1").arg(i), parent);
        label->setStyleSheet(
            QStringLiteral("color: %1;").arg(MenuEntryBase::enabledStyle(*c).colour.name(QColor::HexArgb)));
        return label;
      };
      out.push_back(std::move(item));
    }
    return out;
  }

  // Opens the menu at `local` (a point of the host); `done` counts completions.
  void open(std::vector<PopupMenuItem> menuItems, QPoint local) {
    // showMenu() expects a global position. The empty rectangle makes the given point the wanted
    // top left corner of the menu.
    const QPoint global = host->mapToGlobal(local);
    showMenu(*w.ctx, std::move(menuItems), QRect(global, QSize(0, 0))).then([this](bridge::Outcome<void> r) {
      EXPECT_TRUE(r.ok());
      ++done;
    });
    test::drain();
  }

  // Layers removed go on a later turn; so do their views.
  static void flushDeletes() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  PopupMenu* menu() const { return host->findChild<PopupMenu*>(QStringLiteral("popupMenu")); }
  QWidget* backdrop() const { return host->findChild<QWidget*>(QStringLiteral("menuBackdrop")); }
  // The menu must be open, as menu() is used without a check. Dividers have another object name
  // and are not counted.
  std::vector<QWidget*> rows() const {
    std::vector<QWidget*> out;
    for (QWidget* row : menu()->findChildren<QWidget*>(QStringLiteral("popupMenuItem"))) out.push_back(row);
    return out;
  }

  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  std::vector<int> tapped;
  // Starts at a value no test expects, so an action that never ran can't pass for one that saw 0
  // layers.
  std::size_t layersWhenTapped = 99;
  int done = 0;
};

TEST_F(ModalMenuTest, TallerThanTheWindowScrollsInsideIt) {
  open(items(40), QPoint(50, 120));
  PopupMenu* m = menu();
  ASSERT_NE(m, nullptr);
  EXPECT_LE(m->height(), host->height());
  EXPECT_TRUE(host->rect().contains(m->geometry()));
  // Only the vertical position has to give way: the menu is as tall as the window and moves from y
  // = 120 to 0, while its width still fits at x = 50.
  EXPECT_EQ(m->geometry().left(), 50);
  auto* scroll = m->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  // 40 rows of 20 px plus 8 above and below, less what is shown.
  EXPECT_GT(bar->maximum(), 800 + 16 - host->height() - 10);
  bar->setValue(bar->maximum());
  QWidget* last = rows().back();
  const QPoint lastInMenu = last->mapTo(m, QPoint(0, 0));
  // Scrolled to the end, the top of the last row must lie within the menu, which shows that every
  // row can be reached.
  EXPECT_LT(lastInMenu.y(), m->height());
  EXPECT_GE(lastInMenu.y(), 0);
}

TEST_F(ModalMenuTest, AnItemClosesTheMenuFirstThenRunsAndCompletesWithoutAValue) {
  open(items(3), QPoint(20, 20));
  ASSERT_EQ(host->layerCount(), 1u);
  QWidget* second = rows().at(1);
  // The row itself takes the click, as these items leave `ownsPress` unset. Index 1 is the second
  // item, which is the value expected in `tapped`.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
  test::drain();
  EXPECT_EQ(tapped, std::vector<int>{1});
  EXPECT_EQ(layersWhenTapped, 0u);  // the menu was gone when the action ran
  EXPECT_EQ(done, 1);
  EXPECT_EQ(host->layerCount(), 0u);
}

TEST_F(ModalMenuTest, APressOutsideClosesWithoutRunningAnything) {
  open(items(3), QPoint(20, 20));
  PopupMenu* m = menu();
  ASSERT_NE(m, nullptr);
  QWidget* b = backdrop();
  ASSERT_NE(b, nullptr);
  const QPoint inside = m->geometry().center();
  // Sent straight to the backdrop, so it is the backdrop's own geometry check that has to keep the
  // menu open.
  QTest::mousePress(b, Qt::LeftButton, {}, inside);  // on the menu's own frame: stays open
  test::drain();
  EXPECT_EQ(done, 0);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(390, 290));
  // The layer and its widgets go on a later turn, so the checks for no layers and no menu need the
  // deletes flushed first.
  flushDeletes();
  EXPECT_EQ(done, 1);
  EXPECT_TRUE(tapped.empty());
  EXPECT_EQ(host->layerCount(), 0u);
  EXPECT_EQ(menu(), nullptr);
}

TEST_F(ModalMenuTest, OpeningAtTheBottomRightCornerStaysInside) {
  open(items(5), QPoint(399, 299));
  PopupMenu* m = menu();
  ASSERT_NE(m, nullptr);
  // QRect::right() and bottom() are the last pixel inside, here 399 and 299, so equal values mean
  // the menu touches the host's edges exactly.
  EXPECT_EQ(m->geometry().right(), host->rect().right());
  EXPECT_EQ(m->geometry().bottom(), host->rect().bottom());
}

TEST_F(ModalMenuTest, MenuScreenshotsLightAndDark) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    themeMode(*w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
    // Lives for one pass only, so each theme gets its own applier, created after the mode was set
    // and before the menu is built.
    ThemeApplier applier(*w.ctx, host.get());
    std::vector<PopupMenuItem> menuItems = items(4);
    // Puts the divider between "Item 1" and "Item 2", so both screenshots show it with rows on
    // either side.
    menuItems.insert(menuItems.begin() + 2, popupMenuDivider(3));
    open(std::move(menuItems), QPoint(40, 30));
    ASSERT_NE(menu(), nullptr);
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("menu_dark") : QStringLiteral("menu_light")));
    // Closes the menu before the next pass; otherwise menu() could find the light one again. Each
    // close completes one future, hence the 2 below.
    QTest::mousePress(backdrop(), Qt::LeftButton, {}, QPoint(390, 290));
    flushDeletes();
  }
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace ui
