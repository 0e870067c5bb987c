// The camera-view window's tab page over the fake bridge, window facility
// and hub: the argument map, the methods and the remote count, the badge,
// the tab menu, hand-over, coordinates, selection, the close tries and the
// close button.
#include "ui/windows/view_camera_tab_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

// The id also appears inside expected texts, "window 3" in the hidden-frame log and "3,a,..." in
// the move request, so changing it means changing those strings too.
constexpr int kCameraWindowId = 3;
// Written in lower case on purpose: the argument test passes the same id in upper case and expects
// this form back.
const char kCameraUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kCameraUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Answers the audit question at once with the value of cancel and records the peer it was asked
// about, so a test can choose the outcome and also see whether a question was put at all.
class CameraAuditDialogs final : public SettingsDialogs {
 public:
  // True means the user backed out of the close, so the tab must stay. It is read at each
  // question, so a test may flip it between two clicks.
  bool cancel = false;
  bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& peerId,
                                                                  DesktopTabController&) override {
    record("audit " + peerId.toStdString());
    return bridge::Future<bool>::ready(cancel);
  }
};

// Everything the page reaches through the context or by window id is set up here, before open()
// builds the page. Tests then drive the page through hub calls and look at the fakes.
struct CameraTabWindow : WindowFixture {
  CameraTabWindow() : WindowFixture(bridge::DesktopType::viewCamera, kCameraWindowId) {
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // The map is read when the option is asked for, so a test may change localOptions after the
    // page is open. A key that was never set reads as an empty string.
    fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(localOptions[a["key"].get<std::string>()]);
    });
    // The coordinates test expects exactly this rectangle back as windowRect.
    facility.windows[kCameraWindowId].frame = QRectF(100, 100, 800, 600);
    facility.windows[kCameraWindowId].visible = true;
    facility.nextId = kCameraWindowId + 1;
    hub.known.insert(kCameraWindowId);
    setWindowType(*ctx, app::WindowType::ViewCamera);
    // The fixture keeps its own pointer to the registered object, so setting dialogs->cancel
    // changes what the page gets.
    dialogs = std::make_shared<CameraAuditDialogs>();
    ctx->registry().put<SettingsDialogs>(QString(), dialogs);
    global = std::make_shared<FFI>(*ctx);
    ctx->registry().put<FFI>(QString(), global);
  }
  // The page goes first and the event loop runs once more, so work left over from its teardown
  // finishes while the fakes and the context are still there.
  ~CameraTabWindow() {
    page.reset();
    run();
  }
  // Builds the page for window 3 whatever window id the caller passed. The page is sized but not
  // shown; tests that depend on the first show call show() themselves.
  ViewCameraTabPage& open(Json params = Json::object()) {
    params["windowId"] = kCameraWindowId;
    page = std::make_unique<ViewCameraTabPage>(*ctx, params);
    page->resize(900, 500);
    return *page;
  }
  // Sends a method from window 0 and runs the loop until the reply is in. An empty optional means
  // an error or no reply, while a null Json inside it means the method answered with nothing, so
  // the two must be compared differently.
  std::optional<Json> call(const std::string& method, Json argument = Json()) {
    std::optional<Json> reply;
    hub.invokeMethod(0, kCameraWindowId, method, argument).then([&reply](bridge::Outcome<Json> r) {
      if (r) reply = r.value();
    });
    run();
    return reply;
  }
  // True only when an error reply arrived. A call that was never answered gives false, so it
  // cannot pass for a failure.
  bool failed(const std::string& method, Json argument) {
    bool failedCall = false;
    hub.invokeMethod(0, kCameraWindowId, method, argument).then([&failedCall](bridge::Outcome<Json> r) {
      failedCall = !r;
    });
    run();
    return failedCall;
  }
  // The arguments travel as JSON text inside a JSON string, not as an object: camera("b") gives
  // the string {"id":"b"}.
  static Json camera(const std::string& id, Json extra = Json::object()) {
    extra["id"] = id;
    return Json(extra.dump());
  }
  // Keys come in tab order, which the tests compare as a list.
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& t : page->controller().state().tabs) out << t.key;
    return out;
  }
  // Nothing is checked on the way, so the key must belong to an open tab. The reference is good
  // only while that tab lives.
  FFI& sessionOf(const QString& key) const { return *page->pageOf(key)->ffi(); }

  std::map<std::string, std::string> localOptions;
  std::shared_ptr<CameraAuditDialogs> dialogs;
  std::shared_ptr<FFI> global;
  std::unique_ptr<ViewCameraTabPage> page;
};

