// The calling contract against the stand-in core: sync, async and stream
// calls, what reaches the core, ownership of results and kind-8 values.

#include <gtest/gtest.h>
#include <test_support/log_capture.hpp>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "bridge/call.hpp"
#include "bridge/pallorin_impl.hpp"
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

struct Window {
  std::unique_ptr<WindowContext> context;
  std::unique_ptr<PallorinImpl> impl;

  explicit Window(std::set<std::string> hidden = {}) {
    WindowContext::Options o;
    o.lookup = StandIn::get().lookup(std::move(hidden));
    context = std::make_unique<WindowContext>(std::move(o));
    auto platform = PallorinPlatform::create(context->runtime(), context->symbolLookup());
    EXPECT_TRUE(platform.ok());
    impl = std::make_unique<PallorinImpl>(std::move(platform).value());
  }
  ~Window() {
    // The bridge object goes before the context, because its platform was created on that
    // context's runtime.
    impl.reset();
    context.reset();
  }
};

// Collects what a stream delivers.
template <class T>
struct Listener {
  std::vector<T> items;
  std::vector<BridgeError> errors;
  int done = 0;
  // The handlers capture `this`, so the listener must stay at its address while the subscription
  // lives. The tests declare listeners ahead of their subscriptions, which are then destroyed
  // first.
  StreamSubscription listen(Stream<T> s) {
    return s.listen([this](T item) { items.push_back(std::move(item)); },
                    [this](const BridgeError& e) { errors.push_back(e); }, [this] { ++done; });
  }
};

class Calls : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn.reset();
    standIn.addSession(session);
  }
  const StandIn& standIn = StandIn::get();
  SessionId session = *SessionId::fromText(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
};

TEST_F(Calls, SyncResultsDecodeAndAreReleasedOnce) {
  Window w;
  EXPECT_EQ(w.impl->translate(QStringLiteral("Close"), QStringLiteral("fr")).value(),
            QStringLiteral("Close"));
  EXPECT_EQ(w.impl->getLocalUiOption(QStringLiteral("k")).value(), QString());
  EXPECT_EQ(w.impl->isCustomClient().value(), false);
  EXPECT_GT(w.impl->versionToNumber(QStringLiteral("1.4.5")).value(), 0);
  // Four calls, four frees: each reply tree goes back once, whether it held text, a bool or an
  // integer.
  EXPECT_EQ(standIn.syncFrees(), 4u);
}

