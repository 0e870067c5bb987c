/*
 * Starts whole app instances on a fake core, a recording host window and a virtual clock, and
 * checks what reaches each of them. Launch arguments go to startInstance, which builds the
 * window's context and opener through the factories in StartOptions. Handlers set before the start
 * supply the core's answers; later input comes as global events, host method calls, links or
 * appearance changes. The fakes keep calls and window operations in order, so tests can compare
 * positions and whole lists. Much of the work is queued: tests call test::drain() before reading
 * results and advance the clock for timed work. Two derived fixtures add real widgets and then the
 * host's services.
 */
#include "ui/app/startup.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "fake_host.hpp"
#include "ui/windows/recording_opener.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/common_functions.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/stubs/pages.hpp"
#include "ui/windows/port_forward_tab_page.hpp"
#include "ui/windows/terminal_tab_page.hpp"
#include "ui/windows/view_camera_tab_page.hpp"
#include "ui/views/port_forward_page.hpp"
#include "ui/windows/desktop_tab_page.hpp"
#include "ui/windows/window_helpers.hpp"
#include "ui/app/root_views.hpp"
#include "ui/app/window_services.hpp"
#include "ui/views/file_transfer_dialogs.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/session_message_widgets.hpp"
#include "ui/windows/fake_app_services.hpp"
#include "ui/windows/home_page.hpp"
#include "ui/windows/file_manager_tab_page.hpp"
#include "ui/windows/refresh_wrapper.hpp"
#include "ui/models/peer_id.hpp"
#include "ui/windows/multi_window_manager.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using Json = nlohmann::ordered_json;

// The fixture shared by the start-up tests. Member order matters: opener is built from fake, so
// fake comes first, and instance comes last, so it is destroyed first, while the host and the
// fakes it was started on still exist.
struct Started {
  test::FakeHostWindow host;
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<test::FakeSystemAppearance> appearance = std::make_shared<test::FakeSystemAppearance>();
  std::shared_ptr<test::RecordingOpener> opener = std::make_shared<test::RecordingOpener>(fake.get());
  // Answers main_get_local_option. A test that needs a stored preference fills it before the
  // start; a key that was not set reads as an empty text.
  std::map<std::string, std::string> local;
  // Counts whenReady calls, which start() wires up. The view fixtures start without that callback,
  // so there it stays 0.
  int ready = 0;
  std::unique_ptr<AppInstance> instance;

  Started() {
    fake->setHandler("main_get_app_name_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    // The handler reads the member map through this at each call, so later changes to the map are
    // seen. It also ties the fixture to its address: a Started must not be moved once built.
    fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    fake->setHandler("main_uri_prefix_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("tessaly://"); });
  }

  // A context over the fake core, the recording host and the virtual clock.
  StartOptions fakeCoreOptions() {
    StartOptions options;
    // A plan may carry no desktop type; the context then counts as main, which is what the
    // installer test checks. The same virtual clock fills both leading service slots, so one
    // advance() moves whatever either of them times.
    options.makeContext = [this](const LaunchPlan& plan) {
      return std::make_unique<WindowContext>(
          bridge::WindowContext::Options{
              plan.desktopType.value_or(bridge::DesktopType::main), plan.windowId, {}, host.channel, fake},
          WindowContext::Services{clock, clock, nullptr, nullptr, appearance, nullptr});
    };
    // Hands out the fixture's own opener, so a test can read from s.opener what the instance
    // opened.
    options.makeOpener = [this](WindowContext&) { return opener; };
    return options;
  }
  // whenReady has to be set before the options are moved into startInstance. The result may be
  // null, as for bad session arguments, so tests assert on instance before using it. The drain
  // runs the queued part of the start, which goes as far as it can without a held answer or a
  // timer.
  void start(const QStringList& args) {
    StartOptions options = fakeCoreOptions();
    options.whenReady = [this] { ++ready; };
    instance = startInstance(host, args, std::move(options));
    test::drain();
  }
  // Compares the whole recorded text. An operation with values, such as "size 700x490", is found
  // only with those values.
  bool has(const std::string& op) const {
    return std::find(host.wm.ops.begin(), host.wm.ops.end(), op) != host.wm.ops.end();
  }
  // Gives the place of the first call of that name, or the number of calls when there was none. A
  // test that one call came before another therefore also needs a check that the later index is
  // below callNames().size(); otherwise a call that never happened would pass as "later".
  std::size_t indexOf(const std::string& op) const {
    const auto names = fake->callNames();
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), op) - names.begin());
  }
  // Plays the core's side: pushes one JSON text into the global event stream, then lets the
  // instance act on it.
  void event(const char* text) {
    fake->pushStream<QString>("start_global_event_stream", QString::fromUtf8(text));
    test::drain();
  }
};

TEST(StartupTest, MainWindowSequenceWithoutArguments) {
  // Stands before the start so that the start's own log lines are captured.
  test_support::LogCapture log;
  Started s;
  // Says "Y" for this one option and gives an empty text for the others, which is why
  // readyOptions->alwaysOnTop is true further down.
  s.fake->setHandler("main_get_buildin_option", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["key"] == "main-window-always-on-top" ? "Y" : "");
  });
  s.start({});
  ASSERT_TRUE(s.instance);
  EXPECT_EQ(s.ready, 1);

  const auto messages = log.messages();
  const auto init = std::find(messages.begin(), messages.end(), "_globalFFI init");
  // Both ends must be found before the loop below, which starts at init + 1 and would otherwise
  // run past the end of the messages.
  ASSERT_NE(init, messages.end());
  // Between the two lines only the session object's own lists register.
  const auto end = std::find(init, messages.end(), "_globalFFI init end");
  ASSERT_NE(end, messages.end());
  // rfind with position 0 can match only at the start of the text, so this is a starts-with test.
  for (auto it = init + 1; it != end; ++it) EXPECT_EQ(it->rfind("registerEventHandler ", 0), 0u) << *it;
  EXPECT_EQ(log.count_containing("launch args: []"), 1u);

  // The core is bound as "main"; the status is awaited before the service.
  ASSERT_EQ(s.fake->countOf("start_global_event_stream"), 1u);
  EXPECT_EQ(s.fake->callsOf("start_global_event_stream")[0]["appType"], "main");
  EXPECT_LT(s.indexOf("main_check_connect_status"), s.indexOf("main_start_service"));
  // Proves that the service was started at all: for a missing call indexOf gives the size of the
  // list, and the order check above would still pass.
  EXPECT_LT(s.indexOf("main_start_service"), s.fake->callNames().size());
  // The caches load, then the user is read again (no token: the models pull).
  EXPECT_EQ(s.instance->globalFFI().abModel.calls,
            (std::vector<std::string>{"loadCache", "pullAb(listAndCurrent)"}));
  EXPECT_EQ(s.instance->globalFFI().groupModel.calls, (std::vector<std::string>{"loadCache", "pull"}));

  // The main window does not listen to the others' theme and language.
  s.event(R"({"name":"theme","dark":"dark"})");
  EXPECT_NE(themeMode(s.instance->context()).get(), ThemeMode::dark);

  // The update URL is asked a second later.
  EXPECT_EQ(s.fake->countOf("main_get_software_update_url"), 0u);
  // The virtual clock stood still until here, so the request at exactly 1,000 ms comes from the
  // timer and not from the start itself.
  s.clock->advance(1000);
  test::drain();
  EXPECT_EQ(s.fake->countOf("main_get_software_update_url"), 1u);
  s.event(R"({"name":"check_software_update_finish","url":"https://example.org/u"})");
  EXPECT_EQ(stateGlobal(s.instance->context()).updateUrl.get(), QStringLiteral("https://example.org/u"));
  // A URL that is not a text is ignored and the earlier value stays, instead of being cleared.
  s.event(R"({"name":"check_software_update_finish","url":5})");
  EXPECT_EQ(stateGlobal(s.instance->context()).updateUrl.get(), QStringLiteral("https://example.org/u"));

  // The options are optional until the window is prepared, and the next lines read through them.
  // Size and centre are unset here, unlike for the installer, which asks for both.
  ASSERT_TRUE(s.host.wm.readyOptions);
  EXPECT_FALSE(s.host.wm.readyOptions->transparentBackground);
  EXPECT_FALSE(s.host.wm.readyOptions->size);
  EXPECT_FALSE(s.host.wm.readyOptions->center);
  EXPECT_EQ(s.host.wm.readyOptions->alwaysOnTop, true);
  EXPECT_TRUE(s.host.wm.visible);
  EXPECT_TRUE(s.host.wm.focused);
  // The window manager knows the main window as 0, while stateGlobal keeps -1 for it, as checked
  // below. Code that compares window numbers has to know which of the two it holds.
  EXPECT_EQ(pallorinWinManager(s.instance->context()).activeWindows(), std::vector<int>{0});
  EXPECT_EQ(s.host.wm.opacityValue, 1);
  EXPECT_EQ(s.host.wm.titleText, QStringLiteral("Tessaly"));
  EXPECT_TRUE(s.host.wm.resizable);
  EXPECT_TRUE(s.host.wm.preventClose);
  EXPECT_FALSE(s.host.wm.movable);
  EXPECT_TRUE(s.opener->opened.empty());
  EXPECT_EQ(stateGlobal(s.instance->context()).windowId, -1);
  // Pages find the window's opener in its registry.
  EXPECT_EQ(sessionOpener(s.instance->context()), s.opener.get());
}