TEST(ViewCameraArgsTest, BadMembersAreErrorsAndGoodOnesRead) {
  auto good = readViewCameraArgs(
      Json::parse(std::string(R"({"id":"a","session_id":")") + "0F8FAD5B-D9CB-469F-A165-70867728950E" +
                  R"(","display":1,"displays":[0,1],"tab_window_id":2,"connToken":"t"})"));
  ASSERT_TRUE(good);
  ASSERT_TRUE(good.value());
  EXPECT_EQ(good.value()->sessionId->toText(), QString::fromLatin1(kCameraUuidA));
  EXPECT_EQ(good.value()->display, 1);
  EXPECT_EQ(good.value()->displays, (std::vector<int>{0, 1}));
  EXPECT_EQ(good.value()->connToken, QStringLiteral("t"));
  // A missing member stays unset instead of becoming an empty string.
  EXPECT_FALSE(good.value()->password.has_value());
  // No "id": no tab, no error.
  auto none = readViewCameraArgs(Json::object());
  // Two layers are checked: the outer result says the arguments were readable, the inner one says
  // whether they ask for a tab.
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());
  // One wrong member spoils the whole map, even beside a good id. Session ids need their hyphens
  // and no braces, a display must be a whole number, and values of another type are not converted.
  for (const char* bad :
       {R"({"id":5})", R"({"id":"a","session_id":"0f8fad5bd9cb469fa16570867728950e"})",
        R"({"id":"a","session_id":"{0f8fad5b-d9cb-469f-a165-70867728950e}"})", R"({"id":"a","display":1.5})",
        R"({"id":"a","tab_window_id":"2"})", R"({"id":"a","displays":[0,"1"]})", R"({"id":"a","password":1})",
        R"({"id":"a","connToken":false})", R"({"id":"a","forceRelay":"x"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(readViewCameraArgs(Json::parse(bad)));
  }
}

