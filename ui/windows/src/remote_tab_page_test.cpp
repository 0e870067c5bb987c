// The remote-desktop window's tab page over the fake window facility and
// hub, with a recording page factory in place of the remote page.
#include "ui/windows/remote_tab_page.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSet>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/stubs/models.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/popup_menu.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

// Window 0 is the caller in these tests, and the main window that the menu asks to move a tab, so
// the page under test needs a different id.
constexpr int kRemoteTabWindowId = 1;
// Kept in lower case because session ids read back that way: the upper-case spelling of this id in
// the arguments test must come out equal to it.
const char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
const char kUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// What the fake pages were asked, in order.
struct RemoteTabPageLog {
  // Entries read "release <id>", "dispose <id> close" or "dispose <id> keep". Tests compare the
  // whole list, so both the wording and the order matter.
  std::vector<std::string> lines;
  // One copy of the arguments per page built. Its size tells a tab that was really created from a
  // call that merely selected an existing one or was refused.
  std::vector<RemotePageArgs> built;
};

// A page with a bare widget and a real FFI session. It makes no per-peer states itself, so a
// connection type found after a tab opens came from the tab page. It holds the log by reference,
// so the log has to outlive it.
class FakeRemoteTabPage final : public RemoteTabPage {
 public:
  // The session id from the arguments goes straight into the FFI, which is how tests can read the
  // id given in the JSON back through session().
  FakeRemoteTabPage(WindowContext& ctx, const RemotePageArgs& args, RemoteTabPageLog& log)
      : id_(args.id.toStdString()), log_(log), widget_(new QWidget()), ffi_(std::make_shared<FFI>(ctx, args.sessionId)) {
    ffi_->id = args.id;
    widget_->setObjectName(QStringLiteral("fakeRemotePage"));
  }
  // By this time the widget may already be gone, through dispose() or through a parent widget. The
  // QPointer is then null and deleting null does nothing, so the widget is not deleted twice.
  ~FakeRemoteTabPage() override { delete widget_.data(); }
  QWidget* widget() override { return widget_.data(); }
  std::shared_ptr<FFI> session() const override { return ffi_; }
  void releaseMacOSInputForTabTransfer() override { log_.lines.push_back("release " + id_); }
  // The entry records whether the session ends with the page or is kept for another window.
  // widget() returns null from here on.
  void dispose(bool closeSession) override {
    log_.lines.push_back("dispose " + id_ + (closeSession ? " close" : " keep"));
    delete widget_.data();
  }

 private:
  std::string id_;
  RemoteTabPageLog& log_;
  // A guarded pointer, because Qt deletes child widgets together with their parent and a plain
  // pointer would then dangle.
  QPointer<QWidget> widget_;
  std::shared_ptr<FFI> ffi_;
};

// The audit note's answer, scripted by the test.
class ScriptedAuditDialogs final : public SettingsDialogs {
 public:
  // True plays a user who backs out of closing. The close button then answers false and the tab
  // stays.
  bool cancel = false;
  // Answers with a future that is already complete, so no dialog has to be driven. The recorded
  // "audit <peer>" entry lets tests count how often the question was put.
  bridge::Future<bool> desktopTryShowTabAuditDialogCloseCancelled(const QString& peerId,
                                                                  DesktopTabController&) override {
    record("audit " + peerId.toStdString());
    return bridge::Future<bool>::ready(cancel);
  }
};

// One remote-desktop window with its fakes. The constructor prepares everything the page looks up,
// open() then builds the page, and call() talks to it as another window would. Handlers and
// dialogs have to be in place before open(), since the page can use them while it is being
// constructed.
struct RemoteTabWindow : WindowFixture {
  RemoteTabWindow() : WindowFixture(bridge::DesktopType::remote, kRemoteTabWindowId) {
    // Every text translates to its own key, so tests can look for buttons and menu rows by their
    // English wording.
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Reads the map at the time of each call, so a test may change an option after open(). A key
    // that was not set is inserted with an empty string, which is what an unset option looks like
    // here.
    fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(localOptions[a["key"].get<std::string>()]);
    });
    // The coordinates test expects exactly this rectangle back as the window's frame.
    facility.windows[kRemoteTabWindowId].frame = QRectF(100, 100, 800, 600);
    facility.windows[kRemoteTabWindowId].visible = true;
    facility.nextId = kRemoteTabWindowId + 1;
    hub.known.insert(kRemoteTabWindowId);
    dialogs = std::make_shared<ScriptedAuditDialogs>();
    // Stored under the empty key, the window-wide slot, in place of the real dialogs.
    ctx->registry().put<SettingsDialogs>(QString(), dialogs);
    global = std::make_shared<FFI>(*ctx);
    ctx->registry().put<FFI>(QString(), global);
  }
  // The page goes first, while the log, the dialogs and the context it refers to are still alive.
  ~RemoteTabWindow() { page.reset(); }

  // Builds the page under test. The window id is written over whatever the caller passed, and the
  // default empty object gives a window without tabs. The page is returned so that show() can be
  // chained.
  ConnectionTabPage& open(Json params = Json::object()) {
    params["windowId"] = kRemoteTabWindowId;
    // The factory runs again for each later tab, long after this function has returned. It
    // therefore captures a pointer to the fixture's log by value; a reference to a local would
    // dangle.
    RemoteTabPageLog* l = &log;
    page = std::make_unique<ConnectionTabPage>(
        *ctx, params,
        [l](WindowContext& c, const RemotePageArgs& args) -> std::unique_ptr<RemoteTabPage> {
          l->built.push_back(args);
          return std::make_unique<FakeRemoteTabPage>(c, args, *l);
        });
    // Gives the page a real size, so that the tab strip has room to lay out the tabs whose
    // rectangles some tests use.
    page->resize(900, 500);
    return *page;
  }

  // The reply of a method call to this window; none for a failed call.
  std::optional<Json> call(const std::string& method, Json argument = Json()) {
    // Captured by reference in the callback, so run() has to deliver the reply before this
    // function returns. A JSON null is still a reply: optional<Json>(Json()) means the call
    // succeeded with nothing to say, while an empty optional means it failed or was not answered.
    std::optional<Json> reply;
    hub.invokeMethod(0, kRemoteTabWindowId, method, argument).then([&reply](bridge::Outcome<Json> r) {
      if (r) reply = r.value();
    });
    run();
    return reply;
  }
  // True when the call came back with an error. A call that is not answered at all gives false, so
  // this checks for an explicit failure.
  bool failed(const std::string& method, Json argument) {
    bool failedCall = false;
    hub.invokeMethod(0, kRemoteTabWindowId, method, argument).then([&failedCall](bridge::Outcome<Json> r) {
      failedCall = !r;
    });
    run();
    return failedCall;
  }
  // The method takes its argument as JSON text, not as an object, hence the dump wrapped in a
  // string: desktop("b") sends the text {"id":"b"}. The id is set last and replaces one already in
  // extra.
  static Json desktop(const std::string& id, Json extra = Json::object()) {
    extra["id"] = id;
    return Json(extra.dump());
  }
  // Peer ids in tab order, left to right, so a comparison also checks where a new tab was put.
  QStringList keys() const {
    QStringList out;
    for (const TabInfo& t : page->controller().state().tabs) out << t.key;
    return out;
  }
  // The key must belong to an open tab, as the page pointer is used without a check.
  FFI& sessionOf(const QString& key) const { return *page->pageOf(key)->session(); }

  std::map<std::string, std::string> localOptions;
  std::shared_ptr<ScriptedAuditDialogs> dialogs;
  std::shared_ptr<FFI> global;
  RemoteTabPageLog log;
  std::unique_ptr<ConnectionTabPage> page;
};

