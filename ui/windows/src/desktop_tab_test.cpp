/*
 * Tests the tab frame with its strip, drop-down, tooltips and themes, then the main window's tab
 * page and the popup menus. `FrameWindow` joins the window fixture, a controller and the frame; a
 * test usually adds tabs, calls `make`, sends input and reads the result from the controller, the
 * frame or the fixture's fakes. Delays are driven by the fixture's clock, which a test advances by
 * hand, so limits are checked to the millisecond. `run` comes between an input and the checks that
 * depend on its asynchronous results.
 */
#include "ui/windows/desktop_tab.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QSet>
#include <QTest>
#include <QToolTip>

#include <nlohmann/json.hpp>

#include "ui/models/shared_states.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

// A picture is drawn when it holds more than one colour and is not all
// transparent.
bool frameShotIsDrawn(const QImage& image) {
  // Every second pixel in both directions is sampled, so a detail that lies on odd rows or columns
  // alone is missed. An empty image yields no colours and counts as not drawn.
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb c = image.pixel(x, y);
      colours.insert(c);
      opaque = opaque || qAlpha(c) != 0;
    }
  }
  return colours.size() > 1 && opaque;
}

// Both checks are EXPECT, so a blank picture is still saved and can be looked at after the
// failure.
void saveFrameShot(QWidget& widget, const QString& name) {
  const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  const QImage image = widget.grab().toImage();
  EXPECT_TRUE(frameShotIsDrawn(image)) << name.toStdString();
  EXPECT_TRUE(image.save(dir + QStringLiteral("/") + name + QStringLiteral(".png")));
}

// The key doubles as the label, so tests can compare shown text with keys. Without `page` the tab
// has no content.
TabInfo frameTab(const QString& key, QObject* page = nullptr) {
  TabInfo t;
  t.key = key;
  t.label = key;
  t.page = page;
  return t;
}

// Main and connection manager windows get no window id; the other kinds get id 1.
struct FrameWindow : WindowFixture {
  explicit FrameWindow(DesktopTabType type = DesktopTabType::remoteScreen,
                       bridge::DesktopType desktop = bridge::DesktopType::remote)
      : WindowFixture(desktop, type == DesktopTabType::main || type == DesktopTabType::cm ? std::nullopt
                                                                                           : std::optional<int>(1)),
        controller(*ctx, type) {
    // Translation echoes the name it is given, so expected texts are the untranslated ones.
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }
  // The 600-pixel width is what the tests with 12 tabs rely on to overflow the strip. A second
  // call replaces the frame and invalidates references to the first.
  DesktopTab& make(DesktopTabOptions options = {}) {
    frame = std::make_unique<DesktopTab>(*ctx, controller, std::move(options));
    frame->resize(600, 300);
    frame->show();
    return *frame;
  }
  // Declared before `frame`, hence destroyed after it: the frame is built on a reference to this
  // controller.
  DesktopTabController controller;
  std::unique_ptr<DesktopTab> frame;
};

// Both kinds have a title bar 28 pixels high in effect, split differently: main uses a 27-pixel
// row and a 1-pixel divider, a session gives all 28 to the row and has no divider.
TEST(DesktopTabTest, TitleBarGeometryByKind) {
  FrameWindow mainWindow(DesktopTabType::main, bridge::DesktopType::main);
  mainWindow.controller.add(frameTab(QStringLiteral("Home")));
  DesktopTab& main = mainWindow.make();
  EXPECT_EQ(main.titleBar()->height(), 28);
  EXPECT_EQ(main.findChild<QWidget*>(QStringLiteral("titleRow"))->height(), 27);
  EXPECT_EQ(main.findChild<QWidget*>(QStringLiteral("titleDivider"))->height(), 1);
  EXPECT_EQ(main.strip().x(), kTitleBarLeftGap);
  // Main with only Home: no tab in the strip.
  EXPECT_EQ(main.strip().geometryOfItems().size(), 0u);
  mainWindow.controller.add(frameTab(QStringLiteral("Settings")));
  // The count goes from 0 to 2, as Home appears in the strip together with the second tab.
  EXPECT_EQ(main.strip().geometryOfItems().size(), 2u);

  FrameWindow session;
  session.controller.add(frameTab(QStringLiteral("peer")));
  DesktopTab& frame = session.make();
  EXPECT_EQ(frame.findChild<QWidget*>(QStringLiteral("titleRow"))->height(), 28);
  EXPECT_EQ(frame.findChild<QWidget*>(QStringLiteral("titleDivider")), nullptr);
  EXPECT_EQ(frame.strip().geometryOfItems().size(), 1u);
  // Full screen hides the title bar.
  stateGlobal(*session.ctx).showTabBar.set(false);
  EXPECT_FALSE(frame.titleBar()->isVisible());
}

