/*
 * Drives PlatformFFI through a WindowContext whose symbols are looked up in a core that records
 * its calls and replies. Most tests build a window, await init and then check the recorded calls,
 * or post event texts on the port of the event stream and wait until the handlers have run. The
 * recording core is shared by the tests, so it is reset before each one, and again for each case
 * of a table that starts windows. The tests of event decoding, member reading and session ids need
 * no window.
 */
#include "bridge/platform_ffi.hpp"

#include <gtest/gtest.h>
#include <test_support/log_capture.hpp>

#include <QStandardPaths>

#include <optional>
#include <stdexcept>

#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"

namespace bridge {
namespace {

using nlohmann::json;
using test::await;
using test::settle;
using test::StandIn;
using test::waitUntil;

class Ffi : public ::testing::Test {
 protected:
  void SetUp() override { standIn.reset(); }

  // Builds the window without starting it; each test calls init itself. Symbols named in `hidden`
  // are reported as not found, which is how a core lacking a function is imitated.
  std::unique_ptr<WindowContext> window(DesktopType type = DesktopType::main, std::optional<int> id = {},
                                        std::set<std::string> hidden = {}) {
    WindowContext::Options o;
    o.desktopType = type;
    o.windowId = id;
    o.lookup = standIn.lookup(std::move(hidden));
    return std::make_unique<WindowContext>(std::move(o));
  }

  const StandIn& standIn = StandIn::get();
};

// A handler that records its tag and finishes at once.
PlatformFFI::EventHandler recorder(std::vector<std::string>& seen, std::string tag) {
  // `seen` is held by reference and must outlive every call of the handler, while the tag is
  // copied into it.
  return [&seen, tag](const EventMap&) {
    seen.push_back(tag);
    return Future<void>::ready({});
  };
}

// The whole order is compared, so a call added to, dropped from or moved within start-up fails
// here. The URL server comes first because this is the main window.
TEST_F(Ffi, InitOfTheMainWindowCallsInOrder) {
  test_support::LogCapture log;
  auto w = window();
  ASSERT_TRUE(await(w->platformFFI().init(QStringLiteral("main"))).ok());
  EXPECT_EQ(
      standIn.callOrder(),
      (std::vector<std::string>{"main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
                                "main_device_name", "main_set_home_dir", "main_init"}));
  EXPECT_EQ(standIn.calls("start_global_event_stream")[0]["args"][0]["value"], "main");
  // The home directory, like the second argument of main_init below, is passed as an empty string.
  EXPECT_EQ(standIn.calls("main_set_home_dir")[0]["args"][0]["value"], "");
  const auto init = standIn.calls("main_init")[0]["args"];
  EXPECT_EQ(init[0]["value"],
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString());
  EXPECT_EQ(init[1]["value"], "");
  EXPECT_GT(log.count_containing("initializing FFI main"), 0u);
  EXPECT_GT(log.count_containing("_appType:main,info1-id:"), 0u);
  EXPECT_GT(log.count_containing(",info2-name:"), 0u);
  EXPECT_EQ(log.count_containing("initialize failed"), 0u);
  EXPECT_EQ(w->version(), QStringLiteral(BRIDGE_TEST_VERSION));
  EXPECT_TRUE(w->platformFFI().isMain());
}

TEST_F(Ffi, ConnectionManagerInitWaitsForCmInit) {
  auto w = window(DesktopType::cm);
  ASSERT_TRUE(await(w->platformFFI().init(QStringLiteral("cm"))).ok());
  // The order of the core's records: cm_init called, its reply posted, and
  // only then main_device_id.
  std::vector<std::string> order;
  // The port on which the core answers cm_init; a post to it in the log is the reply to that call.
  const int64_t cmPort = *standIn.port("cm_init");
  for (const auto& e : standIn.log()) {
    if (e.contains("call")) order.push_back(e["call"]);
    if (e.contains("post") && e["post"] == cmPort) order.push_back("cm_init replied");
  }
  // Only the first four entries matter; the later start-up calls are covered by the test of the
  // main window.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"start_global_event_stream", "cm_init", "cm_init replied",
                                      "main_device_id"}));
  // Only the main window starts the URL server.
  EXPECT_TRUE(standIn.calls("main_start_ipc_url_server").empty());
}