TEST(StartupTest, MainWindowWaitsForTheConnectionStatus) {
  Started s;
  // A held call is recorded but gets no answer until release(). The start can then be observed in
  // the middle: the status was asked once, while no service was started, no window prepared and
  // whenReady not called.
  s.fake->hold("main_check_connect_status");
  s.start({});
  EXPECT_EQ(s.fake->countOf("main_check_connect_status"), 1u);
  EXPECT_EQ(s.fake->countOf("main_start_service"), 0u);
  EXPECT_FALSE(s.host.wm.readyOptions);
  EXPECT_EQ(s.ready, 0);
  // The answer alone resumes the start; neither a second request nor a clock step is needed.
  s.fake->release("main_check_connect_status");
  test::drain();
  EXPECT_EQ(s.fake->countOf("main_start_service"), 1u);
  EXPECT_EQ(s.ready, 1);
}

TEST(StartupTest, MainWindowAnswersTheSessionWindows) {
  test_support::LogCapture log;
  Started s;
  s.start({});
  // The main window registers its method handler under 0. The check comes first because operator[]
  // on the next line would quietly create an empty handler.
  ASSERT_TRUE(s.host.hubFake.handlers.count(0));
  auto& handler = s.host.hubFake.handlers[0];
  // Folds the possible outcomes into one JSON value for short checks: a null is an answer without
  // content, "error" a failed outcome, and "no reply" a call still open after the drain. The
  // captured locals are enough because the drain runs before the lambda returns.
  auto call = [&](const char* method, const Json& arg) {
    std::optional<Json> reply;
    handler(method, arg, 1).then([&](bridge::Outcome<Json> r) { reply = r ? r.value() : Json("error"); });
    test::drain();
    return reply.value_or(Json("no reply"));
  };
  EXPECT_TRUE(call("connect", Json{{"id", "55"},
                                   {"isFileTransfer", false},
                                   {"isViewCamera", false},
                                   {"isTerminal", false},
                                   {"isTcpTunneling", false},
                                   {"isRDP", false},
                                   {"password", "secret"},
                                   {"isSharedPassword", true}})
                  .is_null());
  ASSERT_EQ(s.opener->opened.size(), 1u);
  // The request becomes the argument of a session window: with no kind flag set the type is 1, and
  // forceRelay, absent from the request, comes out as false. The optional isSharedPassword is
  // passed on because it was given.
  EXPECT_EQ(s.opener->opened[0].argument,
            R"({"type":1,"id":"55","password":"secret","forceRelay":false,"isSharedPassword":true})");
  EXPECT_EQ(log.count_containing("[Main] call connect with args "), 1u);
  // The opener did receive the password, so it went through the handler; the call is logged with
  // its arguments, but the secret is not among them.
  EXPECT_EQ(log.count_containing("secret"), 0u);

  call("show", Json{{"id", 3}});
  EXPECT_EQ(pallorinWinManager(s.instance->context()).activeWindows(), (std::vector<int>{0, 3}));
  // Hiding moves window 3 from the active to the inactive list rather than forgetting it.
  call("hide", Json{{"id", 3}});
  EXPECT_EQ(pallorinWinManager(s.instance->context()).inactiveWindows(), (std::vector<int>{3}));

  const Json screens = call("get_screen_list", "");
  // The screen list travels as a text that holds JSON, not as a JSON array, so it is read as a
  // string before it is searched.
  ASSERT_TRUE(screens.is_string());
  EXPECT_NE(screens.get<std::string>().find("\"visibleFrame\""), std::string::npos);
  EXPECT_EQ(call("bump_mouse", Json{{"dx", 1}, {"dy", 2}}), Json(false));
  // Unlike connect, bump_mouse leaves no line in the log.
  EXPECT_EQ(log.count_containing("[Main] call bump_mouse"), 0u);
  EXPECT_TRUE(call("remote_window_coords", "x").is_null());
  // An unknown method gets a null answer, not an error, so a caller cannot tell it from a method
  // that succeeded without a result.
  EXPECT_TRUE(call("no_such_method", "").is_null());
}

// Each method checks its argument first: a missing required member, or one
// of another kind, answers an error and changes nothing.
TEST(StartupTest, MainWindowRefusesMalformedArgumentsWithoutEffect) {
  Started s;
  s.start({});
  auto& handler = s.host.hubFake.handlers[0];
  // Returns the raw outcome instead of folding it, since two things are checked apart: that an
  // answer came at all (the optional is set) and that it is a failure (the outcome is false).
  auto call = [&](const std::string& method, const Json& arg) {
    std::optional<bridge::Outcome<Json>> reply;
    handler(method, arg, 1).then([&](bridge::Outcome<Json> r) { reply = std::move(r); });
    test::drain();
    return reply;
  };
  // The members that connect cannot do without. Password, isSharedPassword, forceRelay and
  // connToken are not among them, as the end of the test shows.
  const Json connect{{"id", "55"},          {"isFileTransfer", false}, {"isViewCamera", false},
                     {"isTerminal", false}, {"isTcpTunneling", false}, {"isRDP", false}};
  struct Case {
    std::string method;
    Json full;
  };
  const Case cases[] = {{"connect", connect},
                        {"show", Json{{"id", 3}}},
                        {"hide", Json{{"id", 3}}},
                        {"bump_mouse", Json{{"dx", 1}, {"dy", 2}}}};
  // Spoils one member at a time and leaves the rest valid, so a refusal can only come from that
  // member. Each is tried missing and with another kind: connect has six members and so gets 12
  // calls, show and hide 2 each, bump_mouse 4. A plain text instead of a map follows for each
  // method.
  for (const Case& c : cases) {
    for (const auto& member : c.full.items()) {
      for (const bool absent : {true, false}) {
        Json arg = c.full;
        if (absent) {
          arg.erase(member.key());
        } else {
          // Another kind: a text for booleans and integers, a number for texts.
          arg[member.key()] = member.value().is_string() ? Json(5) : Json("5");
        }
        SCOPED_TRACE(c.method + " " + member.key() + (absent ? " missing" : " of another kind"));
        const auto reply = call(c.method, arg);
        ASSERT_TRUE(reply);
        EXPECT_FALSE(*reply);
      }
    }
    SCOPED_TRACE(c.method + " not a map");
    const auto reply = call(c.method, Json("x"));
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply);
  }
  // These two get a map, but one holding nothing except an unrelated member, and must refuse it
  // too.
  for (const char* method : {"move_tab_to_new_window", "open_monitor_session"}) {
    const auto reply = call(method, Json{{"a", 1}});
    ASSERT_TRUE(reply);
    EXPECT_FALSE(*reply) << method;
  }
  // Checked after all the refused calls together: one that had taken effect before failing would
  // have left an opened session or a changed window list here. Window 3 appears in neither list,
  // although show and hide both named it.
  EXPECT_TRUE(s.opener->opened.empty());
  EXPECT_EQ(pallorinWinManager(s.instance->context()).activeWindows(), std::vector<int>{0});
  EXPECT_TRUE(pallorinWinManager(s.instance->context()).inactiveWindows().empty());

  // A session window sends its optional members as null: they count as absent.
  Json fromSession = connect;
  fromSession["password"] = nullptr;
  fromSession["isSharedPassword"] = nullptr;
  fromSession["forceRelay"] = nullptr;
  fromSession["connToken"] = nullptr;
  const auto reply = call("connect", fromSession);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(*reply);
  ASSERT_EQ(s.opener->opened.size(), 1u);
  EXPECT_EQ(s.opener->opened[0].kind, "remote");
}

TEST(StartupTest, TheTerminalAdminSetterArmsTheMainWindow) {
  // The core counts the peer's terminal sessions: one more once the new
  // terminal window took its session.
  for (const bool armed : {true, false}) {
    // Tells the two passes apart. Both put "Y" into the same variable, but only the setter also
    // arranges for it to be taken back, so the pass by hand shows that the reset is not something
    // newTerminal does for any value it finds.
    SCOPED_TRACE(armed ? "set by the setter" : "set by hand");
    Started s;
    int sessions = 0;
    s.fake->setHandler("peer_get_sessions_count",
                       [&sessions](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(sessions); });
    s.start({});
    WindowContext& ctx = s.instance->context();
    if (armed) {
      setEnvTerminalAdmin(ctx);
    } else {
      static_cast<void>(ctx.bridge().mainSetEnv(QStringLiteral("IS_TERMINAL_ADMIN"), QStringLiteral("Y")));
    }
    pallorinWinManager(ctx).newTerminal(QStringLiteral("5"), {}).then([](bridge::Outcome<void>) {});
    test::drain();
    ASSERT_EQ(s.host.multi.created.size(), 1u);
    // Raised only after the window was created, so the count is 0 while the terminal is being
    // opened and 1 when the clock moves on. Raising it earlier would hide the increase that the
    // reset waits for.
    sessions = 1;
    s.clock->advance(100);
    test::drain();
    const auto sets = s.fake->callsOf("main_set_env");
    ASSERT_FALSE(sets.empty());
    // Armed: reset to "" once the session is taken; otherwise left set.
    EXPECT_EQ(sets.back()["value"], armed ? "" : "Y");
  }
}