// Hidden tabs are tracked for each of the four kinds; what differs is whether a drop-down offers
// them. The terminal must have hidden tabs and still show no button.
TEST(DesktopTabTest, HiddenTabsGoToTheDropDown) {
  struct DropDownCase {
    const char* name;
    DesktopTabType type;
    bool dropDown;
  };
  const DropDownCase cases[] = {{"remote desktop", DesktopTabType::remoteScreen, true},
                                {"file transfer", DesktopTabType::fileTransfer, true},
                                {"connection manager", DesktopTabType::cm, true},
                                {"terminal", DesktopTabType::terminal, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameWindow w(c.type);
    for (int i = 0; i < 12; ++i) w.controller.add(frameTab(QStringLiteral("peer-%1").arg(i)));
    DesktopTab& frame = w.make();
    w.controller.jumpTo(0, false);
    // Scrolled to the start explicitly, so the hidden tabs are those at the far end whatever the
    // selection did.
    frame.strip().scrollTo(0);
    // Fatal mode aborts the run on a broken model rule. The tester lives to the end of the pass
    // and so also watches the scroll and the close below.
    QAbstractItemModelTester tester(&frame.dropDownModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto& hidden = frame.invisibleTabKeys().keys().get();
    ASSERT_FALSE(hidden.empty());
    const auto& geometry = frame.strip().geometryOfItems();
    for (std::size_t i = 0; i < geometry.size(); ++i) {
      // The strip's item `i` and the controller's tab `i` are the same tab; the comparison depends
      // on that shared order.
      const bool listed = std::find(hidden.begin(), hidden.end(), w.controller.state().tabs[i].key) != hidden.end();
      // A tab counts as hidden below three quarters: at 0.5 it is listed, at exactly 0.75 it is
      // not.
      EXPECT_EQ(listed, geometry.visibleFraction(i) < 0.75) << i;
    }
    EXPECT_EQ(frame.showTabDropDown(), c.dropDown);
    EXPECT_EQ(frame.dropDownButton()->isVisible(), c.dropDown);
    // The number in a row is the tab's one-based place among all tabs, not its place in the list.
    // If the first hidden tab has index 5, the row reads "6. peer-5".
    const int first = w.controller.indexOf(frame.dropDownModel().keyAt(0));
    EXPECT_EQ(frame.dropDownModel().data(frame.dropDownModel().index(0)).toString(),
              QStringLiteral("%1. peer-%2").arg(first + 1).arg(first));
    // Scrolling to the end brings the last tabs back and hides the first.
    frame.strip().scrollTo(geometry.maxExtent());
    const auto& after = frame.invisibleTabKeys().keys().get();
    EXPECT_EQ(std::count(after.begin(), after.end(), QStringLiteral("peer-11")), 0);
    EXPECT_EQ(std::count(after.begin(), after.end(), QStringLiteral("peer-0")), 1);
    // Removed tabs leave the list.
    w.controller.closeBy(QStringLiteral("peer-0"));
    const auto& pruned = frame.invisibleTabKeys().keys().get();
    EXPECT_EQ(std::count(pruned.begin(), pruned.end(), QStringLiteral("peer-0")), 0);
  }
}

TEST(DesktopTabTest, DropDownChoosesAHiddenTab) {
  FrameWindow w;
  for (int i = 0; i < 12; ++i) w.controller.add(frameTab(QStringLiteral("peer-%1").arg(i)));
  DesktopTab& frame = w.make();
  // The first tab is selected and in view, so the hidden tab clicked later is a different one and
  // the final check proves a change.
  w.controller.jumpTo(0, false);
  frame.strip().scrollTo(0);
  // The popup position is in global coordinates; 28 is the lower edge of the title bar.
  QWidget* popup = frame.openDropDown(frame.mapToGlobal(QPoint(500, 28)));
  ASSERT_NE(popup, nullptr);
  auto* list = popup->findChild<QListView*>(QStringLiteral("tabDropDownList"));
  ASSERT_NE(list, nullptr);
  // Read before the click, since choosing a tab can change which ones are hidden and so what row 0
  // means.
  const QString key = frame.dropDownModel().keyAt(0);
  const QModelIndex index = frame.dropDownModel().index(0);
  // The click goes to the viewport because `visualRect` uses its coordinates and item views take
  // mouse input there. Five pixels inward keeps it off the row's border.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).topLeft() + QPoint(5, 5));
  EXPECT_EQ(w.controller.selected(), w.controller.indexOf(key));
}

// With a limit of 300 ms the taps fall at 0, 200, 600 and 700. The gap of 200 maximises, the gap
// of 400 does nothing but starts a new pair, and the gap of 100 restores.
TEST(DesktopTabTest, DoubleTapOnTheTitleBarTogglesMaximise) {
  FrameWindow w(DesktopTabType::main, bridge::DesktopType::main);
  w.fake->setHandler("get_double_click_time", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(300); });
  w.controller.add(frameTab(QStringLiteral("Home")));
  DesktopTab& frame = w.make();
  const QPoint empty(30, 10);  // the 78-pixel space
  QTest::mouseClick(&frame, Qt::LeftButton, {}, empty);
  w.run();
  EXPECT_FALSE(w.wm.maximized);
  w.clock->advance(200);
  QTest::mouseClick(&frame, Qt::LeftButton, {}, empty);
  w.run();
  EXPECT_TRUE(w.wm.maximized);
  // The fake window manager and the window's global state must agree, here and after the restore.
  EXPECT_TRUE(stateGlobal(*w.ctx).maximize.get());
  w.clock->advance(400);  // too slow for a double tap
  QTest::mouseClick(&frame, Qt::LeftButton, {}, empty);
  w.run();
  EXPECT_TRUE(w.wm.maximized);
  w.clock->advance(100);
  QTest::mouseClick(&frame, Qt::LeftButton, {}, empty);
  w.run();
  EXPECT_FALSE(w.wm.maximized);
  EXPECT_FALSE(stateGlobal(*w.ctx).maximize.get());

  // Without showMaximize (the connection manager) taps do nothing.
  FrameWindow cm(DesktopTabType::cm, bridge::DesktopType::cm);
  DesktopTabOptions options;
  options.showMaximize = false;
  DesktopTab& cmFrame = cm.make(std::move(options));
  // The clock does not move between these two taps, so they are not too slow for a pair;
  // `showMaximize` is what stops them.
  QTest::mouseClick(&cmFrame, Qt::LeftButton, {}, empty);
  QTest::mouseClick(&cmFrame, Qt::LeftButton, {}, empty);
  cm.run();
  EXPECT_FALSE(cm.wm.maximized);
}

// The first tab has an option value and reads "office@Box". The second gets an empty one, so its
// key stands in and it reads "2@Box". The host name is the same for both ids.
TEST(DesktopTabTest, TabsSelectCloseAndShowPeerLabels) {
  FrameWindow w;
  w.fake->setHandler("main_get_peer_option_sync", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["id"] == "1" ? "office" : "");
  });
  w.fake->setHandler("main_get_peer_sync", [](const FakeJson&) -> bridge::FakeAnswer {
    return FakeJson(R"({"info":{"hostname":"Box"}})");
  });
  std::vector<std::pair<int, QString>> removed;
  w.controller.onRemoved = [&](int i, const QString& k) { removed.push_back({i, k}); };
  // Declared after `w`, so the pages are destroyed before the frame. A parent widget that outlived
  // them the other way round would try to delete stack objects.
  QWidget pageA, pageB;
  w.controller.add(frameTab(QStringLiteral("1"), &pageA));
  w.controller.add(frameTab(QStringLiteral("2"), &pageB));
  DesktopTabOptions options;
  WindowContext* c = w.ctx.get();
  options.labelGetter = [c](const QString& key) { return tablabelGetter(*c, key); };
  DesktopTab& frame = w.make(std::move(options));
  EXPECT_EQ(frame.labelOf(w.controller.state().tabs[0]), QStringLiteral("office@Box"));
  EXPECT_EQ(frame.labelOf(w.controller.state().tabs[1]), QStringLiteral("2@Box"));
  TabStripView& strip = frame.strip();
  QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.itemRect(0).center().toPoint() - QPoint(10, 0));
  EXPECT_EQ(w.controller.selected(), 0);
  w.run(100);
  auto* pages = frame.pageArea();
  // `isVisibleTo` asks whether the page would show if the page area did, which leaves the state of
  // the outer window out of the check.
  EXPECT_TRUE(pageA.isVisibleTo(pages));
  // The close button of a hovered tab removes it.
  QTest::mouseMove(&strip, strip.itemRect(1).center().toPoint());
  // The close rectangle is read after the pointer moved onto the tab, as the button belongs to the
  // hovered state.
  QTest::mouseClick(&strip, Qt::LeftButton, {}, strip.closeRect(1).center().toPoint());
  // ASSERT, because the next line reads the first element.
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].second, QStringLiteral("2"));
}