// Runs the argument reader alone, without a window, so that a wrong member type shows up as an
// error and not as a silently missing tab.
TEST(RemoteTabArgsTest, BadMembersAreErrorsAndGoodOnesRead) {
  struct ArgsCase {
    const char* name;
    const char* json;
    bool ok;
  };
  // Whole-number reals such as 2.0 are refused as well, because JSON parsing keeps them apart from
  // integers. 4294967296 is 2 to the 32nd, one more than 32 bits can hold; cut down to an int it
  // would turn into display 0, so it has to be an error.
  const ArgsCase cases[] = {
      {"id not text", R"({"id": 5})", false},
      {"malformed session", R"({"id": "a", "session_id": "nope"})", false},
      {"session not text", R"({"id": "a", "session_id": 3})", false},
      {"displays with a real", R"({"id": "a", "displays": [0, 1.5]})", false},
      {"displays not a list", R"({"id": "a", "displays": 1})", false},
      {"display as text", R"({"id": "a", "display": "1"})", false},
      {"tab window as real", R"({"id": "a", "tab_window_id": 2.0})", false},
      {"password not text", R"({"id": "a", "password": 1})", false},
      {"display too large", R"({"id": "a", "display": 4294967296})", false},
      {"all good", R"({"id": "a", "display": 1, "displays": [0, 1], "tab_window_id": 3, "password": "pw",
                       "forceRelay": true, "isSharedPassword": true, "switch_uuid": "s"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = readRemotePageArgs(Json::parse(c.json));
    EXPECT_EQ(read.ok(), c.ok);
  }
  // No id is not an error. The read succeeds with an empty optional, which means "open the window
  // without a tab".
  EXPECT_FALSE(readRemotePageArgs(Json::parse("{}")).value().has_value());
  auto upper = readRemotePageArgs(Json::parse(R"({"id": "a", "session_id": "0F8FAD5B-D9CB-469F-A165-70867728950E",
                                                  "displays": [0, 1], "password": "pw", "forceRelay": true})"));
  ASSERT_TRUE(upper.ok());
  // Two layers are opened here: the outcome, checked just above, and the optional inside it, which
  // is filled because the JSON has an id.
  const RemotePageArgs& args = *upper.value();
  EXPECT_EQ(args.sessionId->toText(), QString::fromLatin1(kUuidA));
  EXPECT_EQ(*args.displays, (std::vector<int>{0, 1}));
  EXPECT_EQ(args.password, QStringLiteral("pw"));
  EXPECT_TRUE(args.forceRelay);
  // A member left out stays empty and is not read as display 0.
  EXPECT_FALSE(args.display.has_value());
}

// The arguments have no id, a malformed session id, or a number as id. In each case the window
// still comes up, just without a tab and without the factory being called.
TEST(RemoteTabConstructionTest, WithoutIdOrWithABadSessionTheTabBarIsEmpty) {
  for (const char* params : {"{}", R"({"id": "123", "session_id": "not-a-uuid"})", R"({"id": 123})"}) {
    SCOPED_TRACE(params);
    RemoteTabWindow w;
    test_support::LogCapture logs;
    w.open(Json::parse(params));
    EXPECT_EQ(w.page->controller().length(), 0);
    EXPECT_TRUE(w.log.built.empty());
    // The count is already 1 with no tab open, so straight after construction it is not the number
    // of tabs.
    EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), 1);
    // The controller is registered as the window's tab host even when no first tab could be made.
    EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &w.page->controller());
  }
}