TEST_F(Calls, SyncFailures) {
  // A case sets up a reply or hides a symbol, makes one call and names the error expected. `frees`
  // counts reply trees handed back: 1 when the core returned a tree, however malformed, and 0 when
  // there was none to return.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::set<std::string> hidden;
    std::function<BridgeError(PallorinImpl&)> call;
    const char* code;
    const char* message;
    uint64_t frees;
  } cases[] = {
      {"false flag with text",
       [&] { standIn.setFault("is_custom_client", STANDIN_FAULT_ERROR_REPLY); },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC",
       "injected error",
       1},
      {"false flag with non-text",
       [&] { standIn.setFault("is_custom_client", STANDIN_FAULT_FALSE_FLAG); },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "the result's error is not a text",
       1},
      {"not a list",
       [&] { standIn.setFault("is_custom_client", STANDIN_FAULT_WRONG_KIND); },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "the result is not a two-item list",
       1},
      {"three items",
       [&] {
         // The trailing `true` makes the JSON the whole reply instead of its data item. The first
         // two items would pass as a reply of their own; the third one gets it refused.
         standIn.setReply("is_custom_client", json::array({true, true, nullptr}), true);
       },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "the result is not a two-item list",
       1},
      {"flag not a bool",
       [&] {
         // The integer 1 stands where the flag belongs. It isn't taken as true, although it is
         // nonzero.
         standIn.setReply("is_custom_client", json::array({true, 1}), true);
       },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "the result's success flag is not a bool",
       1},
      {"data of the wrong kind",
       [&] { standIn.setReply("is_custom_client", "yes"); },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "expected bool but got text",
       1},
      {"int32 out of range",
       [&] { standIn.setReply("get_double_click_time", 5000000000LL); },
       {},
       [](PallorinImpl& i) { return i.getDoubleClickTime().error(); },
       "EXECUTE_SYNC_ABORT",
       "integer 5000000000 does not fit int32",
       1},
      {"text not UTF-8",
       [&] {
         // The text's bytes in hex: 41 and 42 are plain ASCII, but ff cannot occur in UTF-8, so
         // decoding fails instead of substituting a character.
         standIn.setReply("translate", json{{"raw_text", "41ff42"}});
       },
       {},
       [](PallorinImpl& i) { return i.translate(QStringLiteral("x"), QStringLiteral("y")).error(); },
       "EXECUTE_SYNC_ABORT",
       "text is not valid UTF-8",
       1},
      {"invalid kind",
       [&] {
         // Sends a node whose kind tag is 11, which the reader refuses; the number comes back in
         // the message.
         standIn.setReply("is_custom_client", json{{"kind", 11}});
       },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "Can't read invalid data type 11",
       1},
      {"null result",
       [&] { standIn.setFault("is_custom_client", STANDIN_FAULT_NULL_RESULT); },
       {},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "null result",
       0},
      {"missing symbol",
       [] {},
       {"wire_is_custom_client"},
       [](PallorinImpl& i) { return i.isCustomClient().error(); },
       "EXECUTE_SYNC_ABORT",
       "Failed to lookup symbol 'wire_is_custom_client'",
       0},
      {"missing allocator",
       [] {},
       {"new_uint_8_list_0"},
       [](PallorinImpl& i) { return i.translate(QStringLiteral("x"), QStringLiteral("y")).error(); },
       "EXECUTE_SYNC_ABORT",
       "Failed to lookup symbol 'new_uint_8_list_0'",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before `arrange`: it clears the previous case's fault and counters, and in the
    // other order it would also wipe the fault just set.
    standIn.reset();
    c.arrange();
    Window w(c.hidden);
    BridgeError e = c.call(*w.impl);
    EXPECT_EQ(e.kind, BridgeError::Kind::Bridge);
    EXPECT_EQ(e.code.toStdString(), c.code);
    EXPECT_EQ(e.message.toStdString(), c.message);
    // These errors come from syncAbort, which puts the function's debug name in the details.
    // EXECUTE_SYNC errors carry no details, so they are left out here.
    if (e.code == QStringLiteral("EXECUTE_SYNC_ABORT")) {
      EXPECT_TRUE(e.details.get<QString>());
    }
    EXPECT_EQ(standIn.syncFrees(), c.frees);
    // A call stopped at symbol lookup must not have made argument buffers, since the core function
    // that would receive them is not reached.
    if (c.frees == 0) {
      EXPECT_EQ(standIn.allocations(), 0u);
    }
  }
}

TEST_F(Calls, AsyncReplies) {
  // `value` is null in the failing cases, where kind, code and message apply instead. A reply is a
  // list led by an action number: 0 brings a value, 1 an error, and 2 marks the end of a stream,
  // which counts as a failure for a call that waits for one value.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* value;  // the decoded text, or
    BridgeError::Kind kind;
    const char* code;
    const char* message;
  } cases[] = {
      {"success", [&] { standIn.setReply("main_generate2fa", "otpauth"); }, "otpauth", {}, "", ""},
      {"error reply", [&] { standIn.setFault("main_generate2fa", STANDIN_FAULT_ERROR_REPLY); }, nullptr,
       BridgeError::Kind::Bridge, "STANDIN_FAULT", "injected error"},
      {"end of stream", [&] { standIn.setReply("main_generate2fa", json::array({2}), true); }, nullptr,
       BridgeError::Kind::EndOfStream, "", "end of stream"},
      {"action 7",
       [&] {
         // 7 is not an action the decoder knows. The error is its own kind, Unsupported, and
         // prints the whole reply as [7, x].
         standIn.setReply("main_generate2fa", json::array({7, "x"}), true);
       },
       nullptr, BridgeError::Kind::Unsupported, "", "Unsupported message, action=7 raw=[7, x]"},
      {"wrong kind", [&] { standIn.setFault("main_generate2fa", STANDIN_FAULT_WRONG_KIND); }, nullptr,
       BridgeError::Kind::Type, "", "expected text but got double"},
      {"error with a non-text code",
       [&] {
         // An error reply is [1, code, message, details]. With the number 5 as its code the error
         // itself can't be read, so the call fails with a Type error and the message "m" is not
         // passed on.
         standIn.setReply("main_generate2fa", json::array({1, 5, "m", nullptr}), true);
       },
       nullptr, BridgeError::Kind::Type, "", "error reply needs a text code and message"},
      {"not a list", [&] { standIn.setReply("main_generate2fa", "0", true); }, nullptr,
       BridgeError::Kind::Type, "", "expected a reply list but got text"},
      {"empty list", [&] { standIn.setReply("main_generate2fa", json::array(), true); }, nullptr,
       BridgeError::Kind::Type, "", "empty reply list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.reset();
    c.arrange();
    Window w;
    auto r = await(w.impl->mainGenerate2Fa());
    if (c.value) {
      ASSERT_TRUE(r.ok()) << r.error().toString().toStdString();
      EXPECT_EQ(r.value().toStdString(), c.value);
      continue;
    }
    // Asserted, not just expected, because the lines below read the error and a successful outcome
    // has none.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().code.toStdString(), c.code);
    EXPECT_EQ(r.error().message.toStdString(), c.message);
  }
  // The table doesn't look at details, so this repeats the error reply to see that they arrive as
  // a list and print through Value::toString.
  standIn.reset();
  standIn.setFault("main_generate2fa", STANDIN_FAULT_ERROR_REPLY);
  Window w;
  EXPECT_EQ(await(w.impl->mainGenerate2Fa()).error().details.toString(), QStringLiteral("[detail, 1]"));
}

