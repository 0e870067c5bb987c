// The stand-in's simulated sessions as a window sees them through the
// bridge: the scripted stream, frames through FrameHandshake, sign-in,
// take-over, reconnect and close; global events between windows; scenarios
// and refused arguments.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "standin_test_support.hpp"

namespace bridge {
namespace {

using nlohmann::json;
using test::await;
using test::settle;
using test::StandIn;
using test::waitUntil;
using namespace standin_test;

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override { standIn.reset(); }
  void TearDown() override { standIn.reset(); }

  // Registers session sid for a peer and returns the core's answer. An empty string means the
  // session was accepted, so callers compare with QString(). Most tests call this before
  // sessionStart; getters such as the platform or the codecs already answer after it, without a
  // stream.
  QString add(Window& w, const SessionId& sid, const char* peer) {
    return w.core()
        .sessionAddSync(sid, QString::fromLatin1(peer), false, false, false, false, false, QString(), false,
                        QString(), false, std::nullopt)
        .value();
  }

  const StandIn& standIn = StandIn::get();
  // GoogleTest builds a new fixture object for each test, so each test gets its own random id.
  const SessionId id = SessionId::createV4();
};

// Walks one session through its whole life. The indexes into s.items carry over from block to
// block: 0 to 4 are the connection, 5 and 6 the switch to two displays, 7 to 9 further frames, 10
// and 11 the switch back. An extra item anywhere shifts all later checks.
TEST_F(Sessions, RemoteDesktopStreamsPeerInfoCursorAndPacedFramesUntilClosed) {
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "123456789"), QString());
  Items s;
  s.listen(w.core().sessionStart(id, QStringLiteral("123456789")));
  step();
  // The peer streams its current display alone until the session asks for
  // more.
  ASSERT_EQ(s.names(), (std::vector<std::string>{"connection_ready", "peer_info", "cursor", "cursor_id",
                                                 "rgba 0"}));
  const json info = s.event(1);
  // The display list is JSON text inside a JSON event, so it has to be parsed a second time.
  const json displays = json::parse(info["displays"].get<std::string>());
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0]["width"], 1280);
  EXPECT_EQ(displays[1]["height"], 1080);
  for (const char* member : {"version", "username", "hostname", "platform", "current_display"}) {
    EXPECT_TRUE(info[member].is_string()) << member;
  }
  const auto& cursor = std::get<EventToUI::Cursor>(s.items[2].value);
  // Four bytes per pixel. This must be an ASSERT, because the next lines index into colors.
  ASSERT_EQ(cursor.width * cursor.height * 4, static_cast<int>(cursor.colors.size()));
  // The byte index is (row * width + column) * 4 + channel. For row 5 and column 7 of a 32 pixel
  // wide cursor that is (160 + 7) * 4 = 668, where red is 7 * 8 = 56 and green, one byte on, is 5
  // * 8 = 40.
  EXPECT_EQ(cursor.colors[(5 * 32 + 7) * 4 + 0], 7 * 8);  // RGBA: red follows x
  EXPECT_EQ(cursor.colors[(5 * 32 + 7) * 4 + 1], 5 * 8);  // green follows y
  EXPECT_EQ(cursor.colors[(5 * 32 + 7) * 4 + 3], 255);

  // Both displays shown: display 1 joins.
  ASSERT_TRUE(await(w.core().sessionSwitchDisplay(true, id, {0, 1})).ok());
  step();
  // There is no second "rgba 0" here: the frame of display 0 announced in the first step has not
  // been taken yet, and a display announces its next frame only after the last one was handed
  // back.
  ASSERT_EQ(s.names(5), (std::vector<std::string>{"switch_display", "rgba 1"}));
  EXPECT_EQ(s.event(5)["display"], "0");

  // Both displays' first frames, held by an awaited consumer.
  FrameHandshake frames(w.ffi(), id);
  // One promise for each display. While it is unsettled, the consumer still holds the frame and
  // the core may not reuse it.
  std::map<int32_t, Promise<void>> held;
  // The spans do not own or copy the pixels, so reading views[d] again later shows whether the
  // frame's memory was changed while it was held.
  std::map<int32_t, std::span<const uint8_t>> views;
  auto consume = [&](int32_t d, std::span<const uint8_t> view) {
    views[d] = view;
    // A new promise replaces the settled one of the round before, so the same consumer can hold
    // the display's next frame.
    held[d] = Promise<void>();
    return held[d].future();
  };
  // The results are dropped instead of awaited, because the frames are meant to stay held until
  // held[d] is settled further down.
  for (int32_t d : {0, 1}) (void)frames.handleAwaited(d, consume);
  // The last two arguments are the frame's count within its display and the display itself. Here
  // 0, 0 is the first frame of display 0; the second frame of display 1 is checked below with 1,
  // 1.
  expectPattern(views[0], 1280, 720, 0, 0);
  expectPattern(views[1], 1920, 1080, 0, 1);

  // Nothing new while both are held; display 1 handed back gets the next.
  step();
  // Still the 5 items of the connection and the 2 of the switch: a step makes no frame for a
  // display whose frame is held.
  EXPECT_EQ(s.items.size(), 7u);
  // Only display 1 is handed back, so the next step may announce display 1 alone. This shows that
  // the two displays are paced independently.
  held[1].settle({});
  step();
  ASSERT_EQ(s.names(7), (std::vector<std::string>{"rgba 1"}));
  (void)frames.handleAwaited(1, consume);
  expectPattern(views[1], 1920, 1080, 1, 1);
  expectPattern(views[0], 1280, 720, 0, 0);  // the held frame did not change
  // Both frames go back before the step, so both displays announce again, in display order.
  held[0].settle({});
  held[1].settle({});
  step();
  EXPECT_EQ(s.names(8), (std::vector<std::string>{"rgba 0", "rgba 1"}));
  EXPECT_EQ(STANDIN(standin_handshake_violations)(), 0u);

  // Back to display 1 alone: display 0's frames stop.
  for (int32_t d : {0, 1}) (void)frames.handleAwaited(d, consume);
  // The switch happens while both frames are still held. Display 0 is handed back only after it
  // was dropped, which must neither bring a new frame for it nor count as a violation.
  ASSERT_TRUE(await(w.core().sessionSwitchDisplay(true, id, {1})).ok());
  held[0].settle({});
  held[1].settle({});
  step();
  ASSERT_EQ(s.names(10), (std::vector<std::string>{"switch_display", "rgba 1"}));
  EXPECT_EQ(STANDIN(standin_handshake_violations)(), 0u);

  // A mis-sized cursor item passes through unchanged; its decoder judges it.
  const int64_t port = *standIn.port("session_start");
  // A 4 by 4 cursor needs 4 * 4 * 4 = 64 bytes of colour, but this item carries 3. The checks
  // below expect width 4 and 3 bytes, so nothing on the way pads, cuts or drops it.
  standIn.post(port, json::array({0, json::array({3, "2", 0, 0, 4, 4, {{"u8", {1, 2, 3}}}})}));
  settle();
  const auto& odd = std::get<EventToUI::Cursor>(s.items.back().value);
  EXPECT_EQ(odd.width, 4);
  EXPECT_EQ(odd.colors.size(), 3u);

  // The count is taken right before the close, so the check covers just what the close itself
  // sends.
  const std::size_t before = s.items.size();
  ASSERT_TRUE(await(w.core().sessionClose(id)).ok());
  settle();
  ASSERT_EQ(s.names(before), (std::vector<std::string>{"close"}));
  EXPECT_TRUE(s.done);
  standIn.post(port, json::array({0, json::array({0, "{}"})}));
  standIn.waitIdle();
  EXPECT_FALSE(standIn.postResults(port).back());
  // A handed-back frame the core never announced counts as a violation.
  EXPECT_FALSE(w.ffi().nextRgba(id, 0).ok());  // the session is gone
}