TEST(DesktopTabTest, ActionIconTooltipAfterASecondAndAddButton) {
  FrameWindow w;
  w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  w.hub.known.insert(0);
  // The button has no parent here, so the test owns it.
  std::unique_ptr<ActionIcon> add(makeAddButton(*w.ctx));
  add->show();
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The enter event is sent directly, so the test does not depend on where the real pointer is.
  QApplication::sendEvent(add.get(), &enter);
  // 999 ms shows nothing and one more shows the text, which pins the delay at exactly 1000 ms.
  w.clock->advance(999);
  EXPECT_TRUE(add->shownTooltip().isEmpty());
  w.clock->advance(1);
  EXPECT_EQ(add->shownTooltip(), QStringLiteral("New Connection"));
  EXPECT_EQ(add->hoverColor(), TabbarTheme::light().hoverColor);
  QTest::mouseClick(add.get(), Qt::LeftButton);
  w.run();
  ASSERT_EQ(w.hub.callsOf("main_window_on_top").size(), 1u);
}

// A tab whose extras carry a label tooltip (the connection manager's: the
// connection id) shows it a second after the pointer came over the label;
// leaving first shows nothing. Without one the label is its own tooltip.
TEST(DesktopTabTest, LabelTooltipOfTheExtrasAfterASecond) {
  FrameWindow w(DesktopTabType::cm, bridge::DesktopType::cm);
  w.controller.add(frameTab(QStringLiteral("7")));
  w.controller.add(frameTab(QStringLiteral("8")));
  DesktopTabOptions options;
  options.showMaximize = false;
  options.tabExtras = [](const QString& key) -> std::optional<TabExtras> {
    TabExtras extras;
    // Tab 8 also gets extras, but with an empty tooltip; that must fall back to its label just as
    // missing extras would.
    if (key == u"7") extras.labelTooltip = QStringLiteral("<b>7</b>");
    return extras;
  };
  TabStripView& strip = w.make(std::move(options)).strip();
  // A tooltip hides after a short fade of Qt's own.
  auto hideTooltip = [] {
    QToolTip::hideText();
    // A real wait, because the fade runs on Qt's timers and the fixture's clock does not drive it.
    QTest::qWait(500);
    // A failed ASSERT in a lambda leaves the lambda alone; the test goes on and its later
    // visibility checks would fail too.
    ASSERT_FALSE(QToolTip::isVisible());
  };
  hideTooltip();
  QTest::mouseMove(&strip, strip.itemRect(0).center().toPoint());
  w.clock->advance(999);
  EXPECT_FALSE(QToolTip::isVisible());
  w.clock->advance(1);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_EQ(QToolTip::text(), plainTooltip(QStringLiteral("<b>7</b>")));
  // The strip's own tooltip stays empty while the delayed one is used, otherwise Qt could show a
  // second text for the same tab.
  EXPECT_TRUE(strip.toolTip().isEmpty());
  hideTooltip();

  // Over the other tab before the second is up: its label, and no wait.
  QTest::mouseMove(&strip, QPoint(strip.width() - 1, 1));
  // Coming from the strip's far corner, the pointer enters tab 0 afresh and the second starts
  // again from zero.
  QTest::mouseMove(&strip, strip.itemRect(0).center().toPoint());
  w.clock->advance(500);
  QTest::mouseMove(&strip, strip.itemRect(1).center().toPoint());
  // 2500 ms have now passed since tab 0 was entered, so a wait that had not been cancelled would
  // have fired.
  w.clock->advance(2000);
  EXPECT_FALSE(QToolTip::isVisible());
  EXPECT_EQ(strip.toolTip(), plainTooltip(QStringLiteral("8")));
  // Leaving before the second is up.
  QTest::mouseMove(&strip, strip.itemRect(0).center().toPoint());
  w.clock->advance(500);
  QEvent leave(QEvent::Leave);
  // A sent leave event stands in for the pointer going out of the window.
  QApplication::sendEvent(&strip, &leave);
  w.clock->advance(2000);
  EXPECT_FALSE(QToolTip::isVisible());
}