// Only the "remote" type carries its window id: window 3 gives "remote,3", while windows 4 and 5
// pass their type alone.
TEST_F(Ffi, EventStreamArgumentFollowsTheWindowKind) {
  struct Case {
    DesktopType type;
    std::optional<int> id;
    const char* kind;
    const char* argument;
  } cases[] = {
      {DesktopType::remote, 3, "remote", "remote,3"},
      {DesktopType::fileTransfer, 4, "file transfer", "file transfer"},
      {DesktopType::viewCamera, 5, "view camera", "view camera"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Forgets the calls of the previous case, so that entry 0 below belongs to this window.
    standIn.reset();
    auto w = window(c.type, c.id);
    ASSERT_TRUE(await(w->platformFFI().init(QString::fromLatin1(c.kind))).ok());
    EXPECT_EQ(standIn.calls("start_global_event_stream").at(0)["args"][0]["value"], c.argument);
  }
}

// The count of calls shows where start-up stopped. A failing main_device_name is the fourth call,
// after the URL server, the event stream and main_device_id. A missing frame function is noticed
// before any call, giving 0, and a missing event stream after the URL server alone, giving 1.
TEST_F(Ffi, FailingStepIsLoggedAndTheVersionIsStillSet) {
  struct Case {
    const char* name;
    std::set<std::string> hidden;
    const char* fault;  // an operation that answers an error
    const char* logged;
    std::size_t calls;  // calls recorded before start-up stopped
  } cases[] = {
      {"device name fails",
       {},
       "main_device_name",
       "initialize failed: BridgeError(STANDIN_FAULT, injected error)",
       4},
      {"no frame-pixel function",
       {"session_get_rgba"},
       nullptr,
       "initialize failed: Failed to lookup symbol 'session_get_rgba'",
       0},
      {"no event stream",
       {"wire_start_global_event_stream"},
       nullptr,
       "initialize failed: Failed to lookup symbol 'wire_start_global_event_stream'",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.reset();
    if (c.fault) standIn.setFault(c.fault, STANDIN_FAULT_ERROR_REPLY);
    test_support::LogCapture log;
    auto w = window(DesktopType::main, {}, c.hidden);
    // init succeeds even here; the failure shows in the log only.
    ASSERT_TRUE(await(w->platformFFI().init(QStringLiteral("main"))).ok());
    EXPECT_GT(log.count_containing(c.logged), 0u);
    EXPECT_EQ(standIn.callOrder().size(), c.calls);
    EXPECT_EQ(w->version(), QStringLiteral(BRIDGE_TEST_VERSION));
  }
}

// Symbols of single operations are resolved when first used, so a core lacking some of them still
// starts. The asynchronous call reports the missing symbol by name, the synchronous one the code
// EXECUTE_SYNC_ABORT.
TEST_F(Ffi, HiddenOperationFailsOnlyWhenCalled) {
  auto w = window(DesktopType::main, {}, {"wire_main_get_fav", "wire_is_custom_client"});
  test_support::LogCapture log;
  ASSERT_TRUE(await(w->platformFFI().init(QStringLiteral("main"))).ok());
  EXPECT_EQ(log.count_containing("initialize failed"), 0u);
  auto fav = await(w->platformFFI().ffiBind()->mainGetFav());
  EXPECT_EQ(fav.error().message, QStringLiteral("Failed to lookup symbol 'wire_main_get_fav'"));
  EXPECT_EQ(w->platformFFI().ffiBind()->isCustomClient().error().code, QStringLiteral("EXECUTE_SYNC_ABORT"));
}

// Calls tryHandle directly, so neither init nor an event stream is needed.
TEST_F(Ffi, HandlerRegistry) {
  auto w = window();
  PlatformFFI& ffi = w->platformFFI();
  std::vector<std::string> seen;
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("a"), recorder(seen, "a1")));
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("b"), recorder(seen, "b")));
  // The tag is taken and `replace` is left at its default, so the new handler is refused.
  EXPECT_FALSE(ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("a"), recorder(seen, "a2")));
  EXPECT_TRUE(await(ffi.tryHandle(EventMap{{"name", "e"}})).value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b"}));  // the first handler kept
  seen.clear();
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("a"), recorder(seen, "a3"), true));
  EXPECT_TRUE(await(ffi.tryHandle(EventMap{{"name", "e"}})).value());
  EXPECT_EQ(seen, (std::vector<std::string>{"a3", "b"}));  // replaced in its place
  seen.clear();
  ffi.unregisterEventHandler(QStringLiteral("e"), QStringLiteral("a"));
  ffi.unregisterEventHandler(QStringLiteral("e"), QStringLiteral("b"));
  // Removing a tag that was never registered does nothing.
  ffi.unregisterEventHandler(QStringLiteral("e"), QStringLiteral("never"));
  // The name is still known but its list of handlers is empty, which counts as not handled, just
  // like the event without a name below.
  EXPECT_FALSE(await(ffi.tryHandle(EventMap{{"name", "e"}})).value());
  EXPECT_FALSE(await(ffi.tryHandle(EventMap{{"other", 1}})).value());
  EXPECT_TRUE(seen.empty());
}