TEST(RemoteTabConstructionTest, TheFirstTabIsBuiltFromTheArgumentMap) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "123", "password": "pw", "displays": [0, 1], "display": 1, "tab_window_id": 4,
                         "session_id": "0f8fad5b-d9cb-469f-a165-70867728950e", "switch_uuid": "sw",
                         "forceRelay": true})"));
  ASSERT_EQ(w.keys(), QStringList{QStringLiteral("123")});
  ASSERT_EQ(w.log.built.size(), 1u);
  const RemotePageArgs& args = w.log.built[0];
  EXPECT_EQ(args.password, QStringLiteral("pw"));
  EXPECT_EQ(args.display, std::optional<int>(1));
  EXPECT_EQ(args.tabWindowId, std::optional<int>(4));
  EXPECT_EQ(args.switchUuid, std::optional<QString>(QStringLiteral("sw")));
  EXPECT_TRUE(args.forceRelay);
  EXPECT_NE(args.toolbarState, nullptr);
  EXPECT_EQ(args.tabController, &w.page->controller());
  EXPECT_EQ(w.sessionOf(QStringLiteral("123")).sessionId.toText(), QString::fromLatin1(kUuidA));
  // The fake page creates no such state, so this one was made by the tab page when it added the
  // tab.
  EXPECT_NE(ConnectionTypeState::tryFind(*w.ctx, QStringLiteral("123")), nullptr);
  EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), 1);
  // Adding does not select through the callback.
  EXPECT_EQ(w.fake->countOf("set_cur_session_id"), 0u);
}

// Covers the three outcomes of the call: a new peer gets a tab, a known peer gets its tab
// selected, and bad arguments change nothing.
TEST(RemoteTabMethodsTest, NewRemoteDesktopAddsSelectsOrRefuses) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  // A null reply is the success answer; a failed call would give an empty optional.
  EXPECT_EQ(w.call("new_remote_desktop", RemoteTabWindow::desktop("b")), std::optional<Json>(Json()));
  EXPECT_EQ(w.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(w.page->controller().selected(), 1);
  // The same peer again: no tab, its tab selected.
  w.call("new_remote_desktop", RemoteTabWindow::desktop("a"));
  EXPECT_EQ(w.keys().size(), 2);
  EXPECT_EQ(w.page->controller().selected(), 0);
  // Still two pages after three calls: the repeated peer did not reach the factory.
  EXPECT_EQ(w.log.built.size(), 2u);
  // Bad arguments add nothing and fail the call.
  for (const Json& bad : {Json("not json"), RemoteTabWindow::desktop("c", Json::parse(R"({"session_id": "x"})")),
                          RemoteTabWindow::desktop("c", Json::parse(R"({"displays": ["1"]})")),
                          RemoteTabWindow::desktop("c", Json::parse(R"({"password": 5})")), Json(7)}) {
    SCOPED_TRACE(bad.dump());
    // The loop passes text that is not JSON, a malformed session id, a display given as text, a
    // numeric password and an argument that is not text at all.
    EXPECT_TRUE(w.failed("new_remote_desktop", bad));
    EXPECT_EQ(w.keys().size(), 2);
  }
  // Two tabs, two counted, so the refused calls left the count alone too.
  EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), 2);
}

TEST(RemoteTabMethodsTest, EveryMethodAnswersAndTheCountFollowsAllButFour) {
  RemoteTabWindow w;
  w.open(Json::parse(std::string(R"({"id": "a", "session_id": ")") + kUuidA + "\"}"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b", Json{{"session_id", kUuidB}}));
  // counts tells whether the call brings the remote count in line with the open tabs. The four
  // methods that leave it alone are the two that activate a session and the two that list what is
  // open.
  struct MethodCase {
    const char* method;
    Json argument;
    Json reply;
    bool counts;
  };
  // Malformed text and unknown peers get a plain false or null reply, not an error, and an unknown
  // method name is answered with null as well.
  const MethodCase cases[] = {
      {"disable_grab_keyboard", Json(), Json(), true},
      {"active_session", Json("b"), Json(true), false},
      {"active_session", Json("zz"), Json(false), false},
      {"active_display_session", Json("{bad"), Json(false), false},
      {"active_display_session", Json(R"({"id": "zz", "display": 0})"), Json(false), false},
      {"get_remote_list", Json(), Json("a,b"), false},
      {"get_session_id_list", Json(), Json(std::string("a,") + kUuidA + ";b," + kUuidB), false},
      {"get_cached_session_data", Json("{bad"), Json(), true},
      {"set_fullscreen", Json("yes"), Json(), true},
      {"remote_window_coords", Json(), Json(), true},
      {"no_such_method", Json(), Json(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.argument.dump());
    // 99 is a marker that cannot be the real count. With "a" and "b" open, a method that updates
    // the count turns it into 2, and one that does not leaves 99 standing.
    RemoteCountState::find(*w.ctx).set(99);
    EXPECT_EQ(w.call(c.method, c.argument), std::optional<Json>(c.reply));
    EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), c.counts ? 2 : 99);
  }
  // "active_session" brought the window to the front.
  EXPECT_FALSE(w.hub.callsOf("show").empty());
  // The "yes" sent in the table did not switch full screen on, while the text "true" below does.
  EXPECT_FALSE(stateGlobal(*w.ctx).fullscreen.get());
  w.call("set_fullscreen", Json("true"));
  EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());
  // "onDestroy" removes every tab at once, each page ending its session.
  w.call("onDestroy");
  EXPECT_EQ(w.page->controller().length(), 0);
  EXPECT_EQ(w.log.lines, (std::vector<std::string>{"dispose a close", "dispose b close"}));
  // With no tabs left the list is an empty string, not null.
  EXPECT_EQ(w.call("get_remote_list"), std::optional<Json>(Json("")));
}

// The password must stay out of the log both when the argument parses and when it does not.
TEST(RemoteTabMethodsTest, TheCallLineMasksThePassword) {
  RemoteTabWindow w;
  w.open();
  // Capturing starts after open(), so the counts below cover just the two calls.
  test_support::LogCapture logs;
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b", Json{{"password", "s3cret-pw"}}));
  // The closing brace is left off, so this is not valid JSON and no password member can be picked
  // out of it. The log line then gives just the length, here "<35 bytes>".
  const std::string cut = "{\"id\": \"c\", \"password\": \"s3cret-pw\"";
  w.call("new_remote_desktop", Json(cut));
  EXPECT_EQ(logs.count_containing("s3cret-pw"), 0u);
  EXPECT_EQ(logs.count_containing("[Remote Page] call new_remote_desktop with args "), 2u);
  EXPECT_EQ(logs.count_containing("from window 0"), 2u);
  EXPECT_EQ(logs.count_containing("<" + std::to_string(cut.size()) + " bytes>"), 1u);
}