// The frame over a session window's events: close, the page's hook and a
// maximise.
TEST(DesktopTabTest, WindowEventsReachTheFrameThroughItsController) {
  FrameWindow w;
  // The new window must get id 1: the next line looks it up under that number and the event
  // options below use it too.
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  w.facility.windows[1].visible = true;
  w.hub.known.insert(0);
  std::optional<bool> answer = false;
  DesktopTabOptions options;
  // `answer` is captured by reference, so the test changes the hook's reply between the two closes
  // without building a new frame.
  options.onWindowCloseButton = [&answer] { return bridge::Future<std::optional<bool>>::ready(answer); };
  int removedCalls = 0;
  w.controller.onRemoved = [&](int, const QString&) { ++removedCalls; };
  w.controller.add(frameTab(QStringLiteral("a")));
  w.controller.add(frameTab(QStringLiteral("b")));
  DesktopTab& frame = w.make(std::move(options));
  DesktopTabWindowEvents::Options events;
  events.kind = TabWindowKind::session;
  events.windowType = app::WindowType::RemoteDesktop;
  events.windowId = 1;
  // A close event travels from the handler to the controller's `askWindowClose` and on to the hook
  // given to the frame; its answer comes back the same way.
  events.onWindowCloseButton = [&w] { return w.controller.askWindowClose(); };
  DesktopTabWindowEvents handler(*w.ctx, w.controller, std::move(events));

  const int before = frame.rebuildCount();
  handler.onWindowEvent(app::WindowEvent::maximize);
  // Compared with the earlier count, not a fixed number, since how many rebuilds one maximise
  // costs is not part of the rule.
  EXPECT_GT(frame.rebuildCount(), before);

  handler.onWindowEvent(app::WindowEvent::close);
  w.run(2000);
  EXPECT_EQ(w.controller.length(), 2);  // the hook said no
  EXPECT_TRUE(w.facility.windows[1].visible);

  // An empty answer, unlike false, lets the close go ahead: the tabs are dropped and the window is
  // hidden.
  answer = std::nullopt;
  handler.onWindowEvent(app::WindowEvent::close);
  w.run(2000);
  EXPECT_EQ(w.controller.length(), 0);
  // Closing the window clears the tabs without `onRemoved`, so cleanup tied to that callback does
  // not run on this path.
  EXPECT_EQ(removedCalls, 0);
  EXPECT_FALSE(w.facility.windows[1].visible);
  // One hide over both closes also shows that the refused close sent none.
  EXPECT_EQ(w.hub.callsOf("hide").size(), 1u);
}