TEST_F(Sessions, PasswordAndTwoFactorPeersAskUntilTheRightAnswer) {
  // A scenario holds one JSON record on each line, hence the line break inside the raw string.
  // Peer 111 asks for a password only, peer 222 for a second factor only, so the two sign-in paths
  // run side by side in one window.
  loadScenario(R"({"peer": {"id": "111", "password": "pw-1"}}
{"peer": {"id": "222", "2fa": "123456"}})");
  Window w(DesktopType::remote, "remote", 1);
  const SessionId other = SessionId::createV4();
  ASSERT_EQ(add(w, id, "111"), QString());
  ASSERT_EQ(add(w, other, "222"), QString());
  Items pw, tf;
  pw.listen(w.core().sessionStart(id, QStringLiteral("111")));
  tf.listen(w.core().sessionStart(other, QStringLiteral("222")));
  step();
  ASSERT_EQ(pw.names(), (std::vector<std::string>{"msgbox"}));
  EXPECT_EQ(pw.event(0)["type"], "input-password");
  ASSERT_EQ(tf.names(), (std::vector<std::string>{"msgbox"}));
  EXPECT_EQ(tf.event(0)["type"], "input-2fa");

  (void)await(w.core().sessionLogin(id, QString(), QString(), QStringLiteral("wrong"), false));
  (void)await(w.core().sessionSend2Fa(other, QStringLiteral("000000"), false));
  // Both wrong answers get a new question, but of different kinds: the password dialog changes its
  // type to "re-input-password", while the second factor is asked with the same "input-2fa" again.
  step();
  ASSERT_EQ(pw.names(1), (std::vector<std::string>{"msgbox"}));
  EXPECT_EQ(pw.event(1)["type"], "re-input-password");
  ASSERT_EQ(tf.names(1), (std::vector<std::string>{"msgbox"}));
  EXPECT_EQ(tf.event(1)["type"], "input-2fa");

  (void)await(w.core().sessionLogin(id, QString(), QString(), QStringLiteral("pw-1"), true));
  (void)await(w.core().sessionSend2Fa(other, QStringLiteral("123456"), true));
  step();
  for (Items* s : {&pw, &tf}) {
    // Items 0 and 1 were the two questions. After the right answer the session connects, and only
    // the first two events of that are checked; the ASSERT on the size guards the two indexes.
    const auto names = s->names(2);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "connection_ready");
    EXPECT_EQ(names[1], "peer_info");
  }
}

// Every sign-in question in the order the peer asks it; each answer's
// events come at once, without a step; only frames wait for one.
TEST_F(Sessions, APeerAsksEachSignInQuestionInTurnAndAnswersAtOnce) {
  // The two literals join into a single line, because a record may not span lines. The questions
  // follow in the order insecure connection, password, second factor, Windows session, whatever
  // the order of the keys.
  loadScenario(R"({"peer": {"id": "333", "insecure": true, "password": "pw", "2fa": "654321",)"
               R"( "windows_sessions": [{"sid": "7", "name": "Console"}, {"sid": "9", "name": "RDP"}]}})");
  Window w(DesktopType::remote, "remote", 1);
  PallorinImpl& core = w.core();
  ASSERT_EQ(add(w, id, "333"), QString());
  Items s;
  s.listen(core.sessionStart(id, QStringLiteral("333")));
  step();
  ASSERT_EQ(s.names(), (std::vector<std::string>{"msgbox"}));
  EXPECT_EQ(s.event(0)["type"], "insecure-connection");

  // Awaits one answer and returns the names of the items it brought. It calls settle() and not
  // step(), which is what proves that the events come without a step. The call has already been
  // made when the size is taken, so the count relies on no item reaching s before the await.
  auto answered = [&](Future<void> call) {
    const std::size_t before = s.items.size();
    EXPECT_TRUE(await(std::move(call)).ok());
    settle();
    return s.names(before);
  };
  using Names = std::vector<std::string>;
  ASSERT_EQ(answered(core.sessionSetCommon(id, QStringLiteral("continue-insecure-connection"),
                                           QStringLiteral("Y"))),
            Names{"msgbox"});
  EXPECT_EQ(s.event(1)["type"], "input-password");
  ASSERT_EQ(answered(core.sessionLogin(id, QString(), QString(), QStringLiteral("pw"), false)),
            Names{"msgbox"});
  EXPECT_EQ(s.event(2)["type"], "input-2fa");
  ASSERT_EQ(answered(core.sessionSend2Fa(id, QStringLiteral("654321"), false)),
            Names{"set_multiple_windows_session"});
  // The list of sessions is JSON text inside the event, as the displays are in peer_info.
  const json offered = json::parse(s.event(3)["windows_sessions"].get<std::string>());
  EXPECT_EQ(offered, json::parse(R"([{"sid": "7", "name": "Console"}, {"sid": "9", "name": "RDP"}])"));
  EXPECT_EQ(answered(core.sessionSendSelectedSessionId(id, QStringLiteral("8"))),
            Names{"set_multiple_windows_session"});  // not one of them: asked again
  // "9" is one of the offered ids, so the sign-in ends and the connection events follow in the
  // same answer. The frame is absent from the list on purpose; it is checked after the step below.
  EXPECT_EQ(answered(core.sessionSendSelectedSessionId(id, QStringLiteral("9"))),
            (Names{"connection_ready", "peer_info", "cursor", "cursor_id"}));
  const std::size_t before = s.items.size();
  step();
  EXPECT_EQ(s.names(before), (Names{"rgba 0"}));
}