TEST(StartupTest, CustomClientAndIncomingOnlyBuilds) {
  Started s;
  s.fake->push("is_custom_client", FakeJson(true));
  s.fake->setHandler("is_incoming_only",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  s.start({});
  // Five seconds is well past the one second after which an ordinary main window asks for the
  // update URL, so a count of 0 means never asked, not still waiting.
  s.clock->advance(5000);
  test::drain();
  EXPECT_EQ(s.fake->countOf("main_get_software_update_url"), 0u);
  EXPECT_FALSE(s.host.wm.resizable);
  // Always on top only when the built-in option says "Y".
  EXPECT_EQ(s.host.wm.readyOptions->alwaysOnTop, false);
}

// However a link spells a secret's query name, the value the session gets
// never reaches the "launch args: " or "initialLink: " line.
TEST(StartupTest, LaunchLinkSecretsStayOutOfTheLogWhateverTheNameSpelling) {
  struct SpeltLinkCase {
    const char* link;
    const char* member;  // what the window argument carries
  };
  // A %XX escape is one byte in hex: %77 is "w", %70 "p", %50 "P" and %5F the underscore. The
  // names therefore decode to password, PASSWORD or switch_uuid, and a mask that looked for the
  // plain name in the raw link would miss them.
  const SpeltLinkCase cases[] = {
      {"tessaly://connect/123456789?pass%77ord=S3cretC", R"("password":"S3cretC")"},
      {"tessaly://connect/123456789?%70assword=S3cretC", R"("password":"S3cretC")"},
      {"tessaly://connect/123456789?%50ASSWORD=S3cretC", R"("password":"S3cretC")"},
      {"tessaly://connect/123456789?switch%5Fuuid=S3cretC", R"("switch_uuid":"S3cretC")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    Started s;
    // The same link is given twice, as the host's initial link and as a launch argument, because
    // each source has its own log line.
    s.host.linksFake.initial = QString::fromUtf8(c.link);
    test_support::LogCapture log;
    s.start({QString::fromUtf8(c.link)});
    ASSERT_EQ(s.opener->opened.size(), 1u);
    EXPECT_NE(s.opener->opened[0].argument.find(c.member), std::string::npos) << s.opener->opened[0].argument;
    // These two counts show that both lines were written with the link in them. Without them the
    // check for the secret would also pass on an empty log.
    EXPECT_EQ(log.count_containing("launch args: [tessaly://connect/123456789?"), 1u);
    EXPECT_EQ(log.count_containing("initialLink: tessaly://connect/123456789?"), 1u);
    EXPECT_EQ(log.count_containing("S3cretC"), 0u);
  }
}

TEST(StartupTest, LaunchCommandKeepsTheMainWindowHidden) {
  Started s;
  // A launch command replaces the main window: the session opens, the main window is not shown,
  // and the manager lists no active window, not even 0.
  s.start({"--connect", "123456789", "--relay"});
  EXPECT_FALSE(s.host.wm.visible);
  EXPECT_TRUE(pallorinWinManager(s.instance->context()).activeWindows().empty());
  ASSERT_EQ(s.opener->opened.size(), 1u);
  // password is null because no option gave one; forceRelay is true because of --relay.
  EXPECT_EQ(s.opener->opened[0].argument, R"({"type":1,"id":"123456789","password":null,"forceRelay":true})");

  // A launch link is run once, by initUniLinks.
  Started link;
  link.host.linksFake.initial = QStringLiteral("tessaly://connect/42?password=pw");
  test_support::LogCapture log;
  link.start({"tessaly://connect/42?password=pw"});
  // One session, although the link arrives both in the arguments and from the host: only one of
  // the two is acted on.
  ASSERT_EQ(link.opener->opened.size(), 1u);
  // A link that does not mention relay leaves forceRelay null. That differs from false, which the
  // main window's connect method and the home page's button put there.
  EXPECT_EQ(link.opener->opened[0].argument, R"({"type":1,"id":"42","password":"pw","forceRelay":null})");
  EXPECT_EQ(log.count_containing("pw"), 0u);
  // The log keeps the link but masks the value, so the member can be seen without its content.
  EXPECT_EQ(log.count_containing("initialLink: tessaly://connect/42?password=***"), 1u);
  EXPECT_FALSE(link.host.wm.visible);

  // A launch link that only asks for the front leaves the main window shown
  // (no session window opens in its place).
  Started front;
  front.host.linksFake.initial = QStringLiteral("tessaly://");
  front.start({"tessaly://"});
  // An empty command is not a launch command. If it were treated like one, the main window would
  // stay hidden and nothing at all would be on screen.
  EXPECT_TRUE(front.host.wm.visible);
  EXPECT_TRUE(front.opener->opened.empty());
  EXPECT_EQ(front.opener->onTop, 1);

  // Later links reach the running main window.
  ASSERT_TRUE(link.host.linksFake.handler);
  // Calls the handler that the instance registered with the host, as happens when a link arrives
  // while the app runs. The main window is still hidden here, and the link is run all the same.
  link.host.linksFake.handler(QStringLiteral("tessaly://file-transfer/77"));
  test::drain();
  ASSERT_EQ(link.opener->opened.size(), 2u);
  EXPECT_EQ(link.opener->opened[1].kind, "file");
}

TEST(StartupTest, ConnectionManagerStartsHiddenAndShowsLater) {
  Started s;
  // The start reads hide_cm from the core. The text "true" makes it build the window without
  // showing it; other names get an empty text.
  s.fake->setHandler("cm_get_config", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["name"] == "hide_cm" ? "true" : "");
  });
  s.start({"--cm"});
  ASSERT_TRUE(s.instance);
  EXPECT_TRUE(s.instance->cmStartDone());
  // While hidden the window is 300 wide; it gets its working size of 700 by 490 when it is shown.
  // It is kept out of sight by three things together: no opacity, minimised and not visible, and
  // showing has to undo each of them.
  EXPECT_EQ(s.host.wm.sizeValue, QSizeF(300, 490));
  EXPECT_EQ(s.host.wm.opacityValue, 0);
  EXPECT_TRUE(s.host.wm.minimized);
  EXPECT_FALSE(s.host.wm.visible);
  EXPECT_FALSE(s.host.wm.resizable);
  EXPECT_EQ(s.fake->countOf("main_hide_dock"), 1u);
  EXPECT_TRUE(s.instance->globalFFI().serverModel->hideCm);

  // Drops the operations of the start, so that "topRight" below can only come from the later show.
  s.host.wm.ops.clear();
  bool done = false;
  s.instance->showCmWindow().then([&](bridge::Outcome<void>) { done = true; });
  test::drain();
  ASSERT_TRUE(done);
  EXPECT_EQ(s.host.wm.sizeValue, QSizeF(700, 490));
  EXPECT_TRUE(s.has("topRight"));
  EXPECT_TRUE(s.host.wm.visible);
  EXPECT_FALSE(s.host.wm.minimized);
  EXPECT_EQ(s.host.wm.opacityValue, 1);

  // The connection manager hands links to the core.
  ASSERT_TRUE(s.host.linksFake.handler);
  s.host.linksFake.handler(QStringLiteral("tessaly://connect/1"));
  test::drain();
  // The link goes to the core once and the opener stays empty. The connection manager opens no
  // session itself, unlike the main window, which runs the link.
  EXPECT_EQ(s.fake->countOf("send_url_scheme"), 1u);
  EXPECT_TRUE(s.opener->opened.empty());
}

TEST(StartupTest, ConnectionManagerShownAtStart) {
  test_support::LogCapture log;
  Started s;
  // No handler answers cm_get_config here, so hide_cm is not "true" and the window is shown during
  // the start.
  s.start({"--cm"});
  EXPECT_EQ(log.count_containing("--cm started"), 1u);
  EXPECT_EQ(s.fake->callsOf("start_global_event_stream")[0]["appType"], "cm");
  EXPECT_EQ(s.host.wm.sizeValue, QSizeF(700, 490));
  EXPECT_TRUE(s.has("topRight"));
  EXPECT_TRUE(s.host.wm.visible);
  EXPECT_EQ(s.host.wm.readyOptions->alwaysOnTop, true);
  // A close request waits for the page's answer.
  EXPECT_TRUE(s.host.wm.preventClose);
  // A later show of a shown, opaque window does nothing.
  s.host.wm.ops.clear();
  s.instance->showCmWindow().then([](bridge::Outcome<void>) {});
  test::drain();
  // An empty list shows that the call returned before touching the window: not even a repeated
  // focus or resize is sent.
  EXPECT_TRUE(s.host.wm.ops.empty());
}

TEST(StartupTest, ConnectionManagerEventsReachTheGlobalEventTable) {
  Started s;
  s.start({"--cm"});
  // The client travels as JSON text inside the JSON event, so its quotes are escaped. The raw
  // string keeps those backslashes, and the event has to be parsed twice: once as a whole and once
  // for the client member.
  s.event(R"({"name":"add_connection","client":"{\"id\":5,\"authorized\":false,\"is_file_transfer\":false,\"is_view_camera\":false,\"port_forward\":\"\",\"name\":\"A\",\"peer_id\":\"1\",\"keyboard\":true,\"clipboard\":true,\"audio\":true,\"file\":true,\"restart\":true,\"recording\":true,\"block_input\":true,\"disconnected\":false,\"from_switch\":false,\"in_voice_call\":false,\"incoming_voice_call\":false}"})");
  const auto& clients = s.instance->globalFFI().serverModel->clients;
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]->id, 5);
}