TEST(DesktopTabTest, ThemeRestylesOnlyItsWindow) {
  FrameWindow first(DesktopTabType::main, bridge::DesktopType::main);
  FrameWindow second(DesktopTabType::main, bridge::DesktopType::main);
  first.controller.add(frameTab(QStringLiteral("Home")));
  first.controller.add(frameTab(QStringLiteral("Settings")));
  DesktopTab& frame = first.make();
  DesktopTab& other = second.make();
  new ThemeApplier(*first.ctx, &frame);
  new ThemeApplier(*second.ctx, &other);
  const QColor lightWindow = frame.palette().color(QPalette::Window);
  EXPECT_EQ(lightWindow, QColor(Qt::white));
  // The same pointer is read again after the theme change, so the divider must be restyled in
  // place and not rebuilt.
  auto* divider = frame.findChild<QWidget*>(QStringLiteral("titleDivider"));
  // `HexArgb` writes the alpha first, as #AARRGGBB, and the style sheet has to use the same form
  // for the search to match.
  EXPECT_TRUE(divider->styleSheet().contains(TabbarTheme::light().dividerColor.name(QColor::HexArgb)));
  saveFrameShot(frame, QStringLiteral("tab_strip_light"));

  themeMode(*first.ctx).set(ThemeMode::dark);
  EXPECT_EQ(frame.palette().color(QPalette::Window), QColor::fromRgba(0xFF18191E));
  EXPECT_EQ(frame.styleSheet(), themeStyleSheet(ThemeMode::dark));
  EXPECT_TRUE(divider->styleSheet().contains(TabbarTheme::dark().dividerColor.name(QColor::HexArgb)));
  EXPECT_EQ(themeColors(*first.ctx), ColorThemeExtension::dark());
  EXPECT_EQ(tabbarTheme(*first.ctx), TabbarTheme::dark());
  // The other window keeps its look.
  EXPECT_EQ(other.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(themeColors(*second.ctx), ColorThemeExtension::light());
  saveFrameShot(frame, QStringLiteral("tab_strip_dark"));

  // Under the system preference the host's appearance decides.
  themeMode(*second.ctx).set(ThemeMode::system);
  // White here means that the fixture's host appearance is light; a dark host would give the dark
  // colour.
  EXPECT_EQ(other.palette().color(QPalette::Window), QColor(Qt::white));
}

TEST(DesktopTabTest, StripWithDropDownScreenshots) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    FrameWindow w;
    themeMode(*w.ctx).set(mode);
    // The labels look like peer ids of growing length: tab 0 reads "100 200 300" and tab 11 "1011
    // 200 300".
    for (int i = 0; i < 12; ++i) w.controller.add(frameTab(QStringLiteral("10%1 200 300").arg(i)));
    DesktopTabOptions options;
    options.tail = makeAddButton(*w.ctx);
    DesktopTab& frame = w.make(std::move(options));
    new ThemeApplier(*w.ctx, &frame);
    w.controller.jumpTo(1, false);
    // Lets pending work finish before the pictures are taken.
    w.run(500);
    ASSERT_TRUE(frame.showTabDropDown());
    QWidget* popup = frame.openDropDown(frame.mapToGlobal(QPoint(480, 28)));
    ASSERT_NE(popup, nullptr);
    // The mode is part of the file name, so the dark pass does not overwrite the light pictures.
    const QString suffix = toShortString(mode);
    saveFrameShot(frame, QStringLiteral("tab_strip_session_") + suffix);
    saveFrameShot(*popup, QStringLiteral("tab_dropdown_") + suffix);
  }
}