// A peer's script runs step by step once connected (bad event texts and
// raw items pass as they are); the scenario's answer to a call replaces the
// built-in events of that call only.
TEST_F(Sessions, APeerScriptRunsStepByStepAndScenarioAnswersReplaceBuiltInOnes) {
  // The peer has one display of 8 by 8 pixels. Its script gives the toast in the first step, waits
  // two steps, then gives the bad text, the cursor, the text "close" and the end of the stream
  // together.
  loadScenario(
      R"({"peer": {"id": "444", "displays": [[8, 8]], "script": [)"
      R"({"event": {"name": "toast", "type": "info", "text": "hi"}}, {"wait": 2}, {"text": "not json"},)"
      R"( {"item": [3, "2", 0, 0, 4, 4, {"u8": [1, 2, 3]}]}, {"text": "close"}, {"end": true}],)"
      R"( "answers": {"session_take_screenshot": [{"event": {"name": "screenshot", "msg": "denied"}}]}}})");
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "444"), QString());
  Items s;
  s.listen(w.core().sessionStart(id, QStringLiteral("444")));
  using Names = std::vector<std::string>;
  step();
  // The toast comes after the connection events but before the frame. That makes 6 items, so the
  // answers to the calls below start at index 6.
  ASSERT_EQ(s.names(), (Names{"connection_ready", "peer_info", "cursor", "cursor_id", "toast", "rgba 0"}));

  ASSERT_TRUE(await(w.core().sessionTakeScreenshot(id, 0)).ok());
  ASSERT_TRUE(await(w.core().sessionRecordScreen(id, true)).ok());
  settle();
  // The screenshot call gets only the scenario's event. Recording has no scripted answer and so
  // still gives its built-in one.
  ASSERT_EQ(s.names(6), (Names{"screenshot", "record_status"}));
  // "denied" is the scenario's text, which shows that its event was passed on and no built-in one
  // took its place.
  EXPECT_EQ(s.event(6)["msg"], "denied");

  // This step adds nothing at all: the script is waiting, and there is no new frame because the
  // announced "rgba 0" was not taken.
  step();
  EXPECT_EQ(s.items.size(), 8u);  // the first step of the wait
  step();
  // The second step of the wait ends it, and the rest of the script runs within that same step.
  // The cursor is therefore item 9, and its 3 bytes arrive unchanged although 4 by 4 pixels need
  // 64.
  ASSERT_EQ(s.names(8), (Names{"not json", "cursor", "close"}));
  EXPECT_EQ(std::get<EventToUI::Cursor>(s.items[9].value).colors.size(), 3u);
  EXPECT_TRUE(s.done);
}

// Scripted global events arrive step by step on every window; texts that
// are not event maps are dropped by the bridge and the stream goes on.
TEST_F(Sessions, ScriptedGlobalEventsArriveStepByStep) {
  // Two global records. The second is not played alongside the first but after it: its event
  // arrives in the third step, behind the two bad texts.
  loadScenario(
      R"({"global": {"script": [{"event": {"name": "on_url_scheme_received", "url": "tessaly://a"}},)"
      R"( {"wait": 2}, {"text": "not json"}, {"text": "[1, 2]"}]}}
{"global": {"script": [{"event": {"name": "on_url_scheme_received", "url": "close"}}]}})");
  Window main(DesktopType::main, "main");
  Window remote(DesktopType::remote, "remote", 1);
  std::vector<std::string> urls;
  for (Window* w : {&main, &remote}) {
    // Each window has its own handler under the same name, and both write to the same list, so one
    // global event must add two entries.
    w->ffi().registerEventHandler(QStringLiteral("on_url_scheme_received"), QStringLiteral("links"),
                                  [&urls](const EventMap& e) {
                                    urls.push_back(json::parse(e.dump())["url"].get<std::string>());
                                    return Future<void>::ready({});
                                  });
  }
  using Urls = std::vector<std::string>;
  // step() returns the number of global events it sent, counted once and not per window: 1 here,
  // although two windows receive it. Delivery still needs settle().
  EXPECT_EQ(step(), 1u);
  settle();
  EXPECT_EQ(urls, (Urls{"tessaly://a", "tessaly://a"}));
  EXPECT_EQ(step(), 0u);
  // The wait is over, and "not json", "[1, 2]" and the second record's event go out together,
  // which makes 3. Only the last is an event map, so the list grows by just one entry for each
  // window.
  EXPECT_EQ(step(), 3u);
  settle();
  EXPECT_EQ(urls, (Urls{"tessaly://a", "tessaly://a", "close", "close"}));
  EXPECT_EQ(step(), 0u);
}

TEST_F(Sessions, BadPeerScriptsAndAnswersApplyNothing) {
  // Each record breaks one rule: a wait below 1, an event with no name, an item notation that is
  // not known, two kinds of step in one entry, an answer for a call that may not have one, a wait
  // inside an answer, an empty or wrongly typed list of Windows sessions, an option that is not
  // text, an env without a value, and a global record with an end, an item or no script.
  const char* bad[] = {
      R"({"peer": {"id": "1", "script": [{"wait": 0}]}})",
      R"({"peer": {"id": "1", "script": [{"event": {"text": "no name"}}]}})",
      R"({"peer": {"id": "1", "script": [{"item": {"ext_u8": [1]}}]}})",
      R"({"peer": {"id": "1", "script": [{"item": {"no such notation": 1}}]}})",
      R"({"peer": {"id": "1", "script": [{"event": {"name": "a"}, "wait": 1}]}})",
      R"({"peer": {"id": "1", "answers": {"session_start": []}}})",
      R"({"peer": {"id": "1", "answers": {"main_get_option": []}}})",
      R"({"peer": {"id": "1", "answers": {"session_refresh": [{"wait": 1}]}}})",
      R"({"peer": {"id": "1", "windows_sessions": []}})",
      R"({"peer": {"id": "1", "windows_sessions": [{"sid": 7, "name": "x"}]}})",
      R"({"peer": {"id": "1", "options": {"alias": 5}}})",
      R"({"env": {"key": "A"}})",
      R"({"global": {"script": [{"end": true}]}})",
      R"({"global": {"script": [{"item": [0, 1]}]}})",
      R"({"global": {}})",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    char err[256] = {};
    // A good record comes first and the bad one second. The load has to refuse both, and the
    // option "k" is what would show that the first was applied.
    const std::string text =
        std::string(R"({"option": {"store": "local", "key": "k", "value": "v"}})") + "\n" + line;
    EXPECT_EQ(STANDIN(standin_load_scenario)(text.c_str(), err, sizeof err), -1);
    // rfind with position 0 looks only at the start of the text, so this checks that the message
    // begins with the number of the bad line.
    EXPECT_EQ(std::string(err).rfind("line 2: ", 0), 0u) << err;
  }
  Window w(DesktopType::main, "main");
  // Checked once after all the loads: if just one of them had applied its good first line, "k"
  // would read "v".
  EXPECT_EQ(w.core().mainGetLocalOption(QStringLiteral("k")).value(), QString());
}