// Of the six texts, the two named "theme" go to the handler. The unhandled name and the object
// without a name go to the callback, and the array and the broken text are logged, hence two
// warnings.
TEST_F(Ffi, GlobalEventsReachHandlersElseTheCallback) {
  test_support::LogCapture log;
  auto w = window();
  PlatformFFI& ffi = w->platformFFI();
  ASSERT_TRUE(await(ffi.init(QStringLiteral("main"))).ok());
  std::vector<std::string> seen;
  std::vector<std::string> callback;
  ffi.registerEventHandler(QStringLiteral("theme"), QStringLiteral("theme"), recorder(seen, "theme"));
  static_cast<void>(ffi.setEventCallback([&](const EventMap& e) {
    callback.push_back(e.dump());
    return Future<void>::ready({});
  }));
  const int64_t port = *standIn.port("start_global_event_stream");
  for (const char* text : {"{\"name\":\"theme\",\"v\":\"dark\"}", "{\"name\":\"unhandled\",\"b\":1,\"a\":2}",
                           "{\"no_name\":true}", "[1,2]", "not json", "{\"name\":\"theme\"}"}) {
    // The leading 0 marks a successful stream item; any other action would close the port after
    // this message.
    standIn.post(port, json::array({0, text}));
  }
  // Messages arrive in order and the second "theme" is posted last, so once it is seen the five
  // before it have been dealt with.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return seen.size() == 2;
  }));
  // The text comes back with "b" before "a": decoding keeps the order of the members.
  EXPECT_EQ(callback,
            (std::vector<std::string>{"{\"name\":\"unhandled\",\"b\":1,\"a\":2}", "{\"no_name\":true}"}));
  EXPECT_EQ(log.count_containing("json.decode fail(): "), 2u);
  EXPECT_GT(log.count_containing("json.decode fail(): the event is not a JSON object"), 0u);
}

TEST_F(Ffi, SlowHandlerOfOneEventDoesNotDelayAnother) {
  auto w = window();
  PlatformFFI& ffi = w->platformFFI();
  ASSERT_TRUE(await(ffi.init(QStringLiteral("main"))).ok());
  // Left unsettled until the end, so the first handler of "slow" stays waiting while the other
  // event comes in.
  Promise<void> slow;
  std::vector<std::string> seen;
  ffi.registerEventHandler(QStringLiteral("slow"), QStringLiteral("s"), [&](const EventMap&) {
    seen.push_back("slow started");
    return slow.future();
  });
  ffi.registerEventHandler(QStringLiteral("slow"), QStringLiteral("t"), recorder(seen, "after slow"));
  ffi.registerEventHandler(QStringLiteral("fast"), QStringLiteral("f"), recorder(seen, "fast"));
  const int64_t port = *standIn.port("start_global_event_stream");
  standIn.post(port, json::array({0, "{\"name\":\"slow\"}"}));
  standIn.post(port, json::array({0, "{\"name\":\"fast\"}"}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return seen.size() == 2;
  }));
  // "after slow" is missing although its event came first, since it waits for the handler
  // registered before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"slow started", "fast"}));
  // The next line checks without waiting, so the second handler has to run within this call.
  slow.settle({});
  EXPECT_EQ(seen.back(), "after slow");  // the handlers of one event run one after another
}

