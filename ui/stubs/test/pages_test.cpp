/*
 * Checks the tab pages against a window fixture. The main-window tests follow the tab keys, the
 * selection, page visibility and the registry entry through opening, closing, clearing and
 * destruction. The session test feeds state to a source window through a fake bridge, then lets a
 * second window take the session over, with both fixtures run in turn so that queued messages are
 * delivered.
 */
#include "ui/stubs/pages.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include "ui/windows/tab_window_events.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

#include <nlohmann/json.hpp>

#include "bridge/fake_bridge.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/windows/window_hub.hpp"
#include "ui/windows/window_session_ops.hpp"

namespace ui {
namespace {

using test::WindowFixture;

// A main window with its tab page over a plain home page.
struct MainWindow : WindowFixture {
  MainWindow() {
    // Created without a parent: the tab page adopts and deletes it, and the QPointer lets a test
    // see that happen.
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
  // isHidden rather than isVisible, because the tab page itself is never shown here and its
  // children would count as not visible either way.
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

  // An unknown key must leave the selection as it was.
  EXPECT_FALSE(w.page->selectTab(QStringLiteral("Account")));
  EXPECT_EQ(w.page->selectedKey(), QStringLiteral("Settings"));

  EXPECT_TRUE(w.page->selectTab(QStringLiteral("Home")));
  EXPECT_TRUE(isInHomePage(*w.ctx));
  EXPECT_TRUE(w.settings()->isHidden());
  EXPECT_TRUE(w.page->selectTab(QStringLiteral("Settings")));

  // Closing the selected Settings tab (the last one) selects Home again.
  w.page->closeSettings();
  // closeSettings uses deleteLater and no event loop runs here, so the deletion is delivered by
  // hand; otherwise the lookup below would still find the page.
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
  // The selection is already 0, and max(0, 0 - 1) keeps it there.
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
  // The registry holds the second page's tabs by now, so the first page's destructor finds a
  // different pointer and leaves the entry in place.
  first.reset();
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &second->tabs());
}

// A remote-desktop tab moving from window 1 to window 2 through a real
// inter-window hub: the source hands over its session's cached data and
// closes its tab without ending the session; the target attaches to the
// session and replays what the source knew.
TEST(SessionTabPageTest, MovedTabCarriesItsSessionToAnotherWindow) {
  WindowFixture from(bridge::DesktopType::remote, 1);
  WindowFixture to(bridge::DesktopType::remote, 2);
  QueuedWindowHub hub;
  hub.addWindow(1);
  hub.addWindow(2);
  setWindowHost(*from.ctx, WindowHost{&from.wm, &from.facility, &from.screens, &hub});
  setWindowHost(*to.ctx, WindowHost{&to.wm, &to.facility, &to.screens, &hub});
  // Only the target gets session operations; the source answers through the hub handler set below.
  to.ctx->registry().putPermanent<SessionWindowOps>(QString(), std::make_shared<WindowSessionOps>(*to.ctx));

  SessionTabPage page(*from.ctx, 1, Json{{"id", "123"}});
  // Plays the source window's part: the cached-data request goes to the page, and other methods
  // get a null JSON answer.
  hub.setMethodHandler(1, [&page](const std::string& method, const Json& arg, int) {
    return bridge::Future<Json>::ready(method == "get_cached_session_data" ? page.cachedSessionData(arg)
                                                                           : Json());
  });
  FFI* source = page.session(QStringLiteral("123"));
  ASSERT_NE(source, nullptr);
  // Sends one event to the source as JSON text and runs its window, so the event is handled before
  // the next push.
  const auto push = [&](const Json& evt) {
    from.fake->pushStream("session_start",
                          bridge::EventToUI{bridge::EventToUI::Event{QString::fromStdString(evt.dump())}});
    from.run();
  };
  // Sent as text nested in the event, hence the dump() here as well as the one in `push`.
  const Json displays = Json::array({Json{{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 720}}});
  push({{"name", "peer_info"},
        {"version", "1.3.0"},
        {"username", "ann"},
        {"hostname", "box"},
        {"platform", "Windows"},
        {"current_display", "0"},
        {"displays", displays.dump()},
        {"features", "{}"}});
  push({{"name", "permission"}, {"keyboard", "false"}});
  push({{"name", "cursor_id"}, {"id", "7"}});
  // The peer info must have arrived before the move, or there would be nothing to hand over.
  ASSERT_TRUE(source->ffiModel->pi.isSet.get());

  // Reusing the source's session ID makes this a second object for the same session instead of a
  // new one.
  auto moved = std::make_shared<FFI>(*to.ctx, source->sessionId);
  SessionStartOptions options;
  // Names window 1, where the handler above answers for the source page.
  options.tabWindowId = 1;
  moved->start(QStringLiteral("123"), options);
  to.fake->pushStream("session_start",
                      bridge::EventToUI{bridge::EventToUI::Event{QStringLiteral("{\"name\":\"x\"}")}});
  // Request and answer cross between the windows, so each needs its turns. Five rounds is the
  // limit within which the move must finish.
  for (int i = 0; i < 5; ++i) {
    to.run(1);
    from.run();
  }
  // The tab is gone, yet no close call was made: the session was left running for the target.
  EXPECT_TRUE(page.peerTabs().isEmpty());
  EXPECT_TRUE(from.fake->callsOf("session_close").empty());
  // Keyboard permission, host name and cursor ID were pushed only to the source, so the target can
  // have them only from the cached data.
  EXPECT_FALSE(moved->ffiModel->keyboard());
  EXPECT_EQ(moved->ffiModel->pi.hostname, QStringLiteral("box"));
  EXPECT_EQ(moved->cursorModel->id, QStringLiteral("7"));
  EXPECT_FALSE(to.fake->callsOf("session_refresh").empty());
  ASSERT_EQ(to.fake->callsOf("session_request_new_display_init_msgs").size(), 1u);
  // Display 0 is the "current_display" of the source's peer info.
  EXPECT_EQ(to.fake->callsOf("session_request_new_display_init_msgs")[0]["display"], 0);
}

}  // namespace
}  // namespace ui