TEST(RemoteTabFrameTest, TheFirstShowRestoresTheSavedFrameUnlessAScreenIsGiven) {
  // Counts reads of this environment variable. Each attempt to restore the saved frame asks for it
  // once, so the number of reads stands for the number of restores.
  const auto restores = [](RemoteTabWindow& w) {
    std::size_t n = 0;
    for (const auto& c : w.fake->callsOf("main_get_env")) {
      if (c.dump().find("DISABLE_PALLORIN_RESTORE_WINDOW_POSITION") != std::string::npos) ++n;
    }
    return n;
  };
  {
    RemoteTabWindow w;
    w.open(Json::parse(R"({"id": "a"})")).show();
    // Nothing has been restored right after show(): the work is left to the event loop and happens
    // during the run(1) that follows.
    EXPECT_EQ(restores(w), 0u);
    w.run(1);
    EXPECT_EQ(restores(w), 1u);
    w.page->hide();
    w.page->show();
    w.run(1);
    // Hiding and showing again must not restore a second time, or the window would jump back from
    // where the user had moved it.
    EXPECT_EQ(restores(w), 1u);
  }
  {
    RemoteTabWindow w;
    // The rectangle in the arguments has to match a screen that exists, so the fake gets one of
    // the same size.
    w.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080)};
    w.open(Json::parse(R"({"id": "a", "screen_rect": {"l": 0.0, "t": 0.0, "r": 1920.0, "b": 1080.0}})")).show();
    // Going full screen on a given screen takes several delayed steps; 400 ms lets them finish.
    w.run(400);
    EXPECT_EQ(restores(w), 0u);
    // The window is first put 30 pixels inside the screen's corner, (0 + 30, 0 + 30), so that it
    // is on the right screen when it goes full screen.
    EXPECT_TRUE(w.facility.ops.join(u' ').contains(QStringLiteral("setFrame 1 30,30")));
    EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());
  }
}

// Follows one window through three arrivals: into an empty window, into a full-screen window that
// has a tab, and with a target screen given.
TEST(RemoteTabFrameTest, NewRemoteDesktopRestoresOnlyIntoAnEmptyWindowAndLeavesFullScreenFirst) {
  const auto restores = [](RemoteTabWindow& w) {
    std::size_t n = 0;
    for (const auto& c : w.fake->callsOf("main_get_env")) {
      if (c.dump().find("DISABLE_PALLORIN_RESTORE_WINDOW_POSITION") != std::string::npos) ++n;
    }
    return n;
  };
  RemoteTabWindow w;
  w.open();
  w.call("new_remote_desktop", RemoteTabWindow::desktop("a"));
  w.run(100);
  EXPECT_EQ(restores(w), 1u);
  EXPECT_FALSE(w.hub.callsOf("show").empty());  // brought to the front
  // The shared flag and the fake window's own flag are separate, so both are set to make a window
  // that is consistently full screen.
  stateGlobal(*w.ctx).fullscreen.set(true);
  w.facility.windows[kRemoteTabWindowId].fullScreen = true;
  // Clears earlier entries so that the setFullScreen found below belongs to this call.
  w.facility.ops.clear();
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
  w.run(1);
  // Still one restore: the window already had tab "a", and another tab must not move it.
  EXPECT_EQ(restores(w), 1u);
  EXPECT_TRUE(w.facility.ops.contains(QStringLiteral("setFullScreen 1 0")));
  EXPECT_FALSE(stateGlobal(*w.ctx).fullscreen.get());
  // A screen rectangle goes full screen there.
  w.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080), test::FakeScreens::screen(1920, 0, 1280, 720)};
  w.facility.ops.clear();
  w.call("new_remote_desktop",
         RemoteTabWindow::desktop("c", Json::parse(R"({"screen_rect": {"l": 1920.0, "t": 0.0, "r": 3200.0, "b": 720.0}})")));
  w.run(400);
  // The second screen starts at x = 1920, so 30 pixels inside its corner is 1920 + 30 = 1950 and 0
  // + 30 = 30.
  EXPECT_TRUE(w.facility.ops.join(u' ').contains(QStringLiteral("setFrame 1 1950,30")));
  EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());
}

// The same call serves two purposes, told apart by its close member: with false it hands out a
// copy of the session data and the tab stays, with true the tab leaves this window.
TEST(RemoteTabHandOverTest, CachedSessionDataKeepsOrHandsOverTheTab) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
  test_support::LogCapture logs;
  auto kept = w.call("get_cached_session_data", Json(R"({"id": "a", "close": false})"));
  ASSERT_TRUE(kept && kept->is_string());
  // The reply must be text that the receiving side can parse back, so it is read with the same
  // type.
  EXPECT_TRUE(CachedPeerData::fromString(QString::fromStdString(kept->get<std::string>())).has_value());
  EXPECT_EQ(w.keys().size(), 2);
  auto moved = w.call("get_cached_session_data", Json(R"({"id": "a", "close": true})"));
  ASSERT_TRUE(moved && moved->is_string());
  EXPECT_EQ(w.keys(), QStringList{QStringLiteral("b")});
  // Input is released before the page goes, and the page is disposed with "keep", because the
  // session goes on in the window that takes it over.
  EXPECT_EQ(w.log.lines, (std::vector<std::string>{"release a", "dispose a keep"}));
  // Unknown peer: none and the line.
  EXPECT_EQ(w.call("get_cached_session_data", Json(R"({"id": "zz", "close": true})")), std::optional<Json>(Json()));
  EXPECT_EQ(logs.count_containing("Failed to get cached session data: "), 1u);
  // A user close ends the session.
  w.page->closeTabWithAudit(QStringLiteral("b")).then([](bridge::Outcome<bool>) {});
  w.run();
  // The log still holds the entries for "a", so just the last one is looked at.
  EXPECT_EQ(w.log.lines.back(), "dispose b close");
}