// Opens tabs a and b, then sends each method once and checks both its reply and whether it
// refreshed the remote count.
TEST(ViewCameraTabMethodsTest, EveryMethodAnswersAndTheCountFollowsAllButFour) {
  CameraTabWindow w;
  test_support::LogCapture logs;
  w.open(Json::parse(std::string(R"({"id": "a", "session_id": ")") + kCameraUuidA + "\"}"));
  EXPECT_EQ(w.keys(), QStringList{QStringLiteral("a")});
  w.call("new_view_camera",
         CameraTabWindow::camera("b", Json{{"session_id", kCameraUuidB}, {"password", "hunter2"}}));
  EXPECT_EQ(logs.count_containing("[View Camera Page] call new_view_camera with args "), 1u);
  // The password was part of the arguments just logged, so it must have been left out of the line.
  EXPECT_EQ(logs.count_containing("hunter2"), 0u);
  struct MethodCase {
    const char* method;
    Json argument;
    Json reply;
    // True when the method leaves the remote count equal to the number of tabs.
    bool counts;
  };
  // Unreadable arguments get an answer, not an error: false from active_display_session, null from
  // get_cached_session_data. The session list joins key and id with a comma and tabs with a
  // semicolon.
  const MethodCase cases[] = {
      {"disable_grab_keyboard", Json(), Json(), true},
      {"active_session", Json("b"), Json(true), false},
      {"active_session", Json("zz"), Json(false), false},
      {"active_display_session", Json("{bad"), Json(false), false},
      {"active_display_session", Json(R"({"id": "zz", "display": 0})"), Json(false), false},
      {"get_remote_list", Json(), Json("a,b"), false},
      {"get_session_id_list", Json(), Json(std::string("a,") + kCameraUuidA + ";b," + kCameraUuidB), false},
      {"get_cached_session_data", Json("{bad"), Json(), true},
      {"get_cached_session_data", Json(R"({"id":"a","close":"yes"})"), Json(), true},
      {"set_fullscreen", Json("yes"), Json(), true},
      {"remote_window_coords", Json(), Json(), true},
      {"rebuild", Json(), Json(), true},
      {"no_such_method", Json(), Json(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.argument.dump());
    // 99 can't be the real count with two tabs open. A method that refreshes the count brings it
    // to 2; one that doesn't leaves 99 in place.
    RemoteCountState::find(*w.ctx).set(99);
    EXPECT_EQ(w.call(c.method, c.argument), std::optional<Json>(c.reply));
    EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), c.counts ? 2 : 99);
  }
  // The two bad requests above each log a failure: one is not JSON, the other gives "close" as a
  // string.
  EXPECT_GE(logs.count_containing("Failed to get cached session data: "), 2u);
  // The argument "yes" in the table did not switch full screen on; the text "true" does.
  EXPECT_FALSE(stateGlobal(*w.ctx).fullscreen.get());
  w.call("set_fullscreen", Json("true"));
  EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());
  // A camera page answers for its camera index.
  w.sessionOf(QStringLiteral("b")).ffiModel->pi.currentDisplay = 1;
  EXPECT_EQ(w.call("active_display_session", Json(R"({"id": "b", "display": 1})")),
            std::optional<Json>(Json(true)));
  // Bad "new_view_camera" arguments: an error reply, no tab.
  for (Json bad : {Json("not json"), Json(R"({"id":7})"), Json(R"({"id":"c","session_id":"x"})"),
                   Json(R"({"id":"c","displays":[1.5]})"), Json(R"({"id":"c","connToken":3})"), Json(5)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_TRUE(w.failed("new_view_camera", bad));
    EXPECT_EQ(w.keys().size(), 2);
  }
  // "onDestroy" removes every tab at once without closing the window.
  w.call("onDestroy");
  EXPECT_EQ(w.page->controller().length(), 0);
  // One close for each of the two tabs.
  EXPECT_EQ(w.fake->countOf("session_close"), 2u);
  // The window-closing loop must not start here, although the last tab is gone.
  EXPECT_EQ(w.page->closeTries(), 0);
}

TEST(ViewCameraTabMethodsTest, NewViewCameraForAPresentPeerSelectsAndRaisesWithoutRestoring) {
  CameraTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_view_camera", CameraTabWindow::camera("b"));
  // Opening b selected it, so the later return to index 0 is a real change made by the second
  // request for a.
  ASSERT_EQ(w.page->controller().selected(), 1);
  // Clears what opening the tabs recorded, so the checks below see only the repeated request.
  w.hub.calls.clear();
  w.fake->clearCalls();
  stateGlobal(*w.ctx).fullscreen.set(true);
  w.call("new_view_camera", CameraTabWindow::camera("a"));
  w.run(2);
  EXPECT_EQ(w.keys().size(), 2);
  EXPECT_EQ(w.page->controller().selected(), 0);
  EXPECT_FALSE(w.hub.callsOf("show").empty());
  // Full screen is left first.
  EXPECT_FALSE(stateGlobal(*w.ctx).fullscreen.get());
  // The window had tabs: no saved frame is looked up.
  for (const auto& c : w.fake->callsOf("main_get_local_option")) {
    EXPECT_EQ(c.dump().find("wm_ViewCamera"), std::string::npos);
  }
}

TEST(ViewCameraTabFrameTest, TheFirstShowRestoresTheSavedFrameUnlessAScreenIsGiven) {
  // Counts restores indirectly, by how often the environment switch for restoring positions is
  // looked up.
  const auto restores = [](CameraTabWindow& w) {
    std::size_t n = 0;
    for (const auto& c : w.fake->callsOf("main_get_env")) {
      if (c.dump().find("DISABLE_PALLORIN_RESTORE_WINDOW_POSITION") != std::string::npos) ++n;
    }
    return n;
  };
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})")).show();
    // The restore waits for the event loop, so nothing has happened straight after show().
    EXPECT_EQ(restores(w), 0u);
    w.run(1);
    EXPECT_EQ(restores(w), 1u);
    // A second show must not restore again, or it would move a window the user has already placed.
    w.page->hide();
    w.page->show();
    w.run(1);
    EXPECT_EQ(restores(w), 1u);
  }
  {
    CameraTabWindow w;
    // The fake screen has the same bounds as the screen_rect passed in, and the window ends up in
    // full screen with no saved frame restored.
    w.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080)};
    w.open(Json::parse(R"({"id": "a", "screen_rect": {"l": 0.0, "t": 0.0, "r": 1920.0, "b": 1080.0}})"))
        .show();
    w.run(400);
    EXPECT_EQ(restores(w), 0u);
    EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());
  }
}