TEST_F(Sessions, AMovedTabTakesTheStreamAndAReconnectKeepsIt) {
  Window first(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(first, id, "123456789"), QString());
  Items old;
  old.listen(first.core().sessionStart(id, QStringLiteral("123456789")));
  step();
  ASSERT_EQ(old.items.size(), 5u);

  // The tab moves: a new window opens the stream without registering.
  Window second(DesktopType::remote, "remote", 2);
  Items moved;
  // The same session id is started from another window, with no add() before it. The stream moves
  // there, since the session is already running.
  moved.listen(second.core().sessionStart(id, QStringLiteral("123456789")));
  step();
  // The new window gets a frame but no connection events, because the session did not connect
  // again. The first window's count stays at 5, so its stream gets nothing more.
  EXPECT_EQ(moved.names(), (std::vector<std::string>{"rgba 0"}));
  EXPECT_EQ(old.items.size(), 5u);

  (void)await(second.core().sessionReconnect(id, false));
  step();
  // The reconnect is reported on the stream that is already open in the second window.
  EXPECT_EQ(moved.names(1), (std::vector<std::string>{"connection_ready", "peer_info"}));
  // One call for each window. A third would mean that the reconnect had opened a stream of its
  // own.
  EXPECT_EQ(standIn.calls("session_start").size(), 2u);  // no stream opened by the reconnect
}

// The codec menu, the file manager's platform pictures and the monitor
// menu read these answers: each in the form its caller reads, from the
// scenario where it says so.
TEST_F(Sessions, CodecsPlatformsAndDisplaySwitchesAnswerAsTheirCallersRead) {
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "123456789"), QString());
  Items s;
  s.listen(w.core().sessionStart(id, QStringLiteral("123456789")));
  step();
  const std::vector<std::string> first = s.names();
  ASSERT_GE(first.size(), 2u);
  ASSERT_EQ(first[1], "peer_info");
  // The number of items before the switch. Later checks count from here, so they do not depend on
  // how many events a connection sends.
  const std::size_t n0 = first.size();

  // Defaults: VP8 alone; the peer's platform from its information, the
  // local one the machine's (Linux).
  auto codecs = await(w.core().sessionAlternativeCodecs(id));
  ASSERT_TRUE(codecs.ok());
  EXPECT_EQ(json::parse(codecs.value().toStdString()),
            json::parse(R"({"vp8": true, "av1": false, "h264": false, "h265": false})"));
  EXPECT_EQ(await(w.core().sessionGetPlatform(id, true)).value(), QStringLiteral("Linux"));
  EXPECT_EQ(await(w.core().sessionGetPlatform(id, false)).value(), QStringLiteral("Linux"));

  // The view style starts as the user's default one ("original" when none
  // is set) until the session sets its own.
  EXPECT_EQ(await(w.core().sessionGetViewStyle(id)).value(), std::optional<QString>(QStringLiteral("original")));
  // The session has no view style of its own yet, so a change of the user's default shows through
  // at once. After sessionSetViewStyle the session's own value wins.
  ASSERT_TRUE(await(w.core().mainSetUserDefaultOption(QStringLiteral("view_style"), QStringLiteral("adaptive"))).ok());
  EXPECT_EQ(await(w.core().sessionGetViewStyle(id)).value(), std::optional<QString>(QStringLiteral("adaptive")));
  ASSERT_TRUE(await(w.core().sessionSetViewStyle(id, QStringLiteral("custom"))).ok());
  EXPECT_EQ(await(w.core().sessionGetViewStyle(id)).value(), std::optional<QString>(QStringLiteral("custom")));
  ASSERT_TRUE(await(w.core().mainSetUserDefaultOption(QStringLiteral("view_style"), QString())).ok());

  // A switch is recorded and answered by the peer's "switch_display" for
  // the display it now shows; a later peer_info names it current.
  ASSERT_TRUE(await(w.core().sessionSwitchDisplay(true, id, {1})).ok());
  step();
  ASSERT_EQ(s.names(n0), (std::vector<std::string>{"switch_display", "rgba 1"}));
  const json switched = s.event(n0);
  EXPECT_EQ(switched["display"], "1");
  // Display 1 begins where display 0 ends, at x = 1280, the width of display 0. The numbers in
  // these session events are text, not JSON numbers.
  EXPECT_EQ(switched["x"], "1280");
  EXPECT_EQ(switched["width"], "1920");
  EXPECT_EQ(switched["height"], "1080");
  EXPECT_TRUE(json::parse(switched["resolutions"].get<std::string>()).is_array());
  ASSERT_TRUE(await(w.core().sessionSwitchDisplay(true, id, {5})).ok());  // no such display: no event
  step();
  // The log holds the switch to display 5 as well. The call succeeds and is recorded as asked,
  // even though the peer has no such display and sends no event.
  const json log = readJson(STANDIN(standin_input_log));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["op"], "session_switch_display");
  EXPECT_EQ(log[0]["value"], json::array({1}));
  EXPECT_EQ(log[1]["value"], json::array({5}));
  (void)await(w.core().sessionReconnect(id, false));
  step();
  // Reading from n0 again proves that the switch to display 5 added nothing between "rgba 1" and
  // the reconnect. Item n0 + 3 is the new peer_info, and it still names display 1 as current.
  ASSERT_EQ(s.names(n0), (std::vector<std::string>{"switch_display", "rgba 1", "connection_ready", "peer_info"}));
  EXPECT_EQ(s.event(n0 + 3)["current_display"], "1");

  // From the scenario: the peer's codecs and platform, the local platform.
  loadScenario(R"({"peer": {"id": "222", "codecs": {"h264": true, "av1": true}, "info": {"platform": "Windows"}}}
{"fact": {"key": "platform", "value": "Mac OS"}})");
  const SessionId other = SessionId::createV4();
  // This session is only registered and not started. The codec and platform getters answer from
  // the scenario all the same.
  ASSERT_EQ(add(w, other, "222"), QString());
  // A scenario's codec list replaces the default one as a whole. Codecs it does not name read
  // false, even "vp8", which is true by default.
  EXPECT_EQ(json::parse(await(w.core().sessionAlternativeCodecs(other)).value().toStdString()),
            json::parse(R"({"vp8": false, "av1": true, "h264": true, "h265": false})"));
  // The flag picks the side: true asks for the peer's platform, false for the local one.
  EXPECT_EQ(await(w.core().sessionGetPlatform(other, true)).value(), QStringLiteral("Windows"));
  EXPECT_EQ(await(w.core().sessionGetPlatform(other, false)).value(), QStringLiteral("Mac OS"));
  char err[256] = {};
  // "vp9" is not among the four codecs the answer can hold, so the record is refused with a
  // message that names the member.
  EXPECT_EQ(STANDIN(standin_load_scenario)(R"({"peer": {"id": "3", "codecs": {"vp9": true}}})", err, sizeof err),
            -1);
  EXPECT_NE(std::string(err).find("'codecs'"), std::string::npos) << err;
}