TEST(RemoteTabCoordsTest, CoordsReadBackAndAHiddenWindowAnswersNothing) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  EXPECT_EQ(w.call("remote_window_coords"), std::optional<Json>(Json()));  // no displays yet
  FFI& ffi = w.sessionOf(QStringLiteral("a"));
  Display d;
  d.x = 0;
  d.y = 0;
  d.width = 1280;
  d.height = 720;
  ffi.ffiModel->pi.displays.set({d});
  // An index into the displays list set above; together they give the remote rectangle.
  ffi.ffiModel->pi.currentDisplay = 0;
  auto reply = w.call("remote_window_coords");
  ASSERT_TRUE(reply && reply->is_string());
  auto coords = RemoteWindowCoords::fromText(reply->get<std::string>());
  ASSERT_TRUE(coords.ok()) << reply->dump();
  // The window part comes from the facility's frame and the remote part from the display's
  // position and size.
  EXPECT_EQ(coords.value().windowRect, QRectF(100, 100, 800, 600));
  EXPECT_EQ(coords.value().remoteRect, QRectF(0, 0, 1280, 720));
  // This is how the fake shows a hidden window: its frame cannot be read. The reply is then null
  // and the reason goes to the log.
  w.facility.windows[kRemoteTabWindowId].frameReadable = false;
  test_support::LogCapture logs;
  EXPECT_EQ(w.call("remote_window_coords"), std::optional<Json>(Json()));
  EXPECT_EQ(logs.count_containing("Failed to get frame of window 1, it may be hidden"), 1u);
}

class RemoteTabCloseButtonTest : public ::testing::Test {
 protected:
  // Presses the window's close button and waits for the answer: true lets the window close, false
  // keeps it. An empty result covers a call that was not answered, one that failed and one that
  // answered without a value.
  std::optional<bool> press(RemoteTabWindow& w) {
    std::optional<bool> answer;
    bool done = false;
    w.page->handleWindowCloseButton().then([&](bridge::Outcome<std::optional<bool>> r) {
      done = true;
      if (r) answer = r.value();
    });
    w.run();
    if (!done) return std::nullopt;
    return answer;
  }
  // Opens p0 through the constructor arguments and p1 to p(n-1) through calls, in that order.
  // There is always at least p0, even for n below 1.
  void openTabs(RemoteTabWindow& w, int n) {
    w.open(Json::parse(R"({"id": "p0"})"));
    for (int i = 1; i < n; ++i) w.call("new_remote_desktop", RemoteTabWindow::desktop("p" + std::to_string(i)));
  }
};

// A single tab goes through the audit question, and both presses ask it anew.
TEST_F(RemoteTabCloseButtonTest, OneTabAsksTheAuditAndACancelKeepsTheWindow) {
  RemoteTabWindow w;
  openTabs(w, 1);
  w.dialogs->cancel = true;
  EXPECT_EQ(press(w), std::optional<bool>(false));
  EXPECT_EQ(w.keys().size(), 1);
  w.dialogs->cancel = false;
  EXPECT_EQ(press(w), std::optional<bool>(true));
  EXPECT_EQ(w.keys().size(), 0);
  EXPECT_EQ(w.dialogs->calls, (std::vector<std::string>{"audit p0", "audit p0"}));
  // All at once: no removal callback, so no self-close loop.
  w.run(300);
  // A self-closing window makes its first try at once and repeats it every 100 ms, so 300 ms would
  // have shown several.
  EXPECT_EQ(w.page->closeTries(), 0);
}

// With the option set to "N", three tabs close with neither a confirmation nor an audit question.
TEST_F(RemoteTabCloseButtonTest, SeveralTabsCloseWithoutAskingWhenTheOptionIsOff) {
  RemoteTabWindow w;
  openTabs(w, 3);
  w.localOptions["enable-confirm-closing-tabs"] = "N";
  EXPECT_EQ(press(w), std::optional<bool>(true));
  EXPECT_EQ(w.keys().size(), 0);
  EXPECT_TRUE(w.dialogs->calls.empty());
}

TEST_F(RemoteTabCloseButtonTest, SeveralTabsAskTheConfirmationWhenTheOptionIsOn) {
  // An empty value, which is what an unset option gives, counts as on just like "Y".
  for (const char* value : {"", "Y"}) {
    for (const char* button : {"OK", "Cancel"}) {
      SCOPED_TRACE(std::string(value) + " " + button);
      RemoteTabWindow w;
      // The confirmation is drawn in the root overlay host, so one has to exist before the button
      // is pressed.
      OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
      host.resize(900, 600);
      host.show();
      openTabs(w, 2);
      w.localOptions["enable-confirm-closing-tabs"] = value;
      // The outer optional tells whether the callback has run at all, the inner one is its answer.
      // press() would not do here: its locals would be gone by the time the click brings the
      // answer.
      std::optional<std::optional<bool>> answer;
      w.page->handleWindowCloseButton().then([&](bridge::Outcome<std::optional<bool>> r) {
        answer = r ? r.value() : std::nullopt;
      });
      w.run();
      ASSERT_FALSE(answer.has_value());  // waiting for the question
      QPushButton* pressed = nullptr;
      // Buttons are found by their text, which works because translation returns the key
      // unchanged.
      for (QPushButton* b : host.findChildren<QPushButton*>()) {
        if (b->text() == QString::fromLatin1(button)) pressed = b;
      }
      ASSERT_NE(pressed, nullptr);
      pressed->click();
      w.run();
      const bool ok = std::string(button) == "OK";
      EXPECT_EQ(answer, std::optional<std::optional<bool>>(ok));
      EXPECT_EQ(w.keys().size(), ok ? 0 : 2);
      // The confirmation takes the place of the audit question when there are several tabs.
      EXPECT_TRUE(w.dialogs->calls.empty());
    }
  }
}