TEST_F(Calls, CursorShapeWithTheWrongByteCountFailsItsCall) {
  Window w;
  // 2x2 pixels at four bytes each would need 16 bytes, and 3 arrive, so the conversion fails. Only
  // this call is affected: the next one on the same window succeeds.
  standIn.setReply("session_get_cursor_shape", json::array({1, 2, 2, 2, {{"u8", {1, 2, 3}}}}));
  auto bad = await(w.impl->sessionGetCursorShape(session, QStringLiteral("7")));
  EXPECT_EQ(bad.error().message, QStringLiteral("cursor shape of 2x2 pixels carries 3 bytes"));
  // The same shape with the pixels as external data: 1x1 pixel needs 4 bytes and 4 arrive. The
  // first item, 1, ends up in hotx.
  standIn.setReply("session_get_cursor_shape", json::array({1, 2, 1, 1, {{"ext_u8", {1, 2, 3, 4}}}}));
  auto good = await(w.impl->sessionGetCursorShape(session, QStringLiteral("7")));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value()->hotx, 1);
  EXPECT_EQ(std::vector<uint8_t>(good.value()->colors.begin(), good.value()->colors.end()),
            (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(Calls, AsyncSecondReplyIsRefusedAndNotDelivered) {
  // Makes the core answer twice on the port of one call.
  standIn.setFault("set_local_ui_option", STANDIN_FAULT_SECOND_REPLY);
  Window w;
  int settled = 0;
  w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&](Outcome<void> r) {
    EXPECT_TRUE(r.ok());
    ++settled;
  });
  // settle delivers what is queued for the window, so it is run on each try until the reply has
  // come through.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return settled > 0;
  }));
  // One more round, so that a second reply delivered by mistake would show up in the count.
  settle();
  EXPECT_EQ(settled, 1);
  // The first reply is accepted and the second refused, because a call's port closes with its
  // answer. The core learns this from the result of its post.
  EXPECT_EQ(standIn.postResults(*standIn.port("set_local_ui_option")), (std::vector<bool>{true, false}));
  EXPECT_EQ(PortRegistry::instance().openPorts(), 0u);
}

TEST_F(Calls, AsyncMissingSymbolFailsInTheCallWithoutBuffers) {
  Window w({"wire_set_local_ui_option"});
  Future<void> f = w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v"));
  // The failure is in the future when the call returns, without any reply or event round.
  ASSERT_TRUE(f.isReady());
  auto r = await(std::move(f));
  EXPECT_EQ(r.error().kind, BridgeError::Kind::Lookup);
  EXPECT_EQ(r.error().message, QStringLiteral("Failed to lookup symbol 'wire_set_local_ui_option'"));
  // Lookup comes before argument conversion, so the two texts were not copied into buffers for a
  // function that can't be called.
  EXPECT_EQ(standIn.allocations(), 0u);
  EXPECT_TRUE(standIn.calls("set_local_ui_option").empty());
}