TEST(StartupTest, LaterShowAndHideOfTheConnectionManager) {
  Started s;
  s.start({"--cm"});
  ASSERT_TRUE(s.host.wm.visible);
  // Clears the record first, so each list below holds the operations of one call. The show helper
  // does the same.
  auto hide = [&] {
    s.host.wm.ops.clear();
    s.instance->hideCmWindow().then([](bridge::Outcome<void>) {});
    test::drain();
  };
  auto show = [&] {
    s.host.wm.ops.clear();
    s.instance->showCmWindow().then([](bridge::Outcome<void>) {});
    test::drain();
  };
  // A base count, since the start may already have made this call; the check below is then for one
  // more rather than for a total.
  const std::size_t docks = s.fake->countOf("main_hide_dock");
  hide();
  // The whole list is compared, so the order is fixed as well: first transparent, then minimised,
  // then hidden. The opacity is also what a second hide goes by, which then does nothing.
  EXPECT_EQ(s.host.wm.ops, (std::vector<std::string>{"opacity 0", "minimize", "hide"}));
  EXPECT_EQ(s.fake->countOf("main_hide_dock"), docks + 1);
  hide();  // already transparent
  EXPECT_TRUE(s.host.wm.ops.empty());

  // A minimised window is brought back at the top-right corner, then on top.
  test_support::LogCapture log;
  show();
  ASSERT_GE(s.host.wm.ops.size(), 4u);
  // Only the first four steps are pinned; those that bring the window to the front follow them.
  // The size check before it keeps begin() + 4 inside the list.
  EXPECT_EQ(std::vector<std::string>(s.host.wm.ops.begin(), s.host.wm.ops.begin() + 4),
            (std::vector<std::string>{"opacity 1", "focus", "size 700x490", "topRight"}));
  EXPECT_EQ(log.count_containing("Bring window 'null' on top"), 1u);
  EXPECT_TRUE(s.host.wm.visible);
}

TEST(StartupTest, ConnectionManagerIgnoresShowAndHideBeforeItsStart) {
  Started s;
  StartOptions options;
  options.makeContext = [&s](const LaunchPlan& plan) {
    return std::make_unique<WindowContext>(
        bridge::WindowContext::Options{
            plan.desktopType.value_or(bridge::DesktopType::main), plan.windowId, {}, s.host.channel, s.fake},
        WindowContext::Services{s.clock, s.clock, nullptr, nullptr, s.appearance, nullptr});
  };
  // Calls startInstance directly, because start() would drain and finish the start. Here the
  // instance exists while its queued work has not run, which is the only moment at which an early
  // hide can be tried.
  s.instance = startInstance(s.host, {"--cm"}, std::move(options));
  ASSERT_TRUE(s.instance);
  ASSERT_FALSE(s.instance->cmStartDone());
  // Issued before the drain, so the hide and the rest of the start run in the same pass. The start
  // must still end with a shown, opaque window.
  s.instance->hideCmWindow().then([](bridge::Outcome<void>) {});
  test::drain();
  EXPECT_TRUE(s.instance->cmStartDone());
  // The start showed it; the early hide did nothing.
  EXPECT_TRUE(s.host.wm.visible);
  EXPECT_FALSE(s.has("minimize"));
  EXPECT_EQ(s.host.wm.opacityValue, 1);
}

TEST(StartupTest, InstallerIsCentredAndFollowsTheme) {
  Started s;
  // --install is recognised behind another argument, so the word need not come first.
  s.start({"x", "--install"});
  ASSERT_TRUE(s.instance);
  EXPECT_EQ(s.host.wm.readyOptions->size, QSizeF(800, 600));
  EXPECT_TRUE(s.host.wm.readyOptions->center);
  EXPECT_TRUE(s.host.wm.visible);
  EXPECT_TRUE(s.has("center"));
  EXPECT_EQ(s.instance->context().desktopType(), bridge::DesktopType::main);
  // The installer follows theme events although its desktop type is main, whereas the main window
  // ignores them. The decision cannot rest on the desktop type alone.
  s.event(R"({"name":"theme","dark":"dark"})");
  EXPECT_EQ(themeMode(s.instance->context()).get(), ThemeMode::dark);
  // Its bridge is "main", but it is not the main window: an appearance
  // change tells no one.
  s.fake->clearCalls();
  // The calls of the start were just cleared, so the count below is for this change only.
  s.appearance->change(Appearance::light);
  test::drain();
  EXPECT_EQ(s.fake->countOf("main_change_theme"), 0u);
}