TEST(RemoteTabLoopCloseTest, TheLastTabGoingClosesTheWindowWithBoundedTries) {
  {
    // The facility refuses: 20 tries 100 ms apart, then nothing.
    RemoteTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    // Makes the fake refuse to close this window, so the tries can be counted.
    w.facility.failClose.insert(kRemoteTabWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    w.run();
    EXPECT_EQ(w.page->closeTries(), 1);
    w.run(950);
    // One try at once and then one at each of 100, 200, up to 900 ms: 1 + 9 = 10 after 950 ms.
    EXPECT_EQ(w.page->closeTries(), 10);
    w.run(2000);
    // Another 2000 ms leave time for twenty more tries, yet the total stops at 20.
    EXPECT_EQ(w.page->closeTries(), 20);
    EXPECT_EQ(w.log.lines, (std::vector<std::string>{"dispose a close"}));
    // The peer's connection state goes with its tab, so a later tab for the same peer starts
    // afresh.
    EXPECT_EQ(ConnectionTypeState::tryFind(*w.ctx, QStringLiteral("a")), nullptr);
  }
  {
    // A tab coming back stops it.
    RemoteTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    w.facility.failClose.insert(kRemoteTabWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    w.run(250);
    w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
    w.run(1000);
    // Tries at 0, 100 and 200 ms make 3 before "b" arrives at 250 ms; the following second adds
    // none.
    EXPECT_EQ(w.page->closeTries(), 3);
  }
  {
    // A hidden window stops it.
    RemoteTabWindow w;
    w.open(Json::parse(R"({"id": "a"})"));
    w.facility.failClose.insert(kRemoteTabWindowId);
    w.page->controller().closeBy(QStringLiteral("a"));
    w.run(150);
    w.facility.windows[kRemoteTabWindowId].frameReadable = false;
    w.run(1000);
    // Tries at 0 and 100 ms, and the next one finds the frame unreadable and ends the loop.
    EXPECT_EQ(w.page->closeTries(), 2);
  }
}

TEST(RemoteTabBadgeTest, FingerprintsWrapAtTheFortiethCharacter) {
  QStringList groups;
  // Sixteen groups of four hex digits, a0b0 to a0bf, joined by 15 spaces: 16 * 4 + 15 = 79
  // characters.
  for (int i = 0; i < 16; ++i) groups << QStringLiteral("%1").arg(0xa0b0 + i, 4, 16);
  const QString fp79 = groups.join(u' ');
  ASSERT_EQ(fp79.size(), 79);
  const QString shown = fingerprintTooltipText(fp79);
  const QStringList lines = shown.split(u'\n');
  ASSERT_EQ(lines.size(), 2);
  // The break replaces the space at index 39, the fortieth character, so the first line is
  // characters 0 to 38 and the second begins at 40. Each line has 39 characters.
  EXPECT_EQ(lines[0], fp79.left(39));
  EXPECT_EQ(lines[1], fp79.mid(40));
  EXPECT_EQ(fp79.at(39), u' ');
  const QString fp40(40, u'x');
  // Exactly forty characters still fit on one line.
  EXPECT_EQ(fingerprintTooltipText(fp40), fp40);
  EXPECT_EQ(fingerprintTooltipText(QString()), QStringLiteral("N/A"));
}

TEST(RemoteTabBadgeTest, TheBadgeAppearsOnceTheConnectionIsKnown) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  // The tab exists, but its connection type is not filled in yet, so there is nothing to show.
  EXPECT_FALSE(w.page->tabBadge(QStringLiteral("a")).has_value());
  ConnectionType& type = ConnectionTypeState::find(*w.ctx, QStringLiteral("a"));
  type.setSecure(true);
  type.setDirect(false);
  type.setStreamType(QStringLiteral("Relay"));
  // The fake page does not create the fingerprint state, so the test has to do it before find().
  FingerprintState::init(*w.ctx, QStringLiteral("a"));
  FingerprintState::find(*w.ctx, QStringLiteral("a")).set(QStringLiteral("ab<b>cd"));
  auto badge = w.page->tabBadge(QStringLiteral("a"));
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->asset, QStringLiteral("assets/secure_relay.svg"));
  // The markup characters are still unescaped in the badge's own text; plainTooltip() escapes them
  // when the tooltip is displayed.
  EXPECT_TRUE(badge->tooltip.endsWith(QStringLiteral("\nFingerprint:\nab<b>cd"))) << badge->tooltip.toStdString();
  EXPECT_EQ(connectionBadgeAsset(QStringLiteral("insecure"), QString()), QStringLiteral("assets/insecure.svg"));
  // The tooltip is shown as plain text.
  EXPECT_EQ(plainTooltip(QStringLiteral("a<b>\nc")), QStringLiteral("<p style='white-space:pre'>a&lt;b&gt;\nc</p>"));
}