TEST_F(Sessions, SessionGettersAndTogglesFallBackToThePeersScenarioOptions) {
  loadScenario(R"({"peer": {"id": "555", "options": {"view_style": "adaptive", "show-remote-cursor": "Y",)"
               R"( "codec-preference": "vp9"}}})");
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "555"), QString());
  EXPECT_EQ(await(w.core().sessionGetViewStyle(id)).value(), std::optional<QString>(QStringLiteral("adaptive")));
  const QString cursor = QStringLiteral("show-remote-cursor");
  // The toggle getter reads the option text "Y" as true, whereas sessionGetOption returns an
  // option's text as it is.
  EXPECT_EQ(await(w.core().sessionGetToggleOption(id, cursor)).value(), std::optional<bool>(true));
  EXPECT_EQ(await(w.core().sessionGetOption(id, QStringLiteral("codec-preference"))).value(),
            std::optional<QString>(QStringLiteral("vp9")));
  // A toggle inverts the scenario's value; the session's own values win.
  ASSERT_TRUE(await(w.core().sessionToggleOption(id, cursor)).ok());
  // The toggle started from the scenario's "Y" and stored the opposite for the session. Had it
  // started from an unset value, the result would be true.
  EXPECT_EQ(await(w.core().sessionGetToggleOption(id, cursor)).value(), std::optional<bool>(false));
  ASSERT_TRUE(await(w.core().sessionSetViewStyle(id, QStringLiteral("original"))).ok());
  EXPECT_EQ(await(w.core().sessionGetViewStyle(id)).value(), std::optional<QString>(QStringLiteral("original")));
  // Without options: nothing.
  EXPECT_EQ(await(w.core().sessionGetToggleOption(id, QStringLiteral("hide-toolbar"))).value(), std::nullopt);
}

// The OS-password dialog stores per-peer options and reads them back.
TEST_F(Sessions, PeerOptionsStoredByTheSessionComeBackFromItsGetter) {
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "123456789"), QString());
  const QString key = QStringLiteral("os-password");
  // An option that was not stored reads as no value. One stored with an empty text reads as an
  // empty string, as "auto-login" shows below, so callers can tell the two apart.
  EXPECT_EQ(await(w.core().sessionGetOption(id, key)).value(), std::nullopt);
  ASSERT_TRUE(await(w.core().sessionPeerOption(id, key, QStringLiteral("pw 1"))).ok());
  ASSERT_TRUE(await(w.core().sessionPeerOption(id, QStringLiteral("auto-login"), QString())).ok());
  EXPECT_EQ(await(w.core().sessionGetOption(id, key)).value(), std::optional<QString>(QStringLiteral("pw 1")));
  EXPECT_EQ(await(w.core().sessionGetOption(id, QStringLiteral("auto-login"))).value(), std::optional<QString>(QString()));
  // Another session to the same peer sees them too.
  const SessionId other = SessionId::createV4();
  ASSERT_EQ(add(w, other, "123456789"), QString());
  // The options belong to the peer and not to the session id, so a second session to the same peer
  // reads the same password text.
  EXPECT_EQ(await(w.core().sessionGetOption(other, key)).value(), std::optional<QString>(QStringLiteral("pw 1")));
}

TEST_F(Sessions, ToolbarAnswersCodecTextsMultiSessionsBlockedInputAndVoiceInput) {
  // A codec answer that does not decode, and a session among several.
  loadScenario(R"({"peer": {"id": "777", "codecs": "not json", "multi_ui_session": true}})");
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "777"), QString());
  // When "codecs" is a text instead of an object, the session returns it as it stands. This lets a
  // test give the caller an answer it cannot parse.
  EXPECT_EQ(await(w.core().sessionAlternativeCodecs(id)).value(), QStringLiteral("not json"));
  EXPECT_EQ(w.core().sessionIsMultiUiSession(id).value(), true);
  const SessionId plain = SessionId::createV4();
  ASSERT_EQ(add(w, plain, "123456789"), QString());
  // A peer the scenario does not mention counts as a single session.
  EXPECT_EQ(w.core().sessionIsMultiUiSession(plain).value(), false);
  char err[256] = {};
  // The member must be a JSON boolean. The text "yes" is refused, not converted.
  EXPECT_EQ(
      STANDIN(standin_load_scenario)(R"({"peer": {"id": "3", "multi_ui_session": "yes"}})", err, sizeof err),
      -1);
  EXPECT_NE(std::string(err).find("'multi_ui_session'"), std::string::npos) << err;

  // Blocking the remote user's input: the peer reports the new state.
  Items items;
  items.listen(w.core().sessionStart(plain, QStringLiteral("123456789")));
  step();
  const std::size_t n0 = items.names().size();
  // Blocking and unblocking are two options with names of their own, not one that flips. Each
  // gives one event, in the order of the calls: "on", then "off".
  ASSERT_TRUE(await(w.core().sessionToggleOption(plain, QStringLiteral("block-input"))).ok());
  ASSERT_TRUE(await(w.core().sessionToggleOption(plain, QStringLiteral("unblock-input"))).ok());
  step();
  ASSERT_EQ(items.names(n0),
            (std::vector<std::string>{"update_block_input_state", "update_block_input_state"}));
  EXPECT_EQ(items.event(n0)["input_state"], "on");
  EXPECT_EQ(items.event(n0 + 1)["input_state"], "off");

  // The voice-call input device of each side.
  EXPECT_EQ(await(w.core().getVoiceCallInputDevice(false)).value(), QString());
  ASSERT_TRUE(await(w.core().setVoiceCallInputDevice(false, QStringLiteral("Mic"))).ok());
  // The flag chooses between two separate devices: setting the one for false leaves the one for
  // true empty.
  EXPECT_EQ(await(w.core().getVoiceCallInputDevice(false)).value(), QStringLiteral("Mic"));
  EXPECT_EQ(await(w.core().getVoiceCallInputDevice(true)).value(), QString());
}