TEST(DesktopTabTest, RightMenuClosesAfterFiveMinutes) {
  FrameWindow w;
  w.controller.add(frameTab(QStringLiteral("a")));
  DesktopTab& frame = w.make();
  // A `QPointer`, as the menu may delete itself when its time is up and the later checks must
  // notice that.
  QPointer<QWidget> menu = showRightMenu(
      *w.ctx, [](std::function<void()>) { return new QLabel(QStringLiteral("menu")); }, QPoint(200, 200), &frame);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->isVisible());
  w.clock->advance(kRightMenuLifetimeMs - 1);
  EXPECT_TRUE(menu && menu->isVisible());
  w.clock->advance(1);
  // No event loop runs here, so a deletion asked for with `deleteLater` has to be delivered by
  // hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // Either outcome passes: the menu deleted, or merely hidden.
  EXPECT_TRUE(!menu || !menu->isVisible());
}

TEST(DesktopTabPageTest, HomeSettingsAndIncomingOnly) {
  WindowFixture w;
  auto* home = new QLabel(QStringLiteral("home"));
  int made = 0;
  DesktopTabPage page(*w.ctx, home, [&made](const QString&) {
    ++made;
    return new QLabel(QStringLiteral("settings"));
  });
  page.resize(800, 500);
  page.show();
  EXPECT_EQ(page.controller().length(), 1);
  EXPECT_EQ(page.frame().strip().geometryOfItems().size(), 0u);  // no tab shown
  ASSERT_NE(page.settingsAction(), nullptr);
  EXPECT_TRUE(page.settingsAction()->isVisible());
  EXPECT_TRUE(isInHomePage(*w.ctx));
  QTest::mouseClick(page.settingsAction(), Qt::LeftButton);
  // The second tap finds the Settings tab open and selects it, so the factory has run once and the
  // length stays 2.
  QTest::mouseClick(page.settingsAction(), Qt::LeftButton);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(page.controller().length(), 2);
  EXPECT_EQ(page.controller().selected(), 1);
  EXPECT_EQ(page.frame().strip().geometryOfItems().size(), 2u);
  closeConnection(*w.ctx, QStringLiteral("Settings"));  // the page registers its controller
  EXPECT_EQ(page.controller().length(), 1);
  // With the selected tab 1 gone, the selection falls back to Home at 0.
  EXPECT_EQ(page.controller().selected(), 0);
  EXPECT_TRUE(isInHomePage(*w.ctx));

  WindowFixture incoming;
  // Set before the page is built, because the constructor asks once to decide on the icon and on
  // the resizing hook.
  incoming.fake->setHandler("is_incoming_only", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  DesktopTabPage small(*incoming.ctx, new QLabel(QStringLiteral("home")),
                       [](const QString&) { return new QLabel(QStringLiteral("settings")); });
  small.show();
  EXPECT_FALSE(small.settingsAction()->isVisible());
  // Called directly, since the icon is hidden; hiding it does not stop Settings from being opened.
  // The selection that follows sets the size checked next.
  DesktopTabPage::onAddSetting(*incoming.ctx);
  EXPECT_EQ(incoming.wm.sz, getIncomingOnlySettingsSize());
  EXPECT_TRUE(incoming.wm.resizable);
  small.controller().jumpToByKey(QStringLiteral("Home"));
  EXPECT_EQ(incoming.wm.sz, getIncomingOnlyHomeSize(*incoming.ctx));
  EXPECT_FALSE(incoming.wm.resizable);
}

TEST(PopupMenuTest, PlacementClampsAtTheEdges) {
  struct PlaceCase {
    const char* name;
    QRect position;
    bool rtl;
    QPoint expected;
  };
  const QRect area(0, 0, 400, 300);
  // A 100 by 80 menu in a 400 by 300 area can start at x 300 and y 220 at most, so x 350 becomes
  // 300 and y 280 becomes 220. Right to left, the offset counts from the right edge: 400 - 50 -
  // 100 = 250.
  const QSize size(100, 80);
  const PlaceCase cases[] = {{"inside", QRect(10, 20, 0, 0), false, QPoint(10, 20)},
                             {"right edge", QRect(350, 20, 0, 0), false, QPoint(300, 20)},
                             {"bottom edge", QRect(10, 280, 0, 0), false, QPoint(10, 220)},
                             {"both", QRect(390, 290, 0, 0), false, QPoint(300, 220)},
                             {"left", QRect(-20, -5, 0, 0), false, QPoint(0, 0)},
                             {"right to left", QRect(50, 20, 0, 0), true, QPoint(250, 20)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placeMenu(size, c.position, area, QMargins(), c.rtl), c.expected);
  }
}

TEST(PopupMenuTest, EntriesBuildTheirItems) {
  WindowFixture w;
  MenuConfig config;
  config.boxWidth = 180;
  // Shared with the button entry and switched on later, to check that the built row follows it.
  auto enabled = std::make_shared<Observable<bool>>(false);
  int actions = 0;
  auto button = std::make_shared<MenuEntryButton>(
      [](const MenuTextStyle& style, QWidget* parent) {
        auto* l = new QLabel(QStringLiteral("Copy"), parent);
        QPalette p = l->palette();
        // The builder copies the style's colour into the palette, where the test can read whether
        // the disabled style was used.
        p.setColor(QPalette::WindowText, style.colour);
        l->setPalette(p);
        return l;
      },
      [&actions] { ++actions; }, QMargins(12, 0, 3, 0), true, enabled);
  bool stored = false;
  // The getter reads the variable that the setter writes, so the box can be checked against a real
  // change.
  auto sw = MenuEntrySwitch::make([&stored] { return bridge::Future<bool>::ready(stored); },
                                  [&stored](bool v) {
                                    stored = v;
                                    return bridge::Future<void>::ready({});
                                  },
                                  QStringLiteral("Show"));
  auto divider = std::make_shared<MenuEntryDivider>();
  auto items = buildMenuItems(*w.ctx, {button, divider, sw}, config);
  ASSERT_EQ(items.size(), 3u);
  auto handle = std::make_shared<MenuHandle>();
  int closes = 0;
  // The close callback merely counts, so the menu stays usable for the clicks that follow.
  handle->setClose([&closes] { ++closes; });
  PopupMenu menu(*w.ctx, items, handle);
  menu.show();
  ASSERT_EQ(menu.itemSizes().size(), 3u);
  // Sizes follow the order given to `buildMenuItems`: button, divider, switch.
  EXPECT_EQ(menu.itemSizes()[0].height(), 20);
  EXPECT_EQ(menu.itemSizes()[1].height(), 3);
  EXPECT_EQ(menu.itemSizes()[2].height(), 20);
  auto* buttonRow = menu.findChild<QWidget*>(QStringLiteral("menuEntryButton"));
  ASSERT_NE(buttonRow, nullptr);
  EXPECT_EQ(buttonRow->width(), 180);
  // Disabled: grey and inert.
  auto* label = buttonRow->findChild<QLabel*>();
  EXPECT_EQ(label->palette().color(QPalette::WindowText), MenuEntryBase::disabledStyle().colour);
  QTest::mouseClick(buttonRow, Qt::LeftButton);
  EXPECT_EQ(actions, 0);
  enabled->set(true);
  // The menu is gone before the action runs.
  button->action = [&] {
    // Checked inside the action itself, since a look at the count afterwards could not tell which
    // came first. The action was replaced after the row was built, so the row must read it at the
    // click.
    EXPECT_EQ(closes, 1);
    ++actions;
  };
  QTest::mouseClick(buttonRow, Qt::LeftButton);
  EXPECT_EQ(actions, 1);

  // The switch shows what the getter answers after the setter.
  auto* switchRow = menu.findChild<QWidget*>(QStringLiteral("menuEntrySwitch"));
  auto* box = menu.findChild<QCheckBox*>(QStringLiteral("menuEntrySwitchBox"));
  ASSERT_NE(switchRow, nullptr);
  // The getter answers through a future, so the box is right only after a run, both here and after
  // the click.
  w.run();
  EXPECT_FALSE(box->isChecked());
  // The click lands on the row and not on the box, so the whole row has to work as the switch.
  QTest::mouseClick(switchRow, Qt::LeftButton);
  w.run();
  EXPECT_TRUE(stored);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(closes, 1);  // no dismissOnClicked: still open
}

}  // namespace
}  // namespace ui