TEST_F(Calls, StreamsDeliverInOrderAndEndOnErrors) {
  // Each item is [0, value], and the first number inside the value picks the EventToUI case: [0,
  // "a"] becomes event and [1, 2] becomes rgba. The last entry is an error reply, which ends the
  // stream.
  standIn.scriptStream("session_start", json::array({json::array({0, json::array({0, "a"})}),
                                                     json::array({0, json::array({1, 2})}),
                                                     json::array({1, "E", "boom", nullptr})}));
  Window w;
  Listener<EventToUI> first;
  Listener<EventToUI> second;
  auto s1 = first.listen(w.impl->sessionStart(session, QStringLiteral("peer")));
  auto s2 = second.listen(w.impl->sessionStart(session, QStringLiteral("peer")));
  EXPECT_TRUE(s1.label().endsWith(QStringLiteral("_0")));
  // A label joins the function's name and a number that rises within the window, so two streams of
  // the same function can be told apart in the log.
  EXPECT_EQ(s2.label(), QStringLiteral("bridge_stream_session_start_1"));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !first.errors.empty() && !second.errors.empty();
  }));
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[0].toString(), QStringLiteral("EventToUI.event(field0: a)"));
  EXPECT_EQ(first.items[1].toString(), QStringLiteral("EventToUI.rgba(field0: 2)"));
  EXPECT_EQ(first.errors[0].code, QStringLiteral("E"));
  EXPECT_EQ(first.errors[0].message, QStringLiteral("boom"));
  const int64_t port = *standIn.port("session_start");
  // A well-formed item posted after the error. The stream has ended, so the item must be refused
  // and the listener must still hold two.
  standIn.post(port, json::array({0, json::array({1, 3})}));
  settle();
  EXPECT_EQ(first.items.size(), 2u);
  // Two items and the error were accepted; the late item was not.
  EXPECT_EQ(standIn.postResults(port), (std::vector<bool>{true, true, true, false}));
}

TEST_F(Calls, StreamEndsAtEndOfStreamAndAtUnreadableItems) {
  // The core posts the end of the stream and then one more item, which gives the results true and
  // false below.
  standIn.setFault("start_global_event_stream", STANDIN_FAULT_ITEMS_AFTER_END);
  Window w;
  Listener<QString> events;
  auto s = events.listen(w.impl->startGlobalEventStream(QStringLiteral("main")));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return events.done > 0;
  }));
  settle();
  EXPECT_TRUE(events.items.empty());
  EXPECT_EQ(standIn.postResults(*standIn.port("start_global_event_stream")),
            (std::vector<bool>{true, false}));

  Listener<EventToUI> items;
  auto s2 = items.listen(w.impl->sessionStart(session, QStringLiteral("p")));
  const int64_t port = *standIn.port("session_start");
  standIn.post(port, 5);  // not a list: ends the stream
  // There is no settle between these two posts, so the refusal of this valid item can't depend on
  // the first one having been delivered: the port closes when the unreadable item is posted.
  standIn.post(port, json::array({0, json::array({1, 1})}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !items.errors.empty();
  }));
  EXPECT_EQ(items.errors[0].message, QStringLiteral("expected a reply list but got int32"));
  EXPECT_TRUE(items.items.empty());
  EXPECT_EQ(standIn.postResults(port), (std::vector<bool>{true, false}));
}

TEST_F(Calls, CancelledStreamRefusesPostsAndMissingSymbolFailsAtListen) {
  Window w({"wire_session_start_with_displays"});
  Listener<EventToUI> l;
  auto sub = l.listen(w.impl->sessionStart(session, QStringLiteral("p")));
  const int64_t port = *standIn.port("session_start");
  // Cancelling closes the port at once, so the post that follows gets false and no item reaches
  // the listener.
  sub.cancel();
  standIn.post(port, json::array({0, json::array({1, 0})}));
  settle();
  EXPECT_EQ(standIn.postResults(port), std::vector<bool>{false});
  EXPECT_TRUE(l.items.empty());

  // The first stream has already converted its arguments, so the checks below compare with this
  // count and not with 0.
  const uint64_t before = standIn.allocations();
  Stream<EventToUI> hidden = w.impl->sessionStartWithDisplays(session, QStringLiteral("p"), {0, 1});
  EXPECT_EQ(standIn.allocations(), before);  // nothing converted before listen
  Listener<EventToUI> h;
  auto hsub = h.listen(std::move(hidden));
  // A stream does its lookup at listen, unlike a call with a single reply, which looks its symbol
  // up in the call itself.
  ASSERT_EQ(h.errors.size(), 1u);  // reported during listen
  EXPECT_EQ(h.errors[0].kind, BridgeError::Kind::Lookup);
  EXPECT_EQ(standIn.allocations(), before);
}