// With close false the reply is only a copy of the session data and both tabs stay. With close
// true the tab goes too, but its session must stay open for whoever receives the data.
TEST(ViewCameraTabHandOverTest, CachedSessionDataKeepsOrHandsOverTheTab) {
  CameraTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_view_camera", CameraTabWindow::camera("b"));
  const auto kept = w.call("get_cached_session_data", Json(R"({"id":"a","close":false})"));
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(kept->is_string());
  // The reply has to parse back, since the receiving side rebuilds the session data from this
  // text.
  EXPECT_TRUE(CachedPeerData::fromString(QString::fromStdString(kept->get<std::string>())));
  EXPECT_EQ(w.keys().size(), 2);
  const auto moved = w.call("get_cached_session_data", Json(R"({"id":"a","close":true})"));
  ASSERT_TRUE(moved.has_value() && moved->is_string());
  w.run();
  EXPECT_EQ(w.keys(), QStringList{QStringLiteral("b")});
  // An ordinary tab close would call session_close; a hand-over must not.
  EXPECT_EQ(w.fake->countOf("session_close"), 0u);
  // No entry may remain once the tab has gone.
  EXPECT_TRUE(viewCameraCloseSessionOnDispose(*w.ctx).entries().empty());
}

TEST(ViewCameraTabCoordsTest, CoordsReadBackAndAHiddenWindowAnswersNothing) {
  CameraTabWindow w;
  test_support::LogCapture logs;
  w.open(Json::parse(R"({"id": "a"})"));
  FFI& ffi = w.sessionOf(QStringLiteral("a"));
  // No displays yet: none.
  EXPECT_EQ(w.call("remote_window_coords"), std::optional<Json>(Json()));
  // One 640 by 480 display at the default origin, made current, gives the remote rectangle (0, 0,
  // 640, 480).
  Display d;
  d.width = 640;
  d.height = 480;
  ffi.ffiModel->pi.displays.set({d});
  ffi.ffiModel->pi.currentDisplay = 0;
  const auto coords = w.call("remote_window_coords");
  ASSERT_TRUE(coords.has_value() && coords->is_string());
  // The reply is JSON text inside a JSON string, so it is parsed a second time here.
  auto read = RemoteWindowCoords::fromJson(Json::parse(coords->get<std::string>()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->windowRect, QRectF(100, 100, 800, 600));
  EXPECT_EQ(read->remoteRect, QRectF(0, 0, 640, 480));
  // The window still exists, but its frame can't be read. The answer is null plus one log line,
  // not an error.
  w.facility.windows[kCameraWindowId].frameReadable = false;
  EXPECT_EQ(w.call("remote_window_coords"), std::optional<Json>(Json()));
  EXPECT_EQ(logs.count_containing("Failed to get frame of window 3, it may be hidden"), 1u);
}

TEST(ViewCameraTabSelectionTest, SelectingATabFocusesItsSessionSetsTheTitleAndClearsUnread) {
  CameraTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_view_camera", CameraTabWindow::camera("b"));
  // Drops calls made while the tabs were opening, so the single call expected below belongs to the
  // jump.
  w.fake->clearCalls();
  UnreadChatCountState::find(*w.ctx, QStringLiteral("a")).set(3);
  w.page->controller().jumpTo(0);
  w.run();
  const auto calls = w.fake->callsOf("set_cur_session_id");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].dump().find(w.sessionOf(QStringLiteral("a")).sessionId.toText().toStdString()),
            std::string::npos);
  EXPECT_EQ(UnreadChatCountState::find(*w.ctx, QStringLiteral("a")).get(), 0);
  EXPECT_EQ(w.facility.windows[kCameraWindowId].title, QStringLiteral("a - View Camera - Tessaly"));
}