// Checks the rules that build a tab's menu from plain facts, without opening a window.
TEST(RemoteTabMenuTest, EntriesFollowTabsPermissionsAndPlatform) {
  using Kind = RemoteTabMenuEntry::Kind;
  struct MenuCase {
    const char* name;
    RemoteTabMenuFacts facts;
    std::vector<Kind> kinds;
  };
  // A permission missing from the map counts as granted: with an empty map the restart and insert
  // entries are still there.
  const auto facts = [](int tabs, const char* platform, bool sas, bool viewOnly, std::map<QString, bool> perms) {
    RemoteTabMenuFacts f;
    f.tabCount = tabs;
    f.platform = QString::fromLatin1(platform);
    f.sasEnabled = sas;
    f.viewOnly = viewOnly;
    f.permissions = std::move(perms);
    return f;
  };
  // Moving a tab needs a second one to stay behind. View-only mode or a refused keyboard removes
  // both insert entries. Ctrl-Alt-Del is offered for Linux, for Windows just when sas is enabled,
  // and not for Android.
  const MenuCase cases[] = {
      {"one Linux tab", facts(1, "Linux", false, false, {}),
       {Kind::hideToolbar, Kind::restart, Kind::insertLock, Kind::insertCtrlAltDel, Kind::divider,
        Kind::copyFingerprint, Kind::close}},
      {"two tabs", facts(2, "Linux", false, false, {}),
       {Kind::hideToolbar, Kind::moveTab, Kind::restart, Kind::insertLock, Kind::insertCtrlAltDel, Kind::divider,
        Kind::copyFingerprint, Kind::close}},
      {"view only", facts(1, "Linux", false, true, {}),
       {Kind::hideToolbar, Kind::restart, Kind::divider, Kind::copyFingerprint, Kind::close}},
      {"no keyboard", facts(1, "Windows", true, false, {{QStringLiteral("keyboard"), false}}),
       {Kind::hideToolbar, Kind::restart, Kind::divider, Kind::copyFingerprint, Kind::close}},
      {"Windows without sas", facts(1, "Windows", false, false, {}),
       {Kind::hideToolbar, Kind::restart, Kind::insertLock, Kind::divider, Kind::copyFingerprint, Kind::close}},
      {"Windows with sas", facts(1, "Windows", true, false, {{QStringLiteral("keyboard"), true}}),
       {Kind::hideToolbar, Kind::restart, Kind::insertLock, Kind::insertCtrlAltDel, Kind::divider,
        Kind::copyFingerprint, Kind::close}},
      {"Android, restart refused", facts(1, "Android", false, false, {{QStringLiteral("restart"), false}}),
       {Kind::hideToolbar, Kind::insertLock, Kind::divider, Kind::copyFingerprint, Kind::close}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Kind> kinds;
    for (const auto& e : remoteTabMenuEntries(c.facts)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
  RemoteTabMenuFacts hidden;
  hidden.toolbarHidden = true;
  // The first entry keeps its kind and place; its text alone changes with the toolbar's state.
  EXPECT_EQ(remoteTabMenuEntries(hidden).front().text, QStringLiteral("Show Toolbar"));
}

TEST(RemoteTabMenuTest, TheMenuRunsItsEntriesAndOpensOnlyAfterPeerInformation) {
  RemoteTabWindow w;
  OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
  host.resize(900, 600);
  host.show();
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
  w.page->show();
  w.run();
  FFI& ffi = w.sessionOf(QStringLiteral("a"));
  ffi.ffiModel->pi.platform = QStringLiteral("Linux");
  TabStripView& strip = w.page->frame().strip();
  // The middle of the first tab. "b" was added last and is the selected one, so the menu has to
  // act on the tab under the pointer.
  const QPoint onA = strip.itemRect(0).center().toPoint();
  // Counts visible menus among the top-level widgets. A closed menu that has not been deleted yet
  // is left out.
  const auto menus = [] {
    int n = 0;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == u"rightMenu" && top->isVisible()) ++n;
    }
    return n;
  };
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  EXPECT_EQ(menus(), 0);  // no peer information yet
  // The menu opens once the peer's information is marked as set; the platform alone was not enough
  // for the press above.
  ffi.ffiModel->pi.isSet.set(true);
  QTest::mousePress(&strip, Qt::LeftButton, {}, onA);
  EXPECT_EQ(menus(), 0);
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  ASSERT_EQ(menus(), 1);
  // "Hide Toolbar" toggles the tab's toolbar state and the core option.
  QWidget* menu = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == u"rightMenu" && top->isVisible()) menu = top;
  }
  ASSERT_NE(menu, nullptr);
  auto rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  // Two tabs on Linux give eight entries, but the divider is not a button, so seven rows are
  // found. The row numbers below depend on this order.
  ASSERT_EQ(rows.size(), 7);  // hide, move, restart, lock, ctrl-alt-del, copy, close
  QTest::mouseClick(rows[0], Qt::LeftButton);
  w.run();
  // Both sides have to change: the state kept for this tab and the option in the core.
  EXPECT_TRUE(w.page->toolbarStateOf(QStringLiteral("a"))->hide.get());
  EXPECT_EQ(w.fake->countOf("session_toggle_option"), 1u);
  EXPECT_EQ(menus(), 0);
  // "Insert Lock" on a fresh menu.
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == u"rightMenu" && top->isVisible()) menu = top;
  }
  // The earlier rows belonged to the menu that closed, so they are looked up again in the new one.
  rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  ASSERT_EQ(rows.size(), 7);
  EXPECT_EQ(rows[0]->findChild<QLabel*>()->text(), QStringLiteral("Show Toolbar"));
  QTest::mouseClick(rows[3], Qt::LeftButton);
  w.run();
  EXPECT_EQ(w.fake->countOf("session_lock_screen"), 1u);
  EXPECT_EQ(menus(), 0);
  // "Move tab to new window" asks the main window.
  QTest::mousePress(&strip, Qt::RightButton, {}, onA);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == u"rightMenu" && top->isVisible()) menu = top;
  }
  rows = menu->findChildren<QWidget*>(QStringLiteral("menuEntryButton"));
  QTest::mouseClick(rows[1], Qt::LeftButton);
  w.run();
  const auto moves = w.hub.callsOf("move_tab_to_new_window");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].to, 0);
  // The argument joins this window's id, the peer, its session id and the window type with commas.
  // The session id lets the new window take over the running session.
  EXPECT_EQ(moves[0].argument, Json("1,a," + ffi.sessionId.toText().toStdString() + ",RemoteDesktop"));
  EXPECT_EQ(menus(), 0);
}

// Adding a tab leaves the current session alone; jumping to one sets it, clears that peer's unread
// count and renames the window.
TEST(RemoteTabSelectionTest, SelectingATabFocusesItsSessionAndClearsUnread) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
  EXPECT_EQ(w.fake->countOf("set_cur_session_id"), 0u);
  UnreadChatCountState::init(*w.ctx, QStringLiteral("a"));
  UnreadChatCountState::find(*w.ctx, QStringLiteral("a")).set(3);
  w.page->controller().jumpTo(0);
  w.run();
  const auto calls = w.fake->callsOf("set_cur_session_id");
  ASSERT_EQ(calls.size(), 1u);
  // The call must carry the session of "a", not that of "b", which was selected before.
  EXPECT_NE(calls[0].dump().find(w.sessionOf(QStringLiteral("a")).sessionId.toText().toStdString()), std::string::npos);
  EXPECT_EQ(UnreadChatCountState::find(*w.ctx, QStringLiteral("a")).get(), 0);
  EXPECT_TRUE(w.facility.windows[kRemoteTabWindowId].title.startsWith(QStringLiteral("a - ")))
      << w.facility.windows[kRemoteTabWindowId].title.toStdString();
}