// A handler may cancel its own stream or end its window while it runs: its
// state lives until it returns, and what is still queued is dropped.
TEST_F(Calls, HandlersMayCloseTheirPortOrEndTheWindow) {
  {
    Window w;
    auto seen = std::make_shared<std::vector<int32_t>>();
    StreamSubscription sub;
    // The handler uses `sub` by reference before it seems to be set. That works because items wait
    // in the queue until settle, and by then the assignment is done.
    sub = w.impl->sessionStart(session, QStringLiteral("p")).listen([&sub, seen](EventToUI item) {
      // Cancels from inside the handler that the subscription owns. The next line then uses the
      // captured `seen`, which would be freed memory if cancelling destroyed the handler right
      // away.
      sub.cancel();
      seen->push_back(static_cast<int32_t>(item.toString().size()));  // the callback's state is still alive
    });
    const int64_t port = *standIn.port("session_start");
    standIn.post(port, json::array({0, json::array({1, 1})}));
    standIn.post(port, json::array({0, json::array({1, 2})}));
    standIn.waitIdle();  // both accepted and queued
    settle();
    // Two items were accepted but one was seen: the second was still queued when the handler
    // cancelled, and was dropped.
    EXPECT_EQ(seen->size(), 1u);
    EXPECT_EQ(standIn.postResults(port), (std::vector<bool>{true, true}));
    // Posted after the cancel, so this one is refused at the port instead of being accepted and
    // dropped later.
    standIn.post(port, json::array({0, json::array({1, 3})}));
    settle();
    EXPECT_EQ(standIn.postResults(port).back(), false);
    EXPECT_EQ(w.context->runtime().openPorts(), 0u);
  }
  {
    // The registry counts ports for the whole process, so the check at the end compares with this
    // number instead of 0.
    const std::size_t ports = PortRegistry::instance().openPorts();
    auto w = std::make_unique<Window>();
    int settled = 0;
    for (int i = 0; i < 3; ++i) {
      w->impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&](Outcome<void> r) {
        EXPECT_TRUE(r.ok());
        ++settled;
        // Destroys the window from within one of its own continuations, while the other two calls
        // still wait for theirs.
        w.reset();
      });
    }
    // Waits until the core has posted its replies, so that the other two are already queued when
    // the first continuation ends the window.
    standIn.waitIdle();
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return settled > 0;
    }));
    settle();
    EXPECT_EQ(settled, 1);  // the others were abandoned with their window
    EXPECT_EQ(PortRegistry::instance().openPorts(), ports);
  }
}

// Many calls in flight: every one settles once, the registry grows and goes
// back to where it was, and answered or never-issued ports refuse posts.
TEST_F(Calls, ManyCallsInFlightSettleOnceAndLeaveNoPorts) {
  // The starting count, taken before the window exists, which the registry must return to after
  // the calls and again after the streams.
  const std::size_t ports = PortRegistry::instance().openPorts();
  Window w;
  constexpr int kCalls = 3000;
  std::vector<int> settled(kCalls, 0);
  for (int i = 0; i < kCalls; ++i) {
    w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&settled, i](Outcome<void> r) {
      EXPECT_TRUE(r.ok());
      ++settled[static_cast<std::size_t>(i)];
    });
  }
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return std::count(settled.begin(), settled.end(), 1) == kCalls;
  }));
  standIn.waitIdle();
  settle();
  // Counts the calls settled exactly once. One settled twice would hold 2 and fall out of the
  // count, so the check finds double delivery as well as loss.
  EXPECT_EQ(std::count(settled.begin(), settled.end(), 1), kCalls);
  EXPECT_EQ(PortRegistry::instance().openPorts(), ports);
  EXPECT_EQ(w.context->runtime().openPorts(), 0u);

  // Streams stay open until cancelled: many at once, each still reached.
  constexpr std::size_t kStreams = 1000;
  // Sized up front because the handlers hold each listener's address; a vector that grew would
  // move the listeners away from under them. It is also declared before `subs`, so the
  // subscriptions go first.
  std::vector<Listener<EventToUI>> listeners(kStreams);
  std::vector<StreamSubscription> subs;
  for (auto& l : listeners) subs.push_back(l.listen(w.impl->sessionStart(session, QStringLiteral("p"))));
  EXPECT_EQ(PortRegistry::instance().openPorts(), ports + kStreams);
  const auto started = standIn.calls("session_start");
  ASSERT_EQ(started.size(), kStreams);
  for (std::size_t i = 0; i < kStreams; ++i) {
    // Stream i gets the value i, so an item delivered to the wrong listener would show in its
    // text.
    standIn.post(started[i]["port"].get<int64_t>(), json::array({0, json::array({1, i})}));
  }
  standIn.waitIdle();
  settle();
  // A sample is enough here: 0, 97, 194 and so on up to 970, eleven streams in all.
  for (std::size_t i = 0; i < kStreams; i += 97) {
    SCOPED_TRACE(i);
    ASSERT_EQ(listeners[i].items.size(), 1u);
    EXPECT_EQ(listeners[i].items[0].toString(), QStringLiteral("EventToUI.rgba(field0: %1)").arg(i));
  }
  // Destroying a subscription cancels it, so clearing the vector closes the 1000 ports.
  subs.clear();
  EXPECT_EQ(PortRegistry::instance().openPorts(), ports);
  UiCObject none{};
  none.kind = UI_KIND_NULL;
  // One port that was answered long ago, then 0, -1 and 2 to the power of 60, which were not
  // handed out. The node posted is a valid null, so a refusal can only be due to the port.
  for (int64_t port : {*standIn.port("set_local_ui_option"), int64_t{0}, int64_t{-1}, int64_t{1} << 60}) {
    SCOPED_TRACE(port);
    EXPECT_FALSE(PortRegistry::instance().post(port, &none));
  }
}