// A handler or callback that fails, throwing at once or after waiting, is
// logged with the event stream's words and its item dropped; the stream and
// the process go on.
TEST_F(Ffi, FailingHandlersAndCallbacksAreLoggedAndDropped) {
  test_support::LogCapture log;
  auto w = window();
  PlatformFFI& ffi = w->platformFFI();
  ASSERT_TRUE(await(ffi.init(QStringLiteral("main"))).ok());
  std::vector<std::string> seen;
  Promise<void> later;
  ffi.registerEventHandler(QStringLiteral("x"), QStringLiteral("reads"), [&](const EventMap& m) {
    // The posted event has no "member", so at() throws before anything is pushed and `seen` stays
    // untouched.
    seen.push_back(m.at("member").get<std::string>());
    return Future<void>::ready({});
  });
  // Registered after the failing handler of the same event, so it must not run: the first error
  // ends the event.
  ffi.registerEventHandler(QStringLiteral("x"), QStringLiteral("after"),
                           recorder(seen, "never after a failure"));
  // Fails from inside its coroutine after a wait, so the error arrives through the future and not
  // as an exception at the call.
  ffi.registerEventHandler(QStringLiteral("y"), QStringLiteral("waits"),
                           [&](const EventMap&) -> Future<void> {
                             Outcome<void> r = co_await later.future();
                             if (r) throw std::runtime_error("failed after waiting");
                             co_return {};
                           });
  ffi.registerEventHandler(QStringLiteral("ok"), QStringLiteral("ok"), recorder(seen, "ok"));
  // Reached by "z", the one name here without a handler, and throws straight at the call.
  static_cast<void>(ffi.setEventCallback(
      [](const EventMap&) -> Future<void> { throw std::logic_error("callback broke"); }));
  const int64_t port = *standIn.port("start_global_event_stream");
  for (const char* text : {"{\"name\":\"x\"}", "{\"name\":\"y\"}", "{\"name\":\"z\"}", "{\"name\":\"ok\"}"}) {
    standIn.post(port, json::array({0, text}));
  }
  // "ok" is posted last, so by now "x" and "z" have failed and "y" is waiting.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !seen.empty();
  }));
  // Lets the handler of "y" go on and throw; its warning is expected without another wait.
  later.settle({});
  EXPECT_EQ(seen, std::vector<std::string>{"ok"});
  EXPECT_EQ(
      log.count_containing("json.decode fail(): [json.exception.out_of_range.403] key 'member' not found"),
      1u);
  EXPECT_EQ(log.count_containing("json.decode fail(): failed after waiting"), 1u);
  EXPECT_EQ(log.count_containing("json.decode fail(): callback broke"), 1u);
  // A further event still gets through, which shows that the failures did not close the stream.
  standIn.post(port, json::array({0, "{\"name\":\"ok\"}"}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return seen.size() == 2;
  }));
}