// After the last tab goes, the page keeps asking for its window to be closed. The three blocks
// check the limit on tries, a new tab arriving, and a frame that can't be read.
TEST(ViewCameraTabLoopCloseTest, TheLastTabGoingClosesTheWindowWithBoundedTries) {
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    // Makes the close fail, so the window stays and the page has to try again.
    w.facility.failClose.insert(kCameraWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    w.run();
    EXPECT_EQ(w.page->closeTries(), 1);
    // Tries come about 100 apart: one at once, then at 100, 200 and so on to 900, which makes ten
    // by 950.
    w.run(950);
    EXPECT_EQ(w.page->closeTries(), 10);
    w.run(2000);
    // Without a limit there would be about 30 tries by now; the loop gives up at 20.
    EXPECT_EQ(w.page->closeTries(), 20);
    EXPECT_EQ(ConnectionTypeState::tryFind(*w.ctx, QStringLiteral("a")), nullptr);
    EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), 0);
  }
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    w.facility.failClose.insert(kCameraWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    // Tries at 0, 100 and 200 make three. The new tab then ends the loop, so the count is still 3
    // much later.
    w.run(250);
    w.call("new_view_camera", CameraTabWindow::camera("b"));
    w.run(1000);
    EXPECT_EQ(w.page->closeTries(), 3);
  }
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    w.facility.failClose.insert(kCameraWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    w.run(150);
    // Two tries, at 0 and 100, have been made by this point. An unreadable frame ends the loop, so
    // no third one follows.
    w.facility.windows[kCameraWindowId].frameReadable = false;
    w.run(1000);
    EXPECT_EQ(w.page->closeTries(), 2);
  }
}

TEST(ViewCameraTabBadgeTest, TheBadgeWrapsTheFingerprintAtTheFortiethCharacter) {
  CameraTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  // There is no badge until the connection type has been filled in.
  EXPECT_FALSE(w.page->tabBadge(QStringLiteral("a")).has_value());
  ConnectionType& type = ConnectionTypeState::find(*w.ctx, QStringLiteral("a"));
  type.setSecure(true);
  type.setDirect(true);
  type.setStreamType(QString());
  struct Case {
    QString fingerprint;
    QString shown;
  };
  const QString fp41 = QString(39, u'x') + QStringLiteral("yz");
  // Forty characters still fit on one line, and an empty fingerprint is shown as N/A.
  const Case cases[] = {{QString(40, u'x'), QString(40, u'x')},
                        {fp41, QString(39, u'x') + QStringLiteral("\nz")},
                        {QString(), QStringLiteral("N/A")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint.toStdString());
    FingerprintState::find(*w.ctx, QStringLiteral("a")).set(c.fingerprint);
    auto badge = w.page->tabBadge(QStringLiteral("a"));
    ASSERT_TRUE(badge.has_value());
    EXPECT_EQ(badge->asset, QStringLiteral("assets/secure.svg"));
    // Only the end of the tooltip is compared, so the connection text before it is not covered
    // here.
    EXPECT_TRUE(badge->tooltip.endsWith(QStringLiteral("\nFingerprint:\n") + c.shown))
        << badge->tooltip.toStdString();
  }
}

// Finds the menu among the application's top-level widgets by object name. Hidden ones are passed
// over, so null means no menu is open.
QWidget* openCameraMenu() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == u"rightMenu" && top->isVisible()) return top;
  }
  return nullptr;
}