TEST_F(Sessions, ResolutionsKeyboardModesInputSourceAndLayoutTypeAnswerTheMenus) {
  // The peer lists "map" as its only keyboard mode, which the checks on supported modes below rely
  // on.
  loadScenario(R"({"peer": {"id": "888", "info": {"keyboard_modes": ["map"], "view_only_clears_cursor": true}}})");
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "888"), QString());
  Items s;
  s.listen(w.core().sessionStart(id, QStringLiteral("888")));
  step();
  const std::size_t n0 = s.names().size();

  // A new size is answered by the display at that size; no size is refused.
  ASSERT_TRUE(await(w.core().sessionChangeResolution(id, 0, 1024, 768)).ok());
  step();
  // Guards the index in the next line. Only the first new item is checked, as the step may bring
  // others after it.
  ASSERT_GT(s.names().size(), n0);
  EXPECT_EQ(s.names(n0)[0], "switch_display");
  EXPECT_EQ(s.event(n0)["width"], "1024");
  EXPECT_EQ(s.event(n0)["height"], "768");
  // A width of 0 is refused, and so is display 9 below, which the peer does not have. Compare
  // sessionSwitchDisplay, which accepts an unknown display and just sends no event.
  EXPECT_FALSE(await(w.core().sessionChangeResolution(id, 0, 0, 768)).ok());
  EXPECT_FALSE(await(w.core().sessionChangeResolution(id, 9, 800, 600)).ok());

  // The peer's keyboard modes; every mode for a peer without a list.
  EXPECT_TRUE(w.core().sessionIsKeyboardModeSupported(id, QStringLiteral("map")).value());
  EXPECT_FALSE(w.core().sessionIsKeyboardModeSupported(id, QStringLiteral("legacy")).value());

  // Turning view-only off also stops showing the technician's cursor.
  ASSERT_TRUE(await(w.core().sessionToggleOption(id, QStringLiteral("show-my-cursor"))).ok());
  ASSERT_TRUE(await(w.core().sessionToggleOption(id, QStringLiteral("view-only"))).ok());
  EXPECT_EQ(await(w.core().sessionGetToggleOption(id, QStringLiteral("show-my-cursor"))).value(), true);
  ASSERT_TRUE(await(w.core().sessionToggleOption(id, QStringLiteral("view-only"))).ok());
  EXPECT_EQ(await(w.core().sessionGetToggleOption(id, QStringLiteral("show-my-cursor"))).value(), false);

  // The input source and the keyboard layout type are stored, unless the
  // core is scripted to keep the old ones.
  ASSERT_TRUE(await(w.core().mainSetInputSource(id, QStringLiteral("Input source 2"))).ok());
  EXPECT_EQ(w.core().mainGetInputSource().value(), QStringLiteral("Input source 2"));
  ASSERT_TRUE(await(w.core().setLocalKbLayoutType(QStringLiteral("Not ISO"))).ok());
  EXPECT_EQ(w.core().getLocalKbLayoutType().value(), QStringLiteral("Not ISO"));
  // Loading a second scenario adds to the running state: the layout type set above is still there.
  // The next call reports success yet changes nothing, so a caller has to read the value back to
  // know the result.
  loadScenario(R"({"fact": {"key": "keep_kb_layout", "value": "Y"}})");
  ASSERT_TRUE(await(w.core().setLocalKbLayoutType(QStringLiteral("ISO"))).ok());
  EXPECT_EQ(w.core().getLocalKbLayoutType().value(), QStringLiteral("Not ISO"));
}

TEST_F(Sessions, ADisplayInItsOwnWindowAttachesToTheRunningSession) {
  Window first(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(first, id, "123456789"), QString());
  Items main;
  main.listen(first.core().sessionStart(id, QStringLiteral("123456789")));
  step();

  Window second(DesktopType::remote, "remote", 2);
  const SessionId own = SessionId::createV4();
  // No session to peer 555 is running, so there is nothing to attach to and the answer is a text
  // that is not empty.
  EXPECT_NE(second.core().sessionAddExistedSync(QStringLiteral("555"), own, {1}, false).value(), QString());
  ASSERT_EQ(second.core().sessionAddExistedSync(QStringLiteral("123456789"), own, {1}, false).value(),
            QString());
  Items display;
  // The attached session has its own id and stream, limited to display 1. It gets connection
  // events of its own, although the peer is already connected through the first window.
  display.listen(second.core().sessionStartWithDisplays(own, QStringLiteral("123456789"), {1}));
  step();
  const auto names = display.names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "connection_ready");
  // Only the first and last items are pinned, so the events between them may change. The count of
  // "rgba 0" then makes sure that the other display's frames do not reach this window.
  EXPECT_EQ(names.back(), "rgba 1");
  EXPECT_EQ(std::count(names.begin(), names.end(), "rgba 0"), 0);
}

// The custom image-quality dialog reads back the frame rate the session set.
TEST_F(Sessions, TheSessionsFrameRateComesBackAsItsCustomFpsOption) {
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "123456789"), QString());
  const QString key = QStringLiteral("custom-fps");
  EXPECT_EQ(await(w.core().sessionGetOption(id, key)).value(), std::nullopt);
  ASSERT_TRUE(await(w.core().sessionSetCustomFps(id, 24)).ok());
  // The rate is set as a number but read back as text, because the option getter returns strings.
  EXPECT_EQ(await(w.core().sessionGetOption(id, key)).value(), std::optional<QString>(QStringLiteral("24")));
}

// Installing the virtual printer answers with its event; a scenario's
// "install_printer_error" makes it fail with that text.
TEST_F(Sessions, InstallingThePrinterAnswersSuccessOrTheScenariosFailure) {
  Window main(DesktopType::main, "main");
  std::vector<json> seen;
  main.ffi().registerEventHandler(QStringLiteral("install-printer-res"), QStringLiteral("t"), [&seen](const EventMap& e) {
    seen.push_back(json::parse(e.dump()));
    return Future<void>::ready({});
  });
  ASSERT_TRUE(await(main.core().mainSetCommon(QStringLiteral("install-printer"), QString())).ok());
  // The call can finish before its event arrives, so the test polls and lets the window handle
  // events on each try.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return seen.size() == 1;
  }));
  // The whole event is compared, so an extra member would fail too. Here "success" is a real
  // boolean, unlike the values of the session events, which are text.
  EXPECT_EQ(seen.back(), json({{"name", "install-printer-res"}, {"success", true}, {"msg", ""}}));
  loadScenario(R"({"fact": {"key": "install_printer_error", "value": "driver refused"}})");
  ASSERT_TRUE(await(main.core().mainSetCommon(QStringLiteral("install-printer"), QString())).ok());
  ASSERT_TRUE(waitUntil([&] {
    settle();
    // Waits for the second event, so the check below cannot pass or fail on the one from the first
    // install.
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen.back(), json({{"name", "install-printer-res"}, {"success", false}, {"msg", "driver refused"}}));
}

TEST_F(Sessions, ThemeChosenInTheMainWindowReachesTheOtherWindowOnly) {
  Window main(DesktopType::main, "main");
  Window remote(DesktopType::remote, "remote", 1);
  std::vector<json> seenByRemote, seenByMain;
  auto recorder = [](std::vector<json>& seen) {
    // Capturing a reference parameter by reference binds to the vector it refers to, so the
    // handler stays valid after recorder() has returned.
    return [&seen](const EventMap& e) {
      seen.push_back(json::parse(e.dump()));
      return Future<void>::ready({});
    };
  };
  remote.ffi().registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), recorder(seenByRemote));
  main.ffi().registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), recorder(seenByMain));
  ASSERT_TRUE(await(main.core().mainChangeTheme(QStringLiteral("dark"))).ok());
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !seenByRemote.empty();
  }));
  EXPECT_EQ(seenByRemote.front(), json({{"name", "theme"}, {"dark", "dark"}}));
  // Checked only after the other window has its event, so the change is known to have gone out by
  // then. Checked earlier, the list would be empty in any case.
  EXPECT_TRUE(seenByMain.empty());
}