// Members read without throwing: absent, null or of another kind gives
// none; numbers and booleans are taken as JSON values or as their text.
TEST_F(Ffi, EventMembersReadWithoutThrowing) {
  // "big" and "u" lie above the largest int64_t, 9223372036854775807, so they can be read as
  // doubles but give no integer. "empty" differs from "n": an empty string is a text, null is
  // none.
  const EventMap e =
      decodeEventMap(R"({"i":12,"is":"12","neg":"-3","big":"99999999999999999999","plus":"+5","space":" 7",)"
                     R"("f":1.5,"fs":"1.5e2","inf":"inf","b":true,"bs":"false","Bs":"True","t":"text",)"
                     R"("empty":"","n":null,"o":{"i":1},"u":18446744073709551615})")
          .value();
  // An empty optional means that the reader must answer none. The string "12" is read as integer,
  // number and text, while the JSON number 12 has no text. A plus sign, a leading space, "inf" and
  // the capital in "True" are not accepted as values, so these strings remain text only.
  struct Case {
    const char* key;
    std::optional<int64_t> integer;
    std::optional<double> number;
    std::optional<bool> flag;
    std::optional<QString> text;
  } cases[] = {
      {"i", 12, 12.0, {}, {}},
      {"is", 12, 12.0, {}, QStringLiteral("12")},
      {"neg", -3, -3.0, {}, QStringLiteral("-3")},
      {"big", {}, 1e20, {}, QStringLiteral("99999999999999999999")},
      {"plus", {}, {}, {}, QStringLiteral("+5")},
      {"space", {}, {}, {}, QStringLiteral(" 7")},
      {"f", {}, 1.5, {}, {}},
      {"fs", {}, 150.0, {}, QStringLiteral("1.5e2")},
      {"inf", {}, {}, {}, QStringLiteral("inf")},
      {"b", {}, {}, true, {}},
      {"bs", {}, {}, false, QStringLiteral("false")},
      {"Bs", {}, {}, {}, QStringLiteral("True")},
      {"t", {}, {}, {}, QStringLiteral("text")},
      {"empty", {}, {}, {}, QString()},
      {"n", {}, {}, {}, {}},
      {"o", {}, {}, {}, {}},
      {"u", {}, 18446744073709551615.0, {}, {}},
      {"absent", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(memberInt(e, c.key), c.integer);
    EXPECT_EQ(memberDouble(e, c.key), c.number);
    EXPECT_EQ(memberBool(e, c.key), c.flag);
    EXPECT_EQ(memberText(e, c.key), c.text);
  }
  EXPECT_EQ(memberInt(EventMap::array({1}), "i"), std::nullopt);  // not an object
}

TEST_F(Ffi, EventTextsOverTheLimitsAreRefused) {
  // At most 64 bytes of text and 4 levels of nesting.
  EventTextLimits small{64, 4};
  // The object counts as a level: with three arrays inside it makes 4, just allowed, and the
  // fourth array on the next line makes 5.
  EXPECT_TRUE(decodeEventMap("{\"a\":[[[1]]]}", small).ok());
  EXPECT_EQ(decodeEventMap("{\"a\":[[[[1]]]]}", small).error().message,
            QStringLiteral("event nested deeper than 4"));
  // Eight brackets inside a string are plain characters and add no depth.
  EXPECT_EQ(decodeEventMap("{\"a\":\"[[[[[[[[\"}", small).value()["a"], "[[[[[[[[");
  // The length is checked before the content: 65 spaces are refused for their size and not as
  // invalid JSON.
  EXPECT_EQ(decodeEventMap(std::string(65, ' '), small).error().message,
            QStringLiteral("event text of 65 bytes is over the limit of 64"));
  // Uses the default limits, where 64 levels are allowed and the 65th is refused.
  EXPECT_EQ(decodeEventMap(std::string(65, '[') + std::string(65, ']')).error().message,
            QStringLiteral("event nested deeper than 64"));
  EXPECT_TRUE(decodeEventMap("{\"x\":1}").ok());
  EXPECT_FALSE(decodeEventMap("{\"x\":").ok());
  auto ordered = decodeEventMap("{\"z\":1,\"a\":2}");
  EXPECT_EQ(ordered.value().dump(), "{\"z\":1,\"a\":2}");
}

// Comparing the pointers shows that the view is the core's own buffer and not a copy. Display 0
// never gets a frame, so its size is 0 and its view has no data.
TEST_F(Ffi, FramesAreReadInPlace) {
  auto w = window();
  PlatformFFI& ffi = w->platformFFI();
  const SessionId id = SessionId::createV4();
  EXPECT_EQ(ffi.getRgba(id, 0, 16).data(), nullptr);  // no frame-pixel function before init
  ASSERT_TRUE(await(ffi.init(QStringLiteral("remote"))).ok());
  const uint8_t* frame = standIn.setFrame(id.toText(), 1, 64);
  EXPECT_EQ(ffi.getRgbaSize(id, 1).value(), 64u);
  EXPECT_EQ(ffi.getRgbaSize(id, 0).value(), 0u);
  auto view = ffi.getRgba(id, 1, 64);
  EXPECT_EQ(view.data(), frame);
  EXPECT_EQ(view.size(), 64u);
  EXPECT_EQ(ffi.getRgba(id, 0, 64).data(), nullptr);  // no frame for that display
  EXPECT_TRUE(ffi.nextRgba(id, 1).ok());
  EXPECT_TRUE(ffi.registerGpuTexture(id, 1, 0xABC).ok());
  // Entry 2 is the texture, after the session id and the display.
  EXPECT_EQ(standIn.calls("session_register_gpu_texture").at(0)["args"][2]["value"], 0xABC);
  EXPECT_FALSE(await(ffi.invokeMethod(QStringLiteral("anything"))).value());
}

TEST_F(Ffi, SessionIdsAreVersion4AndLowerCase) {
  const SessionId id = SessionId::createV4();
  const QString text = id.toText();
  EXPECT_EQ(text.size(), 36);
  EXPECT_EQ(text, text.toLower());
  // Index 14 follows a group of eight, a hyphen, a group of four and another hyphen: it is the
  // version digit of a UUID.
  EXPECT_EQ(text[14], QLatin1Char('4'));
  EXPECT_EQ(SessionId::fromText(text), id);
  // The last group has 11 digits instead of 12, so the text is one character short and gives no
  // id.
  EXPECT_FALSE(SessionId::fromText(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f")).has_value());
  EXPECT_NE(SessionId::createV4(), id);
}

}  // namespace
}  // namespace bridge