TEST_F(Calls, ArgumentsReachTheCoreInWireForm) {
  Window w;
  static_cast<void>(w.impl->sessionAddSync(session, QString(), false, true, false, false, true, QString(),
                                           false, QStringLiteral("pässwörd"), true, std::nullopt));
  auto call = standIn.calls("session_add_sync").at(0);
  const auto& a = call["args"];
  EXPECT_EQ(a[0]["value"], "0f1e2d3c4b5a49788695a4b3c2d1e0ff");  // 16 bytes in text order
  EXPECT_EQ(a[0]["count"], 16);
  EXPECT_EQ(a[1]["null"], false);  // empty text: a buffer of count 0
  EXPECT_EQ(a[1]["count"], 0);
  EXPECT_EQ(a[3]["value"], true);
  EXPECT_EQ(a[9]["value"], "pässwörd");
  // Eight characters, of which ä and ö take two bytes each: 6 + 2 * 2 = 10.
  EXPECT_EQ(a[9]["count"], 10);    // UTF-8 bytes
  EXPECT_EQ(a[11]["null"], true);  // absent optional text
  static_cast<void>(await(w.impl->queryOnlines({})));
  EXPECT_EQ(standIn.calls("query_onlines").at(0)["args"][0]["count"], 0);
  // An empty list goes over like an empty text, as a buffer of count 0. Null is kept for an
  // optional argument that is absent.
  EXPECT_EQ(standIn.calls("query_onlines").at(0)["args"][0]["null"], false);
  static_cast<void>(await(w.impl->queryOnlines({QStringLiteral("a"), QString()})));
  // The empty text stays an element of its own, so the list keeps its length of 2.
  EXPECT_EQ(standIn.calls("query_onlines").at(1)["args"][0]["value"], json::array({"a", ""}));
  static_cast<void>(await(w.impl->sessionSwitchDisplay(true, session, {3, 1, 2})));
  // Out of numeric order on purpose, to show that the list is passed on as given.
  EXPECT_EQ(standIn.calls("session_switch_display").at(0)["args"][2]["value"], json::array({3, 1, 2}));
}