TEST_F(Sessions, InputIsLoggedAndBadArgumentsChangeNothing) {
  Window w(DesktopType::remote, "remote", 1);
  ASSERT_EQ(add(w, id, "123456789"), QString());
  ASSERT_TRUE(
      await(w.core().sessionSendMouse(id, QStringLiteral(R"({"type":"down","buttons":"left"})"))).ok());
  ASSERT_TRUE(await(w.core().sessionInputString(id, QStringLiteral("typed secret"))).ok());

  // 70 nested arrays are well-formed JSON, so this is refused for its depth and not for its
  // syntax.
  std::string deep(70, '[');
  deep += std::string(70, ']');
  struct Bad {
    const char* name;
    Future<void> call;
  };
  const SessionId unknown = SessionId::createV4();
  // All three calls are started while the array is built; the loop below only collects their
  // results. They must fail on their own, without help from the order in which they are awaited.
  Bad bad[] = {
      {"not JSON", w.core().sessionSendMouse(id, QStringLiteral("{oops"))},
      {"too deep", w.core().sessionSendPointer(id, QString::fromStdString(deep))},
      {"unknown session", w.core().sessionSendMouse(unknown, QStringLiteral("{}"))},
  };
  for (Bad& b : bad) {
    SCOPED_TRACE(b.name);
    auto r = await(std::move(b.call));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, QStringLiteral("INVALID_ARGUMENT"));
  }
  const json log = readJson(STANDIN(standin_input_log));
  // Just the two good calls were logged, so a refused call leaves no trace in the log.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["msg"], R"({"type":"down","buttons":"left"})");
  // Typed text is masked in the log, while the mouse message above is kept word for word.
  EXPECT_EQ(log[1]["value"], "<secret>");

  // Below the bridge: a session id that is not 16 bytes, and invalid UTF-8.
  auto alloc = api<wire_uint_8_list* (*)(int32_t)>("new_uint_8_list_0");
  auto release = api<void (*)(WireSyncReturn)>("free_WireSyncReturn");
  auto token = api<WireSyncReturn (*)(wire_uint_8_list*)>("wire_session_get_conn_token");
  // A session id has 16 bytes and this list has 3. Calling the exported function directly is the
  // only way to send it, as SessionId has no such value.
  wire_uint_8_list* shortId = alloc(3);
  WireSyncReturn r = token(shortId);
  // The answer is a list whose item 0 is the result or the error text and whose item 1 is the
  // success flag. Its kind is checked before the list is read.
  ASSERT_EQ(r->kind, UI_KIND_LIST);
  EXPECT_EQ(r->v.list.items[1]->v.b, 0);  // the false flag
  release(r);
  auto setEnv = api<WireSyncReturn (*)(wire_uint_8_list*, wire_uint_8_list*)>("wire_main_set_env");
  wire_uint_8_list* key = alloc(2);
  // 0xC3 opens a two-byte UTF-8 sequence and needs a byte from 0x80 to 0xBF after it. 0x28 lies
  // outside that range, so the key is not valid UTF-8.
  key->ptr[0] = 0xC3;
  key->ptr[1] = 0x28;
  wire_uint_8_list* value = alloc(1);
  value->ptr[0] = 'Y';
  r = setEnv(key, value);
  EXPECT_EQ(r->v.list.items[1]->v.b, 0);
  EXPECT_EQ(std::string(r->v.list.items[0]->v.text).rfind("INVALID_ARGUMENT", 0), 0u);
  release(r);
}

TEST_F(Sessions, AScenarioWithABadLineAppliesNothingAndNamesTheLine) {
  char err[256] = {};
  const char* text =
      "{\"option\": {\"store\": \"local\", \"key\": \"lang\", \"value\": \"fr\"}}\n"
      "\n"
      "{\"peer\": {\"id\": 5}}\n";
  EXPECT_EQ(STANDIN(standin_load_scenario)(text, err, sizeof err), -1);
  EXPECT_EQ(std::string(err).rfind("line 3: ", 0), 0u) << err;
  EXPECT_EQ(STANDIN(standin_load_scenario)("{\"weather\": {}}", err, sizeof err), -1);
  EXPECT_EQ(std::string(err).rfind("line 1: unknown record", 0), 0u) << err;
  EXPECT_EQ(STANDIN(standin_load_scenario)("not json", err, sizeof err), -1);
  Window w(DesktopType::main, "main");
  // The good first line set "lang" to "fr". An empty value here shows that it was dropped along
  // with the bad one.
  EXPECT_EQ(w.core().mainGetLocalOption(QStringLiteral("lang")).value(), QString());
  // Loaded after the window was opened, and the window sees the value straight away. The "fixed"
  // member also makes mainIsOptionFixed answer true.
  loadScenario(R"({"option": {"store": "local", "key": "lang", "value": "fr", "fixed": true}})");
  EXPECT_EQ(w.core().mainGetLocalOption(QStringLiteral("lang")).value(), QStringLiteral("fr"));
  EXPECT_TRUE(w.core().mainIsOptionFixed(QStringLiteral("lang")).value());
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

class StateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn.reset();
    home = std::filesystem::path(std::getenv("HOME")) / "state-home";
    std::filesystem::create_directories(home);
    setenv("CORE_STANDIN_HOME", home.c_str(), 1);
    file = home / "core_standin.toml";
    // The folder outlives a test, so a file written by the one before has to go, or the next
    // reload would read it.
    std::filesystem::remove(file);
  }
  void TearDown() override {
    // The variable goes before the reset, so the reset no longer runs with this test's folder.
    unsetenv("CORE_STANDIN_HOME");
    standIn.reset();
  }
  std::string reload() {
    char err[512] = {};
    return STANDIN(standin_reload)(err, sizeof err) == 0 ? std::string() : std::string(err);
  }
  // Reads the file byte for byte. If it cannot be opened the result is empty.
  std::string fileBytes() const {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const StandIn& standIn = StandIn::get();
  std::filesystem::path home;
  std::filesystem::path file;
};

