#include "ui/stubs/pages.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using test::WindowFixture;

// A main window with its tab page over a plain home page.
struct MainWindow : WindowFixture {
  MainWindow() {
    home = new QWidget;
    home->setObjectName(QStringLiteral("homePage"));
    page = std::make_unique<MainTabPage>(*ctx, home);
  }
  QWidget* settings() const { return page->findChild<QWidget*>(QStringLiteral("settingsPage")); }
  QPointer<QWidget> home;
  std::unique_ptr<MainTabPage> page;
};

TEST(MainTabPageTest, HomeIsTheFirstTabAndTheSettingsTabComesOnDemand) {
  MainWindow w;
  EXPECT_EQ(w.page->tabKeys(), QStringList{QStringLiteral("Home")});
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &w.page->tabs());
  EXPECT_TRUE(isInHomePage(*w.ctx));
  EXPECT_FALSE(w.home->isHidden());

  // Twice: one Settings tab, selected, its page shown in place of Home.
  w.page->openSettings();
  w.page->openSettings();
  EXPECT_EQ(w.page->tabKeys(), (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
  EXPECT_EQ(w.page->selectedKey(), QStringLiteral("Settings"));
  EXPECT_EQ(w.page->findChildren<QWidget*>(QStringLiteral("settingsPage")).size(), 1);
  EXPECT_FALSE(isInHomePage(*w.ctx));
  EXPECT_TRUE(w.home->isHidden());
  EXPECT_FALSE(w.settings()->isHidden());

  EXPECT_FALSE(w.page->selectTab(QStringLiteral("Account")));
  EXPECT_EQ(w.page->selectedKey(), QStringLiteral("Settings"));

  EXPECT_TRUE(w.page->selectTab(QStringLiteral("Home")));
  EXPECT_TRUE(isInHomePage(*w.ctx));
  EXPECT_TRUE(w.settings()->isHidden());
  EXPECT_TRUE(w.page->selectTab(QStringLiteral("Settings")));

  // Closing the selected Settings tab (the last one) selects Home again.
  w.page->closeSettings();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(w.page->tabKeys(), QStringList{QStringLiteral("Home")});
  EXPECT_EQ(w.settings(), nullptr);
  EXPECT_TRUE(isInHomePage(*w.ctx));
  EXPECT_FALSE(w.home->isHidden());
}

TEST(MainTabPageTest, ClosingSettingsWhileHomeIsSelectedKeepsHome) {
  MainWindow w;
  w.page->openSettings();
  w.page->selectTab(QStringLiteral("Home"));
  w.page->closeSettings();
  EXPECT_EQ(w.page->selectedKey(), QStringLiteral("Home"));
  EXPECT_TRUE(isInHomePage(*w.ctx));
}

TEST(MainTabPageTest, TheWindowsTabsLeaveWithThePage) {
  MainWindow w;
  // Cleared tabs (no home tab left) are not the home page.
  w.page->tabs().clear();
  EXPECT_EQ(w.page->tabs().count(), 0);
  EXPECT_FALSE(isInHomePage(*w.ctx));
  EXPECT_TRUE(w.home->isHidden());

  w.page.reset();
  EXPECT_EQ(w.home, nullptr);  // the home page went with its tab page
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), nullptr);
  EXPECT_FALSE(isInHomePage(*w.ctx));

  // A page going after a newer one registered leaves the newer one's tabs.
  auto first = std::make_unique<MainTabPage>(*w.ctx, new QWidget);
  auto second = std::make_unique<MainTabPage>(*w.ctx, new QWidget);
  first.reset();
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &second->tabs());
}

}  // namespace
}  // namespace ui