TEST_F(Calls, ExternalValuesAreReleasedExactlyOnce) {
  {  // consumed
    Window w;
    auto r = await(w.impl->sessionGetCustomImageQuality(session));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r.value())[0], 50);
    // Still live, because the result refers to the core's memory instead of copying it.
    EXPECT_EQ(standIn.liveExternals(), 1u);
    // Overwriting the outcome drops the last holder of the array, and that is the moment the
    // release must run, once.
    r = Outcome<std::optional<Int32List>>(BridgeError::type(QString()));
    EXPECT_EQ(standIn.releases(), 1u);
  }
  // A stream item of EventToUI's case 3: 1x1 pixel whose four bytes are a kind-8 value. The blocks
  // below count the release of those bytes.
  const json cursor = json::array({0, json::array({3, "c", 0, 0, 1, 1, {{"ext_u8", {1, 2, 3, 4}}}})});
  {  // dropped after cancel: the core keeps it and releases it
    standIn.reset();
    standIn.addSession(session);
    Window w;
    Listener<EventToUI> l;
    auto sub = l.listen(w.impl->sessionStart(session, QStringLiteral("p")));
    sub.cancel();
    standIn.post(*standIn.port("session_start"), cursor);
    settle();
    EXPECT_EQ(standIn.releases(), 1u);
  }
  {  // still queued when the window dies
    standIn.reset();
    standIn.addSession(session);
    auto w = std::make_unique<Window>();
    Listener<EventToUI> l;
    auto sub = l.listen(w->impl->sessionStart(session, QStringLiteral("p")));
    standIn.post(*standIn.port("session_start"), cursor);
    standIn.waitIdle();  // posted and accepted, not yet delivered
    EXPECT_EQ(standIn.postResults(*standIn.port("session_start")), std::vector<bool>{true});
    EXPECT_EQ(standIn.releases(), 0u);
    // The queued item dies with its window and has to release its data on the way. `sub` outlives
    // the window here, so its own destruction must cope with the stream being gone.
    w.reset();
    EXPECT_EQ(standIn.releases(), 1u);
    EXPECT_TRUE(l.items.empty());
  }
  {  // in a tree that fails to convert: the call gets the error
    standIn.reset();
    standIn.addSession(session);
    // The good kind-8 value stands before a node of kind 12, which makes the conversion of the
    // whole tree fail. The array must be released even though the caller gets nothing but an
    // error.
    standIn.setReply("session_get_custom_image_quality",
                     json::array({0, json::array({{{"ext_i32", {1}}}, {{"kind", 12}}})}), true);
    Window w;
    auto r = await(w.impl->sessionGetCustomImageQuality(session));
    EXPECT_EQ(r.error().message, QStringLiteral("Can't read invalid data type 12"));
    EXPECT_EQ(standIn.releases(), 1u);
  }
  {  // in a tree refused for its depth: released all the same
    standIn.reset();
    json deep = {{"ext_i32", {1}}};
    // Wraps the value in 70 lists, which is past the limit of 64.
    for (int i = 0; i < 70; ++i) deep = json::array({deep});
    standIn.setReply("session_get_custom_image_quality", deep);
    Window w;
    auto r = await(w.impl->sessionGetCustomImageQuality(session));
    EXPECT_EQ(r.error().message, QStringLiteral("value nested deeper than 64"));
    EXPECT_EQ(standIn.releases(), 1u);
    // The post was accepted although the tree can't be used, so the release is up to the bridge
    // and not to the core.
    EXPECT_EQ(standIn.postResults(*standIn.port("session_get_custom_image_quality")),
              std::vector<bool>{true});
  }
  EXPECT_EQ(standIn.liveExternals(), 0u);
}

// A continuation, a coroutine or a stream callback that throws is logged or
// fails its own future; the reply or item is dropped and later ones arrive.
TEST_F(Calls, FailingContinuationsAndCallbacksAreDropped) {
  test_support::LogCapture log;
  Window w;
  int settled = 0;
  w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&](Outcome<void>) {
    // Counted before the throw, so the wait below can reach 2 even though this continuation fails.
    ++settled;
    throw std::runtime_error("continuation broke");
  });
  w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("w")).then([&](Outcome<void>) { ++settled; });
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return settled == 2;
  }));
  EXPECT_EQ(log.count_containing("continuation failed: continuation broke"), 1u);

  // A coroutine lambda reads its captures through the lambda object, which must therefore live
  // until the coroutine ends. Keeping it in `task` does that; a temporary called in place would be
  // gone after the first suspension.
  auto task = [&]() -> Future<int> {
    Outcome<void> r = co_await w.impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v"));
    // The reply succeeds, so this throws and the co_return is not reached. The exception becomes
    // the outcome of the future instead of leaving through the event loop.
    if (r) throw std::runtime_error("coroutine broke");
    co_return 1;
  };
  auto failed = await(task());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, BridgeError::Kind::Exception);
  EXPECT_EQ(failed.error().message, QStringLiteral("coroutine broke"));

  std::vector<std::string> items;
  auto sub = w.impl->sessionStart(session, QStringLiteral("p")).listen([&](EventToUI item) {
    // Item 1 throws and is lost; item 2 must still arrive, because a failing callback doesn't end
    // its stream.
    if (item == EventToUI{EventToUI::Rgba{1}}) throw std::runtime_error("item broke");
    items.push_back(item.toString().toStdString());
  });
  const int64_t port = *standIn.port("session_start");
  standIn.post(port, json::array({0, json::array({1, 1})}));
  standIn.post(port, json::array({0, json::array({1, 2})}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !items.empty();
  }));
  EXPECT_EQ(items, std::vector<std::string>{"EventToUI.rgba(field0: 2)"});
  EXPECT_EQ(log.count_containing("bridge_stream_session_start_0: callback failed: item broke"), 1u);
}