TEST_F(StateFile, OptionsSurviveAReloadInAPrivateFile) {
  Window w(DesktopType::main, "main");
  PallorinImpl& core = w.core();
  ASSERT_TRUE(
      await(core.mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("rs.example")))
          .ok());
  // The quotes and the line break would end or split a plain TOML string, so this value comes back
  // whole only if it is escaped on writing and unescaped on reading.
  ASSERT_TRUE(await(core.mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("tr \"quoted\"\n"))).ok());
  ASSERT_TRUE(await(core.setLocalUiOption(QStringLiteral("peer-tab-index"), QStringLiteral("2"))).ok());
  ASSERT_TRUE(
      await(core.mainSetPeerOption(QStringLiteral("1.2.3"), QStringLiteral("alias"), QStringLiteral("box")))
          .ok());
  ASSERT_TRUE(core.mainSetPeerUiOptionSync(QStringLiteral("1.2.3"), QStringLiteral("wm_RemoteDesktop"),
                                           QStringLiteral(R"({"width": 800.0})"))
                  .ok());
  EXPECT_EQ(core.mainSetUnlockPin(QStringLiteral("2468")).value(), QString());
  ASSERT_TRUE(await(core.mainSetPermanentPasswordWithResult(QStringLiteral("never-on-disk"))).value());

  // A reload first writes what is pending.
  ASSERT_EQ(reload(), "");
  // Finding the PIN shows that the changes did reach the file. Without that, the next check, that
  // the password is not there, would also pass on an empty file.
  EXPECT_NE(fileBytes().find("2468"), std::string::npos);
  EXPECT_EQ(fileBytes().find("never-on-disk"), std::string::npos);
  // The mask leaves the permission bits, which must be exactly 0600: read and write for the owner
  // and nothing for group or others.
  EXPECT_EQ((std::filesystem::status(file).permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(core.mainGetOptionSync(QStringLiteral("custom-rendezvous-server")).value(),
            QStringLiteral("rs.example"));
  EXPECT_EQ(core.mainGetLocalOption(QStringLiteral("lang")).value(), QStringLiteral("tr \"quoted\"\n"));
  EXPECT_EQ(core.getLocalUiOption(QStringLiteral("peer-tab-index")).value(), QStringLiteral("2"));
  EXPECT_EQ(await(core.mainGetPeerOption(QStringLiteral("1.2.3"), QStringLiteral("alias"))).value(),
            QStringLiteral("box"));
  EXPECT_EQ(core.mainGetOptionSync(QStringLiteral("never-set")).value(), QString());
  // The text comes back unchanged. Had it been parsed and written anew, 800.0 could have turned
  // into 800.
  EXPECT_EQ(core.mainGetPeerUiOptionSync(QStringLiteral("1.2.3"), QStringLiteral("wm_RemoteDesktop")).value(),
            QStringLiteral(R"({"width": 800.0})"));
  EXPECT_EQ(core.mainGetUnlockPin().value(), QStringLiteral("2468"));
  // The password counts as set after the reload, even though its text is not in the file.
  EXPECT_EQ(await(core.mainGetCommon(QStringLiteral("permanent-password-set"))).value(),
            QStringLiteral("true"));
}

TEST_F(StateFile, AFileThatDoesNotReadIsNamedAndLeftAlone) {
  Window w(DesktopType::main, "main");
  // Builds a dotted key of 41 parts, "a" followed by 40 times ".a", to go past the reader's limit
  // on nesting.
  std::string deep = "a";
  for (int i = 0; i < 40; ++i) deep += ".a";
  // In turn: a table header that is not closed, a key nested too deeply, a number where the store
  // holds text, and bytes that cannot occur in UTF-8.
  const std::string bad[] = {"[server\n\"k\" = ", deep + " = \"x\"\n", "[server]\n\"k\" = 5\n", "\xff\xfe"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    // The stream is a temporary and closes at the end of this statement, so the whole text is in
    // the file before the reload reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    const std::string err = reload();
    EXPECT_NE(err.find(file.string()), std::string::npos) << err;
    // After a failed read the core still takes changes, but keeps them in memory. Writing them out
    // would replace content that the user may want to repair, so the file must still hold the same
    // bytes.
    ASSERT_TRUE(await(w.core().mainSetOption(QStringLiteral("k"), QStringLiteral("v"))).ok());
    EXPECT_EQ(w.core().mainGetOptionSync(QStringLiteral("k")).value(), QStringLiteral("v"));  // from memory
    EXPECT_EQ(fileBytes(), text);
  }
}

// A burst of changes is written as a few whole files, not one file (and one
// fsync) per change: at most one write per 100 ms, the first at once.
TEST_F(StateFile, ABurstOfChangesIsWrittenAtMostOncePer100Ms) {
  Window w(DesktopType::main, "main");
  ASSERT_EQ(reload(), "");  // no file yet: written on the first change
  // Without IN_NONBLOCK the read loop below would hang once the queue is empty; with it, read
  // returns -1 and the loop ends.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // A failed ASSERT returns from the test at once, so the descriptor is closed by a destructor and
  // not by a call at the end.
  struct WatchCloser {
    int fd;
    ~WatchCloser() { close(fd); }
  } closer{watch};
  // The watch is set before the first change, so the write that comes at once is counted as well.
  ASSERT_GE(inotify_add_watch(watch, home.c_str(), IN_CREATE), 0);
  constexpr int kChanges = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kChanges; ++i) {
    ASSERT_TRUE(
        await(w.core().setLocalUiOption(QStringLiteral("k%1").arg(i), QString::number(i))).ok());
  }
  // Taken before the reload, so the time covers the burst alone. The reload's own write is allowed
  // for separately in the limit below.
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(reload(), "");  // writes the last one
  EXPECT_EQ(w.core().getLocalUiOption(QStringLiteral("k199")).value(), QStringLiteral("199"));
  // Files made in the state file's folder (one for each write) while the
  // burst ran and at the reload.
  int writes = 0;
  // The bytes are read as inotify_event structures, so the buffer needs their alignment.
  alignas(inotify_event) char buf[64 * 1024];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // The name is compared by its start only, so a file with a further ending after
      // "core_standin.toml" counts as a write too. An event with len 0 carries no name to compare.
      if ((e->mask & IN_CREATE) != 0 && e->len > 0 && std::string(e->name).rfind("core_standin.toml", 0) == 0) {
        ++writes;
      }
      // Events vary in size: the fixed part is followed by len bytes of name and padding. With a
      // fixed part of 16 bytes and a len of 32, the next event starts 48 bytes on.
      p += sizeof(inotify_event) + e->len;
    }
  }
  // One write at once, one at the reload, and one for each full 100 ms of the burst. A burst of
  // 250 ms allows 2 + 250 / 100 = 4 writes.
  const auto allowed =
      2 + std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  // Without a lower bound the test would also pass if nothing was written or the watch saw
  // nothing.
  EXPECT_GE(writes, 1);
  EXPECT_LE(writes, allowed) << kChanges << " changes in "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                              << " ms";
}

}  // namespace
}  // namespace bridge