TEST(ViewCameraTabMenuTest, TheMenuOpensAfterPeerInformationAndRunsItsEntries) {
  EXPECT_EQ(viewCameraTabMenuEntries(1, false).size(), 4u);  // no move with one tab
  // The second argument says the toolbar is hidden, so the first entry offers to show it.
  EXPECT_EQ(viewCameraTabMenuEntries(2, true).front().text, QStringLiteral("Show Toolbar"));
  CameraTabWindow w;
  // Declared after the fixture, so it is destroyed before the context it refers to.
  OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
  host.resize(900, 600);
  host.show();
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_view_camera", CameraTabWindow::camera("b"));
  w.page->show();
  w.run();
  FFI& ffi = w.sessionOf(QStringLiteral("a"));
  TabStripView& strip = w.page->frame().strip();
  // Tab b is the selected one, so pressing on a also shows that the menu acts on the tab under the
  // pointer.
  const QPoint onA = strip.itemRect(0).center().toPoint();
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  EXPECT_EQ(openCameraMenu(), nullptr);  // no peer information yet
  ffi.ffiModel->pi.isSet.set(true);
  // Peer information is present by now, so it is the button alone that keeps the menu shut.
  QTest::mousePress(&strip, Qt::MiddleButton, {}, onA);
  EXPECT_EQ(openCameraMenu(), nullptr);
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  QWidget* menu = openCameraMenu();
  ASSERT_NE(menu, nullptr);
  auto rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  ASSERT_EQ(rows.size(), 4);  // hide, move, copy, close
  QStringList texts;
  for (QWidget* row : rows) texts << row->findChild<QLabel*>()->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("Move tab to new window"),
                                QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  // The toolbar entry flips the tab's toolbar state.
  QTest::mouseClick(rows[0], Qt::LeftButton);
  w.run();
  EXPECT_TRUE(w.page->pageOf(QStringLiteral("a"))->toolbarState()->hide.get());
  EXPECT_EQ(openCameraMenu(), nullptr);
  // "Move tab to new window" asks the main window.
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  // The menu was closed and opened again, so its rows are looked up afresh; the old pointers
  // belong to the earlier menu.
  menu = openCameraMenu();
  ASSERT_NE(menu, nullptr);
  rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  EXPECT_EQ(rows[0]->findChild<QLabel*>()->text(), QStringLiteral("Show Toolbar"));
  QTest::mouseClick(rows[1], Qt::LeftButton);
  w.run();
  const auto moves = w.hub.callsOf("move_tab_to_new_window");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, 0);
  // The request carries window id, tab key, session id and window type, joined by commas, and goes
  // to window 0. The tab itself is still here afterwards.
  EXPECT_EQ(moves[0].argument, Json("3,a," + ffi.sessionId.toText().toStdString() + ",ViewCamera"));
  // "Close" cancelled by the audit note keeps the menu and the tab.
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  menu = openCameraMenu();
  ASSERT_NE(menu, nullptr);
  rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  // The cancelled close leaves the menu open, which is why the same rows[3] can be clicked again
  // below.
  w.dialogs->cancel = true;
  QTest::mouseClick(rows[3], Qt::LeftButton);
  w.run();
  EXPECT_NE(openCameraMenu(), nullptr);
  EXPECT_EQ(w.keys().size(), 2);
  w.dialogs->cancel = false;
  QTest::mouseClick(rows[3], Qt::LeftButton);
  w.run();
  EXPECT_EQ(openCameraMenu(), nullptr);
  EXPECT_EQ(w.keys(), QStringList{QStringLiteral("b")});
}

TEST(ViewCameraTabCloseTest, TheCloseButtonAsksByTheNumberOfTabs) {
  // The outer optional stays empty if the button never answers. An inner empty value stands for an
  // error or an answer without a decision.
  const auto press = [](CameraTabWindow& w) {
    std::optional<std::optional<bool>> answer;
    w.page->handleWindowCloseButton().then(
        [&](bridge::Outcome<std::optional<bool>> r) { answer = r ? r.value() : std::nullopt; });
    w.run();
    return answer;
  };
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    // With a single tab the audit question decides: cancelling answers false and the tab stays.
    w.dialogs->cancel = true;
    EXPECT_EQ(press(w), std::optional<std::optional<bool>>(false));
    EXPECT_EQ(w.keys().size(), 1);
  }
  {
    CameraTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    w.call("new_view_camera", CameraTabWindow::camera("b"));
    // With several tabs, "N" turns the confirmation off, so every tab closes and no dialog is
    // asked.
    w.localOptions["enable-confirm-closing-tabs"] = "N";
    EXPECT_EQ(press(w), std::optional<std::optional<bool>>(true));
    EXPECT_TRUE(w.keys().isEmpty());
    EXPECT_TRUE(w.dialogs->calls.empty());
  }
}

}  // namespace
}  // namespace ui