TEST_F(Calls, WindowsKeepPortsAndCountersApart) {
  // Held by pointer so that it can be destroyed while the second window goes on.
  auto w1 = std::make_unique<Window>();
  Window w2;
  Listener<QString> l1;
  Listener<QString> l2;
  auto s1 = l1.listen(w1->impl->startGlobalEventStream(QStringLiteral("main")));
  auto s2 = l2.listen(w2.impl->startGlobalEventStream(QStringLiteral("cm")));
  EXPECT_EQ(s1.label(), s2.label());  // each window counts from 0
  const int64_t p1 = *standIn.port("start_global_event_stream", 0);
  const int64_t p2 = *standIn.port("start_global_event_stream", 1);
  // The labels are equal, but the ports come from one registry for the whole process and must
  // differ, or the posts below would reach the wrong window.
  EXPECT_NE(p1, p2);
  standIn.post(p1, json::array({0, "{\"name\":\"one\"}"}));
  standIn.post(p2, json::array({0, "{\"name\":\"two\"}"}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return l1.items.size() == 1 && l2.items.size() == 1;
  }));
  EXPECT_EQ(l2.items[0], QStringLiteral("{\"name\":\"two\"}"));
  // Ends the first stream, and the next line its window. The second window's port must go on
  // accepting posts.
  s1 = StreamSubscription();
  w1.reset();
  standIn.post(p1, json::array({0, "{}"}));
  standIn.post(p2, json::array({0, "{}"}));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return l2.items.size() == 2;
  }));
  EXPECT_EQ(standIn.postResults(p1), (std::vector<bool>{true, false}));
  EXPECT_EQ(standIn.postResults(p2), (std::vector<bool>{true, true}));
}

TEST_F(Calls, SecondBridgeObjectInAWindowIsRefused) {
  Window w;
  // The Window constructor has already created a platform on this runtime, so this second one
  // comes back as an error.
  auto again = PallorinPlatform::create(w.context->runtime(), w.context->symbolLookup());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, QStringLiteral("BRIDGE_EXISTS"));
}

TEST_F(Calls, DebugLinesHideSecretsAndResultValues) {
  test_support::LogCapture log;
  standIn.setReply("main_test_if_valid_server", "");
  Window w;
  static_cast<void>(await(w.impl->mainSetSocks(QStringLiteral("socks5://h:1"), QStringLiteral("bob"),
                                               QStringLiteral("hunter2"))));
  static_cast<void>(
      await(w.impl->mainTestIfValidServer(QStringLiteral("socks5://bob:hunter2@h:1080"), true)));
  static_cast<void>(w.impl->translate(QStringLiteral("Hello there"), QStringLiteral("de")));
  EXPECT_GT(log.count_containing("call main_set_socks(proxy: <secret 12 bytes>, username: <secret 3 bytes>, "
                                 "password: <secret 7 bytes>)"),
            0u);
  // An address keeps its user name and host in the log, and just the password is masked.
  EXPECT_GT(log.count_containing("server: \"socks5://bob:***@h:1080\""), 0u);
  EXPECT_EQ(log.count_containing("hunter2"), 0u);
  EXPECT_GT(log.count_containing("translate -> "), 0u);
  // `translate` returned the text it was given, so "Hello" in a result line would be a leaked
  // value. Argument lines are passed over, since an ordinary argument may appear there.
  for (const auto& line : log.messages()) {
    if (line.find(" -> ") != std::string::npos) {
      EXPECT_EQ(line.find("Hello"), std::string::npos) << line;
    }
  }
}

// URL arguments logged by the bridge use the shared redaction; the text
// round trip through UTF-8 keeps everything else as it was.
TEST(RedactUrl, MasksUserInfoAndKeepsTheRest) {
  // In the second case each address of a comma-separated list is masked on its own. In the third
  // the @ comes after the slash that ends the host part, so there is no user info and the text
  // stays as it was.
  const struct {
    QString in;
    QString out;
  } cases[] = {
      {QStringLiteral("socks5://bob:pw@h:1080"), QStringLiteral("socks5://bob:***@h:1080")},
      {QStringLiteral("turn:u:p@h,turn:v:q@g"), QStringLiteral("turn:u:***@h,turn:v:***@g")},
      {QStringLiteral("http://h\u00e9:80/a@b"), QStringLiteral("http://h\u00e9:80/a@b")},
      {QStringLiteral("https://j\u00f6rg:x@h"), QStringLiteral("https://j\u00f6rg:***@h")},
      {QString(), QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(detail::redactUrl(c.in), c.out);
  }
}

}  // namespace
}  // namespace bridge