TEST(RemoteTabHintTest, TheHintFollowsTheSelectedPeersRelativeMouseMode) {
  RemoteTabWindow w;
  w.open(Json::parse(R"({"id": "a"})"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("b"));
  w.page->show();
  // The same hint widget serves all tabs, so one pointer is enough for the whole test.
  QWidget* hint = w.page->relativeMouseHint();
  EXPECT_FALSE(hint->isVisible());
  stateGlobal(*w.ctx).relativeMouseModes.set(QStringLiteral("a"), true);
  EXPECT_FALSE(hint->isVisible());  // "b" is selected
  w.page->controller().jumpTo(0);
  EXPECT_TRUE(hint->isVisible());
  stateGlobal(*w.ctx).relativeMouseModes.set(QStringLiteral("a"), false);
  EXPECT_FALSE(hint->isVisible());
  stateGlobal(*w.ctx).relativeMouseModes.set(QStringLiteral("a"), true);
  w.page->controller().closeBy(QStringLiteral("a"));
  // Closing the tab removes the peer's entry altogether, although it was still switched on.
  EXPECT_FALSE(stateGlobal(*w.ctx).relativeMouseModes.contains(QStringLiteral("a")));
  EXPECT_FALSE(hint->isVisible());
}

// The widget's picture holds more than a couple of colours. The pictures
// kept in the screenshot folder are taken on the X server
// (remote_window_xvfb_test.cpp).
void remoteTabShot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage();
  QSet<QRgb> colours;
  // Every second pixel in both directions is enough to tell a drawn widget from a blank one, and
  // it reads a quarter of the image.
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 2) << name.toStdString();
}

TEST(RemoteTabShotTest, TwoTabsWithBadgesAnUnreadCountAndTheOpenMenu) {
  RemoteTabWindow w;
  OverlayHost host(*w.ctx, OverlayHost::Role::root, QString());
  host.resize(900, 600);
  host.show();
  // The remote page makes the peer's states before its tab is added.
  UnreadChatCountState::init(*w.ctx, QStringLiteral("123456789"));
  w.open(Json::parse(R"({"id": "123456789"})"));
  w.call("new_remote_desktop", RemoteTabWindow::desktop("987654321"));
  // The two peers differ in both flags, so the picture holds two different badges.
  const struct {
    const char* id;
    bool secure;
    bool direct;
  } peers[] = {{"123456789", true, true}, {"987654321", false, false}};
  for (const auto& p : peers) {
    ConnectionType& type = ConnectionTypeState::find(*w.ctx, QString::fromLatin1(p.id));
    type.setSecure(p.secure);
    type.setDirect(p.direct);
    type.setStreamType(QStringLiteral("TCP"));
  }
  UnreadChatCountState::find(*w.ctx, QStringLiteral("123456789")).set(2);
  // The second peer was added last and is selected, so its hint is part of the picture as well.
  stateGlobal(*w.ctx).relativeMouseModes.set(QStringLiteral("987654321"), true);
  w.page->show();
  w.run();
  QApplication::processEvents();
  TabStripView& strip = w.page->frame().strip();
  // Badged tabs are wider: icon, picture, label, count and close.
  EXPECT_GT(strip.itemRect(0).width(), strip.itemRect(1).width());
  EXPECT_FALSE(strip.extrasPictureRect(0).isEmpty());
  remoteTabShot(*w.page, QStringLiteral("remote_tabs_badges"));

  FFI& ffi = w.sessionOf(QStringLiteral("987654321"));
  ffi.ffiModel->pi.platform = QStringLiteral("Linux");
  ffi.ffiModel->pi.isSet.set(true);
  QWidget* menu = w.page->frame().showTabMenu(QStringLiteral("987654321"), strip.mapToGlobal(QPoint(200, 20)));
  ASSERT_NE(menu, nullptr);
  QApplication::processEvents();
  remoteTabShot(*menu, QStringLiteral("remote_tab_menu"));
  menu->close();
}

// Two windows live side by side in one process, each with its own context, and a state written
// through one must not show in the other.
TEST(RemoteWindowStateTest, EntriesAreOfTheWindow) {
  RemoteTabWindow a;
  RemoteTabWindow b;
  closeSessionOnDispose(*a.ctx).set(QStringLiteral("p"), false);
  EXPECT_FALSE(closeSessionOnDispose(*a.ctx).closes(QStringLiteral("p")));
  // A peer without an entry closes its session by default, so window "b" is unaffected by what "a"
  // stored.
  EXPECT_TRUE(closeSessionOnDispose(*b.ctx).closes(QStringLiteral("p")));
  const QDateTime first = togglePrivacyModeTime(*a.ctx);
  a.clock->advance(5000);
  EXPECT_EQ(togglePrivacyModeTime(*a.ctx), first);
  // The first read sets the time to one hour before the clock, and later reads return the same
  // value. The clock has moved on by 5000 ms since, so both 5000 and 3600 * 1000 are taken off.
  EXPECT_EQ(first.toMSecsSinceEpoch(), a.clock->wallMs() - 5000 - 3600 * 1000);
  waylandKeyboardPromptSuppressed(*a.ctx).insert(QStringLiteral("p"));
  clearWaylandKeyboardPromptSuppressedForConnection(*a.ctx, QStringLiteral("p"));
  EXPECT_TRUE(waylandKeyboardPromptSuppressed(*a.ctx).empty());
}

}  // namespace
}  // namespace ui