TEST(StartupTest, SessionWindowThemeEvents) {
  Started s;
  // A session window is started with three arguments: the marker, the window number, and a JSON
  // text whose type selects the kind. Type 1 becomes a remote window, and the number 2 shows up in
  // each window operation below.
  s.start({"multi_window", "2", R"({"type":1,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  EXPECT_EQ(s.instance->plan().desktopType, bridge::DesktopType::remote);
  EXPECT_EQ(s.host.multi.ops, (std::vector<std::string>{"preventClose 2", "notMovable 2", "show 2"}));
  struct Case {
    const char* event;
    ThemeMode mode;
  };
  // The rows run in order on one window, and the last depends on the one before: an unknown value
  // sets the system mode, and an event without the member leaves it there. Moved behind the
  // "light" row, it would have to expect light.
  const Case cases[] = {
      {R"({"name":"theme","dark":"dark"})", ThemeMode::dark},
      {R"({"name":"theme","dark":"light"})", ThemeMode::light},
      {R"({"name":"theme","dark":"x"})", ThemeMode::system},
      {R"({"name":"theme"})", ThemeMode::system},  // absent: unchanged
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    s.event(c.event);
    EXPECT_EQ(themeMode(s.instance->context()).get(), c.mode);
  }
  // The window took on each mode without reporting back. A report for a received event would send
  // the theme round in a circle.
  EXPECT_EQ(s.fake->countOf("main_change_theme"), 0u);
}

TEST(StartupTest, NothingStartsForBadSessionArguments) {
  // The first list has an empty argument text, the second a window number that is not a number.
  // Either is enough to refuse the start.
  for (const QStringList& args :
       {QStringList{"multi_window", "3", ""}, QStringList{"multi_window", "x", R"({"type":1})"}}) {
    Started s;
    s.start(args);
    EXPECT_FALSE(s.instance);
    // The refusal comes early: not one call has reached the core.
    EXPECT_TRUE(s.fake->calls().empty());
  }
}

TEST(StartupTest, SystemAppearanceChangeFollowsThePreference) {
  Started main;
  main.start({});
  main.appearance->change(Appearance::dark);
  test::drain();
  EXPECT_EQ(themeMode(main.instance->context()).get(), ThemeMode::dark);
  // The main window passes the change on once, so that others can follow; a session window adopts
  // it below without passing it on. If each window reported it, one change would be announced as
  // many times as there are windows.
  ASSERT_EQ(main.fake->countOf("main_change_theme"), 1u);
  EXPECT_EQ(main.fake->callsOf("main_change_theme")[0]["dark"], "dark");

  Started session;
  session.start({"multi_window", "1", R"({"type":2})"});
  session.appearance->change(Appearance::dark);
  test::drain();
  EXPECT_EQ(themeMode(session.instance->context()).get(), ThemeMode::dark);
  EXPECT_EQ(session.fake->countOf("main_change_theme"), 0u);

  // With a fixed preference the appearance is not followed.
  Started fixed;
  // Stands for a stored preference, which the instance reads through main_get_local_option. It is
  // set before the start, so the instance never runs without it.
  fixed.local["theme"] = "light";
  fixed.start({});
  fixed.appearance->change(Appearance::dark);
  test::drain();
  EXPECT_EQ(fixed.fake->countOf("main_change_theme"), 0u);
}

TEST(StartupTest, LinksHandedOverThroughTheCore) {
  test_support::LogCapture log;
  Started s;
  s.start({});
  // A link of a second start, with the white space it came with.
  s.event(R"({"name":"on_url_scheme_received","url":" tessaly://connect/5?relay\n"})");
  // The blank in front and the line break behind are removed before the link is read; otherwise it
  // would not begin with its scheme.
  ASSERT_EQ(s.opener->opened.size(), 1u);
  EXPECT_EQ(s.opener->opened[0].argument, R"({"type":1,"id":"5","password":null,"forceRelay":true})");
  EXPECT_EQ(log.count_containing("Bring window 'null' on top"), 0u);

  // What is no command brings the main window to the front.
  struct Case {
    const char* event;
  };
  // Four ways to be no command: a peer ID that is too short, another scheme, a value that is not a
  // text, and no value at all. They share one outcome, the window coming to the front, so a bad
  // message is neither lost nor run.
  const Case cases[] = {
      {R"({"name":"on_url_scheme_received","url":"tessaly://12"})"},
      {R"({"name":"on_url_scheme_received","url":"other://connect/5"})"},
      {R"({"name":"on_url_scheme_received","url":5})"},
      {R"({"name":"on_url_scheme_received"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // Cleared for each row, since the front line is counted once per event and the counts would
    // add up otherwise.
    log.clear();
    s.event(c.event);
    EXPECT_EQ(log.count_containing("Bring window 'null' on top"), 1u);
    // Still the one session that the valid link opened before the loop.
    EXPECT_EQ(s.opener->opened.size(), 1u);
  }

  // A link with no command to run only brings the main window to the front.
  s.event(R"({"name":"on_url_scheme_received","url":"tessaly://"})");
  EXPECT_EQ(s.opener->onTop, 1);

  // "close" closes the session windows, then the main window.
  s.host.wm.ops.clear();
  s.event(R"({"name":"on_url_scheme_received","url":"close"})");
  EXPECT_EQ(log.count_containing("closing all instances"), 1u);
  EXPECT_TRUE(s.has("close"));
}

TEST(StartupTest, SessionWindowsOfEachKind) {
  struct Case {
    const char* name;
    const char* argument;
    bool inputSource;  // the remote and camera views init the input source
    bool restored;     // the frame is restored
    bool peerFrame;    // from the peer's own stored frame first
  };
  // A screen rectangle changes the remote window only: it takes the given place, so neither the
  // stored frame nor the peer's own is looked up. The terminal row has the same rectangle and
  // restores its frame all the same. Remote and camera windows ask for a frame per peer, the other
  // kinds do not.
  const Case cases[] = {
      {"remote", R"({"type":1,"id":"123","display":1})", true, true, true},
      {"remote at a screen rectangle",
       R"({"type":1,"id":"123","screen_rect":{"l":0.0,"t":0.0,"r":1.0,"b":1.0}})", true, false, false},
      {"camera", R"({"type":3,"id":"9"})", true, true, true},
      {"file transfer", R"({"type":2,"id":"9"})", false, true, false},
      {"port forward", R"({"type":4,"id":"9"})", false, true, false},
      {"terminal", R"({"type":5,"id":"9","screen_rect":{"l":0.0,"t":0.0,"r":1.0,"b":1.0}})", false, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Started s;
    s.start({"multi_window", "3", c.argument});
    ASSERT_TRUE(s.instance);
    EXPECT_EQ(s.instance->plan().params["windowId"], 3);
    // A session window stores its own number here, where the main window has -1.
    EXPECT_EQ(stateGlobal(s.instance->context()).windowId, 3);
    EXPECT_EQ(s.fake->countOf("main_init_input_source"), c.inputSource ? 1u : 0u);
    if (c.inputSource) {
      EXPECT_LT(s.indexOf("main_init_input_source"), s.indexOf("main_get_input_source"));
      // Rules out that main_get_input_source was never called, in which case the order check above
      // would pass by itself.
      EXPECT_LT(s.indexOf("main_get_input_source"), s.fake->callNames().size());
    }
    // Restoring leaves no window operation to look at, so it is seen through the core calls it
    // makes: main_get_env once for a restored frame, and main_get_peer_ui_option_sync once when
    // the peer's own frame is consulted.
    EXPECT_EQ(s.fake->countOf("main_get_env"), c.restored ? 1u : 0u);
    EXPECT_EQ(s.fake->countOf("main_get_peer_ui_option_sync"), c.peerFrame ? 1u : 0u);
    // The remote and camera views load the panel positions, chat first.
    std::vector<std::string> panelKeys;
    for (const auto& a : s.fake->callsOf("get_local_ui_option")) {
      const auto k = a["k"].get<std::string>();
      // Other interface options are read through the same call, so only keys that start with this
      // prefix are collected, in the order they were asked for.
      if (k.rfind("draggablePosition", 0) == 0) panelKeys.push_back(k);
    }
    const std::vector<std::string> wantKeys = {"draggablePositionChat", "draggablePositionMobile",
                                               "draggablePositionIOS"};
    EXPECT_EQ(panelKeys, c.inputSource ? wantKeys : std::vector<std::string>());
    // Prevent-close and no native dragging first; shown last.
    EXPECT_EQ(s.host.multi.ops, (std::vector<std::string>{"preventClose 3", "notMovable 3", "show 3"}));
    EXPECT_EQ(s.ready, 1);
  }
}

TEST(StartupTest, FullScreenAndTheAdminPromptReachTheHostWindow) {
  {
    SCOPED_TRACE("a session window's full screen goes through the facility");
    Started s;
    s.start({"multi_window", "3", R"({"type":1,"id":"123"})"});
    ASSERT_TRUE(s.instance);
    s.host.multi.ops.clear();
    stateGlobal(s.instance->context()).setFullscreen(true);
    stateGlobal(s.instance->context()).setFullscreen(false);
    // The operations carry window number 3 and come from the multi-window facility. There is no
    // drain before this check: both calls take effect at once.
    EXPECT_EQ(s.host.multi.ops, (std::vector<std::string>{"fullScreen 3", "leaveFullScreen 3"}));
  }
  {
    SCOPED_TRACE("the window comes back after the administrator prompt");
    Started s;
    s.fake->setHandler("main_check_super_user_permission",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    s.start({});
    ASSERT_TRUE(s.instance);
    s.host.wm.ops.clear();
    // An optional, so that a request which was never answered is not mistaken for a refused
    // permission.
    std::optional<bool> granted;
    callMainCheckSuperUserPermission(s.instance->context()).then([&](bridge::Outcome<bool> r) {
      granted = r && r.value();
    });
    test::drain();
    EXPECT_EQ(granted, true);
    // The record was cleared before the request, so the single "show" belongs to the return from
    // the prompt.
    EXPECT_EQ(s.host.wm.ops, std::vector<std::string>{"show"});
  }
}

// Start-up with the placeholder pages in a real frame (offscreen).
struct WithViews : Started {
  // Like start(), but with placeholder pages built into the host's frame, so widgets can be found
  // and used. It sets no whenReady callback.
  void startWithViews(const QStringList& args) {
    StartOptions options = fakeCoreOptions();
    options.views = placeholderRootViews();
    instance = startInstance(host, args, std::move(options));
    test::drain();
  }
  // Both Shift keys arrive as Qt::Key_Shift; the native scan code is what tells them apart, 50 for
  // the left and 62 for the right in these tests. sendEvent delivers before it returns, so the
  // effect can be checked without a drain.
  void key(QWidget* to, QEvent::Type type, quint32 scanCode) {
    QKeyEvent event(type, Qt::Key_Shift, Qt::NoModifier, scanCode, 0, 0);
    QCoreApplication::sendEvent(to, &event);
  }
};

TEST(StartupTest, TerminalWindowShowsItsTabPageAndAnswersItsMethods) {
  WithViews s;
  s.startWithViews({"multi_window", "4", R"({"type":5,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  ASSERT_TRUE(s.host.hubFake.handlers.count(4));
  TerminalTabPage* page = nullptr;
  // Goes through all widgets of the frame by type, without relying on an object name.
  for (QWidget* w : s.host.frame().findChildren<QWidget*>()) {
    if (auto* p = dynamic_cast<TerminalTabPage*>(w)) page = p;
  }
  ASSERT_NE(page, nullptr);
  // The peer named in the launch argument is already the first tab, so the counts below start from
  // one.
  EXPECT_EQ(page->controller().length(), 1);
  auto call = [&](const char* method, const Json& arg) {
    std::optional<Json> reply;
    s.host.hubFake.handlers[4](method, arg, 0).then(
        [&](bridge::Outcome<Json> r) { reply = r ? r.value() : Json("error"); });
    test::drain();
    return reply.value_or(Json("no reply"));
  };
  // The same peer again still adds a tab: a terminal window may hold several terminals of one
  // peer.
  EXPECT_TRUE(call("new_terminal", R"({"id":"123"})").is_null());
  EXPECT_EQ(page->controller().length(), 2);
  // Text that cannot be parsed is dropped with a null answer and the tab count stays at 2. The
  // reply alone does not show that nothing was added, hence the second check.
  EXPECT_TRUE(call("new_terminal", "not json").is_null());
  EXPECT_EQ(page->controller().length(), 2);
  EXPECT_EQ(call("active_session", "123"), Json(true));
  EXPECT_EQ(call("active_session", "456"), Json(false));
}

TEST(StartupTest, SessionWindowAnswersTheManager) {
  // A camera-view window: its tab page answers the manager's methods.
  WithViews s;
  s.startWithViews({"multi_window", "3", R"({"type":3,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  // The handler is registered under the window's own number, the second launch argument. The check
  // guards the operator[] in the helper below, which would create an empty entry.
  ASSERT_TRUE(s.host.hubFake.handlers.count(3));
  auto* page = s.host.frame().findChild<ViewCameraTabPage*>(QStringLiteral("viewCameraTabPage"));
  ASSERT_NE(page, nullptr);
  auto call = [&](const char* method, const Json& arg) {
    std::optional<Json> reply;
    s.host.hubFake.handlers[3](method, arg, 0).then([&](bridge::Outcome<Json> r) {
      reply = r ? r.value() : Json("error");
    });
    test::drain();
    return reply.value_or(Json("no reply"));
  };
  s.host.multi.ops.clear();
  s.host.hubFake.calls.clear();

  // A new peer becomes a tab (the window comes to the front after the
  // frame step's zero delays, which the tab page's own tests run).
  EXPECT_TRUE(call("new_view_camera", R"({"id":"456"})").is_null());
  EXPECT_EQ(page->controller().length(), 2);
  // A missing peer is answered with an error here, so the manager can tell it from an opened tab.
  EXPECT_EQ(call("new_view_camera", R"({"type":3})"), Json("error"));  // no peer: nothing added
  EXPECT_EQ(page->controller().length(), 2);

  EXPECT_EQ(call("active_session", "456"), Json(true));
  EXPECT_EQ(call("active_session", "789"), Json(false));
  // A plain peer ID is not the form this method reads: it answers null and closes nothing. The
  // JSON form with id and close further down returns the data.
  EXPECT_TRUE(call("get_cached_session_data", "456").is_null());
  EXPECT_TRUE(call("remote_window_coords", "").is_null());

  // Saving frames asks for the peers of the tabs; restoring one turns full
  // screen on or off through the facility.
  EXPECT_EQ(call("get_remote_list", nullptr), Json("123,456"));
  // A tab moving out hands over its session's cached data and closes
  // without ending the session.
  const Json cached = call("get_cached_session_data", R"({"id":"456","close":true})");
  ASSERT_TRUE(cached.is_string());
  // The reply has to parse back into cached peer data, since a window that takes over the tab gets
  // nothing but this text.
  EXPECT_TRUE(CachedPeerData::fromString(QString::fromStdString(cached.get<std::string>())));
  EXPECT_EQ(page->pageOf(QStringLiteral("456")), nullptr);
  s.host.multi.ops.clear();
  EXPECT_TRUE(call("set_fullscreen", "true").is_null());
  EXPECT_TRUE(stateGlobal(s.instance->context()).fullscreen.get());
  // Only "true" turns full screen on. "yes" counts as off, so a wrong text leaves full screen
  // instead of failing.
  EXPECT_TRUE(call("set_fullscreen", "yes").is_null());
  EXPECT_FALSE(stateGlobal(s.instance->context()).fullscreen.get());
  EXPECT_EQ(s.host.multi.ops, (std::vector<std::string>{"fullScreen 3", "leaveFullScreen 3"}));

  EXPECT_TRUE(call("onDestroy", "").is_null());
  // Destroying the window empties its tabs, whatever is still open at that time; here peer 123 is
  // left.
  EXPECT_EQ(page->controller().length(), 0);

  // A file-transfer window keeps no frame per peer: no list.
  WithViews files;
  files.startWithViews({"multi_window", "4", R"({"type":2,"id":"123"})"});
  ASSERT_TRUE(files.host.hubFake.handlers.count(4));
  std::optional<Json> list;
  files.host.hubFake.handlers[4]("get_remote_list", nullptr, 0).then([&](bridge::Outcome<Json> r) {
    list = r ? r.value() : Json("error");
  });
  test::drain();
  // Compared with an optional that holds a null: the call must have been answered, and with null.
  // An empty optional, meaning no reply, would not be equal.
  EXPECT_EQ(list, std::optional<Json>(Json()));
}

TEST(StartupTest, ARemoteDesktopWindowsTabPageAnswersItsMethods) {
  WithViews s;
  s.startWithViews({"multi_window", "3", R"({"type":1,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  ASSERT_NE(s.host.frame().findChild<QWidget*>(QStringLiteral("connectionTabPage")), nullptr);
  ASSERT_TRUE(s.host.hubFake.handlers.count(3));
  auto call = [&](const char* method, const Json& arg) {
    std::optional<Json> reply;
    s.host.hubFake.handlers[3](method, arg, 0).then([&](bridge::Outcome<Json> r) {
      reply = r ? r.value() : Json("error");
    });
    test::drain();
    return reply.value_or(Json("no reply"));
  };
  EXPECT_TRUE(call("new_remote_desktop", R"({"id":"456"})").is_null());
  EXPECT_EQ(call("get_remote_list", nullptr), Json("123,456"));
  EXPECT_EQ(call("active_session", "456"), Json(true));
  // An invalid session_id refuses the whole request. The list read on the next line shows that
  // peer 7 was not added before the failure.
  EXPECT_EQ(call("new_remote_desktop", R"({"id":"7","session_id":"bad"})"), Json("error"));
  EXPECT_EQ(call("get_remote_list", nullptr), Json("123,456"));
}

// A new language rebuilds a remote-desktop window without losing a tab or
// closing a session: the page with its tabs stays.
TEST(StartupTest, ALanguageChangeKeepsEveryTabOfARemoteDesktopWindow) {
  WithViews s;
  s.startWithViews({"multi_window", "3", R"({"type":1,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  // Kept for the comparison after the event: the test is for the same object, since a new page
  // with the same name would have lost its tabs.
  auto* page = s.host.frame().findChild<QWidget*>(QStringLiteral("connectionTabPage"));
  ASSERT_NE(page, nullptr);
  auto call = [&](const char* method, const Json& arg) {
    std::optional<Json> reply;
    s.host.hubFake.handlers[3](method, arg, 0).then(
        [&](bridge::Outcome<Json> r) { reply = r ? r.value() : Json("error"); });
    test::drain();
    return reply.value_or(Json("no reply"));
  };
  EXPECT_TRUE(call("new_remote_desktop", R"({"id":"456"})").is_null());
  s.event(R"({"name":"language"})");
  test::drain();
  EXPECT_EQ(s.host.frame().findChild<QWidget*>(QStringLiteral("connectionTabPage")), page);
  EXPECT_EQ(call("get_remote_list", nullptr), Json("123,456"));
  // Equal tab lists alone could come from sessions that were closed and opened again; this count
  // excludes that.
  EXPECT_EQ(s.fake->countOf("session_close"), 0u);
}

TEST(StartupTest, APortForwardWindowsTabPageAnswersItsMethods) {
  WithViews s;
  s.startWithViews({"multi_window", "5", R"({"type":4,"id":"123","isRDP":true})"});
  ASSERT_TRUE(s.instance);
  auto* page = s.host.frame().findChild<PortForwardTabPage*>(QStringLiteral("portForwardTabPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(s.host.hubFake.handlers.count(5));
  ASSERT_NE(page->pageOf(QStringLiteral("123")), nullptr);
  // isRDP comes from the launch argument and belongs to the tab, not to the window: the second tab
  // is added below without the member and is not RDP.
  EXPECT_TRUE(page->pageOf(QStringLiteral("123"))->isRDP());
  std::optional<Json> reply;
  s.host.hubFake.handlers[5]("new_port_forward", R"({"id":"456","password":"pw"})", 0)
      .then([&](bridge::Outcome<Json> r) { reply = r ? r.value() : Json("error"); });
  test::drain();
  // The request was answered, and with null; an error would have been turned into the text
  // "error".
  EXPECT_EQ(reply, std::optional<Json>(Json()));
  EXPECT_EQ(page->controller().length(), 2);
  EXPECT_FALSE(page->pageOf(QStringLiteral("456"))->isRDP());
}

TEST(StartupTest, AFileTransferWindowsTabPageAnswersItsMethods) {
  WithViews s;
  s.startWithViews({"multi_window", "4", R"({"type":2,"id":"123"})"});
  ASSERT_TRUE(s.instance);
  auto* page = s.host.frame().findChild<FileManagerTabPage*>(QStringLiteral("fileManagerTabPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(s.host.hubFake.handlers.count(4));
  std::optional<Json> reply;
  s.host.hubFake.handlers[4]("new_file_transfer", R"({"id":"456","password":"pw"})", 0)
      .then([&](bridge::Outcome<Json> r) { reply = r ? r.value() : Json("error"); });
  test::drain();
  // Expects a null reply. The new tab is then looked up by its peer, because the count alone would
  // not show which peer it belongs to.
  EXPECT_EQ(reply, std::optional<Json>(Json()));
  EXPECT_EQ(page->controller().length(), 2);
  EXPECT_NE(page->pageOf(QStringLiteral("456")), nullptr);
}

TEST(StartupTest, LeftShiftInTheMainWindowMarksThePeerLists) {
  WithViews s;
  s.startWithViews({});
  ASSERT_TRUE(s.instance);
  auto* field = s.host.frame().findChild<QLineEdit*>(QStringLiteral("idField"));
  ASSERT_NE(field, nullptr);
  PeerTabModel& peers = s.instance->globalFFI().peerTabModel;
  peers.setMultiSelectionMode(true);  // where the key state rebuilds the lists
  int notified = 0;
  auto sub = peers.listen([&] { ++notified; });

  // Whichever widget has the key, the window's listener sees it.
  s.key(field, QEvent::KeyPress, 50);
  EXPECT_TRUE(peers.shiftDown());
  s.key(field, QEvent::KeyPress, 62);  // right Shift: ignored
  s.key(field, QEvent::KeyRelease, 62);
  EXPECT_TRUE(peers.shiftDown());
  // The release goes to the frame while the press went to the field, so the listener must not tie
  // the key to one widget. If it did, Shift would stay marked as held after the focus moved in
  // between.
  s.key(&s.host.frame(), QEvent::KeyRelease, 50);
  EXPECT_FALSE(peers.shiftDown());
  // One notice for the left press and one for its release. The two right Shift events changed
  // nothing and must not cause a rebuild of the lists.
  EXPECT_EQ(notified, 2);

  // A key of another window is not this window's.
  QWidget other;
  s.key(&other, QEvent::KeyPress, 50);
  EXPECT_FALSE(peers.shiftDown());

  // Session windows have no such listener.
  WithViews session;
  session.startWithViews({"multi_window", "1", R"({"type":1,"id":"5"})"});
  ASSERT_TRUE(session.instance);
  session.key(&session.host.frame(), QEvent::KeyPress, 50);
  EXPECT_FALSE(session.instance->globalFFI().peerTabModel.shiftDown());
}

TEST(StartupTest, RootViewsCarryTheirWindowsName) {
  struct Case {
    const char* name;
    QStringList args;
    const char* page;
    QString title;
  };
  const QString app = QStringLiteral("Tessaly");
  // Only the remote window puts text before the app name; the connection manager and the installer
  // have no title. The page names are those of the root pages, which differ for each kind of
  // window.
  const Case cases[] = {
      {"main", {}, "desktopTabPage", app},
      {"remote",
       {"multi_window", "1", R"({"type":1,"id":"5"})"},
       "connectionTabPage",
       "Remote Desktop - " + app},
      {"terminal", {"multi_window", "2", R"({"type":5,"id":"5"})"}, "terminalTabPage", app},
      {"connection manager", {"--cm"}, "desktopServerPage", QString()},
      {"installer", {"--install"}, "installPage", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithViews s;
    s.startWithViews(c.args);
    ASSERT_TRUE(s.instance);
    // Looked up as a plain QWidget by object name, so one line serves all the page types.
    auto* page = s.host.frame().findChild<QWidget*>(QString::fromLatin1(c.page));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->windowTitle(), c.title);
  }
}

TEST(StartupTest, InstallerAgreementLinkShowsThePrivacyStatement) {
  WithViews s;
  s.startWithViews({"--install"});
  ASSERT_TRUE(s.instance);
  // The dialog does not exist before the click, so the title found later was made by it and not
  // merely uncovered.
  EXPECT_EQ(s.host.frame().findChild<QLabel*>(QStringLiteral("privacyTitle")), nullptr);
  auto* link = s.host.frame().findChild<QPushButton*>(QStringLiteral("agreementLink"));
  ASSERT_NE(link, nullptr);
  link->click();
  test::drain();
  auto* title = s.host.frame().findChild<QLabel*>(QStringLiteral("privacyTitle"));
  ASSERT_NE(title, nullptr);
  // The literal holds a letter outside ASCII, so the source file has to stay in UTF-8.
  EXPECT_EQ(title->text(), QStringLiteral("Gizlilik Beyanı"));
  // isVisibleTo asks whether the title would show if the frame did, so the check does not depend
  // on the frame being on screen.
  EXPECT_TRUE(title->isVisibleTo(&s.host.frame()));
  // Each open dialog has one tag in the manager. The count goes back to none once the Close button
  // was used, which shows that the dialog was dismissed and not just hidden.
  EXPECT_EQ(s.instance->globalFFI().dialogManager().tags().size(), 1u);

  // Its Close button takes it away again.
  auto* close = s.host.frame().findChild<QPushButton*>(QStringLiteral("privacyClose"));
  ASSERT_NE(close, nullptr);
  close->click();
  test::drain();
  EXPECT_TRUE(s.instance->globalFFI().dialogManager().tags().empty());
}

TEST(StartupTest, LanguageEventsRebuildEveryWindowButMain) {
  test_support::LogCapture log;
  WithViews session;
  session.startWithViews({"multi_window", "2", R"({"type":5,"id":"5"})"});
  ASSERT_TRUE(session.instance);
  // Removes what the start has logged, so the count is for the language event alone. The same is
  // done for the other two windows.
  log.clear();
  session.event(R"({"name":"language"})");
  EXPECT_EQ(log.count_containing("=====Global State Rebuild (win-2)====="), 1u);

  WithViews installer;
  installer.startWithViews({"--install"});
  log.clear();
  installer.event(R"({"name":"language"})");
  EXPECT_EQ(log.count_containing("=====Global State Rebuild"), 1u);

  WithViews main;
  main.startWithViews({});
  log.clear();
  main.event(R"({"name":"language"})");
  // The main window gets the same event and must not rebuild, as it does not listen to language
  // events of the others.
  EXPECT_EQ(log.count_containing("=====Global State Rebuild"), 0u);
}

TEST(StartupTest, TheMainWindowsHomePageIsItsFirstTab) {
  WithViews s;
  s.fake->setHandler("main_get_my_id",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("987654321"); });
  s.startWithViews({});
  // The pages have no meta-object of their own: found by name.
  auto* tabs =
      dynamic_cast<DesktopTabPage*>(s.host.frame().findChild<QWidget*>(QStringLiteral("desktopTabPage")));
  ASSERT_NE(tabs, nullptr);
  EXPECT_NE(dynamic_cast<DesktopHomePage*>(tabs->findChild<QWidget*>(QStringLiteral("homePage"))), nullptr);
  // The ID board shows the device ID grouped in threes.
  auto* id = tabs->findChild<QLineEdit*>(QStringLiteral("deviceId"));
  ASSERT_NE(id, nullptr);
  // The core answers "987654321" without blanks, so the grouping is done by the display.
  EXPECT_EQ(id->text(), QStringLiteral("987 654 321"));
  // "stop-service" is registered before the status view reads it.
  EXPECT_NE(s.instance->context().registry().tryFind<Observable<bool>>(QStringLiteral("stop-service")),
            nullptr);
  EXPECT_TRUE(isInHomePage(s.instance->context()));
  // Opening the settings adds a tab and selects it, so the home page remains but is no longer the
  // current one.
  DesktopTabPage::onAddSetting(s.instance->context());
  EXPECT_FALSE(isInHomePage(s.instance->context()));
}

TEST(StartupTest, ConnectFromTheHomePageReleasesTheFocus) {
  WithViews s;
  // Echoes the ID back, so the connection goes to the peer that was typed.
  s.fake->setHandler("main_handle_relay_id", [](const FakeJson& a) -> bridge::FakeAnswer { return a["id"]; });
  s.startWithViews({});
  auto* field = s.host.frame().findChild<QLineEdit*>(QStringLiteral("idField"));
  auto* button = s.host.frame().findChild<QPushButton*>(QStringLiteral("connectButton"));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(button, nullptr);
  // The field's text is held by a controller in the window's registry, and setting it there is the
  // same as typing.
  auto* id = s.instance->context().registry().tryFind<IDTextEditingController>(QString());
  ASSERT_NE(id, nullptr);
  id->setText(QStringLiteral("123456789"));  // as typed into the field
  field->setFocus();
  // QWidget::focusWidget() reports the child that was last given the focus even when the window is
  // not active, so this works without a real desktop. It also makes sure there is a focus to
  // release.
  ASSERT_EQ(s.host.frame().focusWidget(), field);
  button->click();
  test::drain();
  ASSERT_EQ(s.opener->opened.size(), 1u);
  // The session gets the plain digits, while the field shows them in groups of three. The blanks
  // are for display and must not reach the argument.
  EXPECT_EQ(s.opener->opened[0].argument,
            R"({"type":1,"id":"123456789","password":null,"forceRelay":false})");
  EXPECT_EQ(id->text(), QStringLiteral("123 456 789"));
  EXPECT_EQ(s.host.frame().focusWidget(), nullptr);
}

// The window's root view restyles with its own window's mode only: a
// "theme" event in a session window leaves the main window as it was, and
// under the system preference the host's appearance restyles the main one.
TEST(StartupTest, ThemeRestylesTheRootViewOfItsWindowOnly) {
  // Finds the styled widget through its helper object: the parent of "themeApplier" is the root
  // that gets the palette and the style sheet. Gives null when either is missing, so callers
  // assert before using it.
  const auto rootOf = [](WithViews& s) -> QWidget* {
    QObject* applier = s.host.frame().findChild<QObject*>(QStringLiteral("themeApplier"));
    return applier != nullptr ? qobject_cast<QWidget*>(applier->parent()) : nullptr;
  };
  const QColor lightWindow = themePalette(ThemeMode::light).color(QPalette::Window);
  const QColor darkWindow = themePalette(ThemeMode::dark).color(QPalette::Window);
  WithViews main;
  main.startWithViews({});
  WithViews session;
  session.startWithViews({"multi_window", "1", R"({"type":1,"id":"5"})"});
  // Both instances are alive at the same time, each with its own context. A mode or palette kept
  // for the whole process would show up as a change in the wrong window.
  ASSERT_TRUE(main.instance && session.instance);
  QWidget* mainRoot = rootOf(main);
  QWidget* sessionRoot = rootOf(session);
  ASSERT_NE(mainRoot, nullptr);
  ASSERT_NE(sessionRoot, nullptr);
  EXPECT_EQ(mainRoot->palette().color(QPalette::Window), lightWindow);
  EXPECT_EQ(sessionRoot->palette().color(QPalette::Window), lightWindow);

  session.event(R"({"name":"theme","dark":"dark"})");
  EXPECT_EQ(sessionRoot->palette().color(QPalette::Window), darkWindow);
  EXPECT_EQ(sessionRoot->styleSheet(), themeStyleSheet(ThemeMode::dark));
  EXPECT_EQ(tabbarTheme(session.instance->context()), TabbarTheme::dark());
  // The palette and the style sheet of the main root are checked apart, since one could leak
  // without the other.
  EXPECT_EQ(mainRoot->palette().color(QPalette::Window), lightWindow);
  EXPECT_EQ(mainRoot->styleSheet(), themeStyleSheet(ThemeMode::light));

  // The main window follows the system (no stored preference).
  main.appearance->change(Appearance::dark);
  test::drain();
  EXPECT_EQ(mainRoot->palette().color(QPalette::Window), darkWindow);
  EXPECT_EQ(themeColors(main.instance->context()), ColorThemeExtension::dark());
  main.appearance->change(Appearance::light);
  test::drain();
  EXPECT_EQ(mainRoot->palette().color(QPalette::Window), lightWindow);
  // The session window stays dark from its own event while the main window has gone to dark and
  // back.
  EXPECT_EQ(sessionRoot->palette().color(QPalette::Window), darkWindow);
}

// The theme covers the whole root, the overlay included: a dialog opened
// after a switch to dark is dark, and the next switch restyles it.
TEST(StartupTest, DialogsOnTheRootOverlayFollowTheWindowsTheme) {
  WithViews s;
  s.startWithViews({"multi_window", "1", R"({"type":1,"id":"5"})"});
  ASSERT_TRUE(s.instance);
  auto* overlay = dynamic_cast<OverlayHost*>(OverlayDirectory::of(s.instance->context()).root());
  ASSERT_NE(overlay, nullptr);
  // Searched among the direct children only, which proves that the applier hangs on the overlay
  // itself. On a widget further down, the theme would cover the page but not the dialogs, which
  // are layers beside it.
  QObject* applier = overlay->findChild<QObject*>(QStringLiteral("themeApplier"), Qt::FindDirectChildrenOnly);
  ASSERT_NE(applier, nullptr);

  s.event(R"({"name":"theme","dark":"dark"})");
  auto& mgr = s.instance->globalFFI().dialogManager();
  // Builds the dialog as a child of the parent it is given, so Qt hands the parent's palette down
  // to the box and its label. Neither sets a colour of its own, and the parent owns both. The
  // result of show is dropped, because nothing here waits for the dialog's answer.
  static_cast<void>(mgr.show<bool>([](const DialogControl<bool>& d) -> QObject* {
    auto* box = new QWidget(qobject_cast<QWidget*>(d.parent));
    box->setObjectName(QStringLiteral("themedDialog"));
    auto* text = new QLabel(QStringLiteral("text"), box);
    text->setObjectName(QStringLiteral("themedDialogText"));
    return box;
  }));
  test::drain();
  auto* box = overlay->findChild<QWidget*>(QStringLiteral("themedDialog"));
  auto* text = overlay->findChild<QLabel*>(QStringLiteral("themedDialogText"));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(box->palette().color(QPalette::Window), themePalette(ThemeMode::dark).color(QPalette::Window));
  EXPECT_EQ(text->palette().color(QPalette::WindowText),
            themePalette(ThemeMode::dark).color(QPalette::WindowText));

  s.event(R"({"name":"theme","dark":"light"})");
  // Uses the pointers from before the switch: the open dialog is restyled in place, not built
  // again.
  EXPECT_EQ(box->palette().color(QPalette::Window), themePalette(ThemeMode::light).color(QPalette::Window));
  EXPECT_EQ(text->palette().color(QPalette::WindowText),
            themePalette(ThemeMode::light).color(QPalette::WindowText));
  // Closes the dialog while the instance that manages it still exists.
  mgr.dismissAll();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// Start-up through the host's services, as app_start makes each context.
struct WithHostServices : WithViews {
  std::shared_ptr<test::FakeUrlLauncher> launcher = std::make_shared<test::FakeUrlLauncher>();
  std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
  // The host's services have to be filled in before startInstance, since makeContext reads them
  // while the instance is being built. Replacing the base fixture's factory puts the services in
  // two ways: some in the constructor of the context, the rest attached to the finished one.
  void startThroughHost(const QStringList& args) {
    host.servicesValue.urlLauncher = launcher;
    host.servicesValue.filePicker = picker;
    host.servicesValue.appearance = appearance;
    StartOptions options = fakeCoreOptions();
    options.makeContext = [this](const LaunchPlan& plan) {
      auto ctx = std::make_unique<WindowContext>(
          bridge::WindowContext::Options{
              plan.desktopType.value_or(bridge::DesktopType::main), plan.windowId, {}, host.channel, fake},
          hostWindowServices(host.services(), clock, clock));
      // Needs the finished context, because it adds to that context's registry. It runs before the
      // context is handed over, so pages built later already find the launcher and the file picker
      // there.
      attachHostServices(*ctx, host.services());
      return ctx;
    };
    options.views = placeholderRootViews();
    instance = startInstance(host, args, std::move(options));
    test::drain();
  }
};

TEST(StartupTest, EveryWindowStandsOnItsRootOverlayWithTheHostsServices) {
  // One list for each way to start: main window, connection manager, installer, and two kinds of
  // session window. What follows must hold for all of them, so a new kind of window belongs in
  // this list.
  const QStringList argsOf[] = {{},
                                {"--cm"},
                                {"--install"},
                                {"multi_window", "1", R"({"type":1,"id":"5"})"},
                                {"multi_window", "2", R"({"type":2,"id":"9"})"}};
  for (const QStringList& args : argsOf) {
    SCOPED_TRACE(args.join(u' ').toStdString());
    WithHostServices s;
    s.startThroughHost(args);
    ASSERT_TRUE(s.instance);
    WindowContext& ctx = s.instance->context();
    auto* overlay = dynamic_cast<OverlayHost*>(OverlayDirectory::of(ctx).root());
    ASSERT_NE(overlay, nullptr);
    // The overlay sits directly on the frame and the root view lies inside the overlay's content.
    // Notices and dialogs are therefore layers above the page and not part of it.
    EXPECT_EQ(overlay->parentWidget(), &s.host.frame());
    ASSERT_NE(overlay->content(), nullptr);
    EXPECT_TRUE(overlay->content()->isAncestorOf(rootView(ctx)));

    // Compares addresses: the registry must hold the very objects that the host offered, not
    // others of the same type.
    EXPECT_EQ(ctx.registry().tryFind<app::UrlLauncher>(QString()), s.launcher.get());
    EXPECT_EQ(ctx.registry().tryFind<app::FilePicker>(QString()), s.picker.get());
    EXPECT_NE(dynamic_cast<SessionMessageWidgets*>(ctx.registry().tryFind<SessionMessageViews>(QString())),
              nullptr);
    EXPECT_NE(dynamic_cast<QtFileTransferDialogs*>(ctx.registry().tryFind<FileTransferDialogs>(QString())),
              nullptr);

    // The window's notices are layers of its root overlay, gone after 3 s.
    ctx.toasts().showToast(QStringLiteral("Copied"));
    // The notice is there at once, without a drain. The count also guards the call to front() on
    // the next line.
    ASSERT_EQ(overlay->layerCount(), 1u);
    EXPECT_NE(overlay->layers().front()->findChild<QLabel*>(), nullptr);
    // The notice is removed by a timer on the virtual clock, so the test moves on exactly 3,000 ms
    // instead of waiting.
    s.clock->advance(3000);
    test::drain();
    EXPECT_EQ(overlay->layerCount(), 0u);
  }
}

TEST(StartupTest, TwoWindowsKeepTheirNoticesApart) {
  WithHostServices first;
  WithHostServices second;
  first.startThroughHost({});
  second.startThroughHost({"--cm"});
  ASSERT_TRUE(first.instance && second.instance);
  first.instance->context().toasts().showToast(QStringLiteral("one"));
  EXPECT_EQ(OverlayDirectory::of(first.instance->context()).root()->layerCount(), 1u);
  // The first window's notice must not show up here: each context has its own overlay, even when
  // two instances live in one process.
  EXPECT_EQ(OverlayDirectory::of(second.instance->context()).root()->layerCount(), 0u);
}

// Once its window has closed, the process ends after its connections: a
// request arriving meanwhile gets its tab, but the window stays closed.
TEST(StartupTest, AClosedConnectionManagerIsNotBroughtBack) {
  WithHostServices s;
  s.startThroughHost({"--cm"});
  ASSERT_TRUE(s.host.wm.visible);
  // Plays a close request from the window system. With no client connected the window disappears
  // without a question.
  s.host.wm.emit(app::WindowEvent::close);
  test::drain();
  ASSERT_FALSE(s.host.wm.visible);
  EXPECT_EQ(s.fake->countOf("cm_close_connection"), 0u);  // no client to close
  // Leaves only what happens after the close, since the start itself has used "topRight".
  s.host.wm.ops.clear();
  s.event(R"({"name":"add_connection","client":"{\"id\":5,\"authorized\":false,\"is_file_transfer\":false,\"is_view_camera\":false,\"port_forward\":\"\",\"name\":\"A\",\"peer_id\":\"1\",\"keyboard\":true,\"clipboard\":true,\"audio\":true,\"file\":true,\"restart\":true,\"recording\":true,\"block_input\":true,\"disconnected\":false,\"from_switch\":false,\"in_voice_call\":false,\"incoming_voice_call\":false}"})");
  s.event(R"({"name":"chat_server_mode","id":"5","text":"hello"})");
  // The request is still taken in and listed, so the connection is not lost. Only the window's
  // return is suppressed, for the request and for the chat message after it.
  EXPECT_EQ(s.instance->globalFFI().serverModel->clients.size(), 1u);
  EXPECT_FALSE(s.host.wm.visible);
  // Checks the record as well as the final state: a window that was shown briefly and hidden again
  // would pass the visibility check above.
  for (const char* op : {"show", "onTop", "topRight", "restore"}) EXPECT_FALSE(s.has(op)) << op;
}

}  // namespace
}  // namespace ui
