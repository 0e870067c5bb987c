// The bridge facade: FakeBridge's record and scripts, init over an injected
// bridge, and the interface core over the stand-in core through Bridge&.
#include <gtest/gtest.h>

#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "ui/core/options.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Without a script, a synchronous call answers at once with its type's empty value, while an
// asynchronous one isn't ready yet when it returns.
TEST(FakeBridgeTest, RecordsCallsAndAnswersUnscriptedOnesWithEmptyValues) {
  bridge::FakeBridge fake;
  EXPECT_EQ(fake.mainGetOptionSync(QStringLiteral("k")).value(), QString());
  EXPECT_FALSE(fake.isCustomClient().value());
  EXPECT_EQ(fake.versionToNumber(QStringLiteral("1.0")).value(), 0);
  EXPECT_TRUE(fake.mainGetFav().isReady() == false);
  fake.push("main_get_option_sync", FakeJson("Y"));
  // Scripted answers are used up in the order pushed: the first call below gets "Y", the second
  // this error.
  fake.push("main_get_option_sync", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no")));
  EXPECT_EQ(fake.mainGetOptionSync(QStringLiteral("a")).value(), QStringLiteral("Y"));
  EXPECT_FALSE(fake.mainGetOptionSync(QStringLiteral("b")).ok());
  // A scripted value of the wrong type comes back as a Type error; it isn't converted to a bool.
  fake.push("is_custom_client", FakeJson("not a bool"));
  EXPECT_EQ(fake.isCustomClient().error().kind, bridge::BridgeError::Kind::Type);
  // The record covers every call of that name, including the unscripted first one and the one that
  // failed.
  EXPECT_EQ(fake.callsOf("main_get_option_sync"),
            (std::vector<FakeJson>{{{"key", "k"}}, {{"key", "a"}}, {{"key", "b"}}}));
  EXPECT_EQ(fake.callNames().front(), "main_get_option_sync");
}

TEST(FakeBridgeTest, AsyncAnswersComeOnTheNextTurnOrWhenReleased) {
  bridge::FakeBridge fake;
  std::vector<std::string> got;
  fake.push("main_get_option", FakeJson("v"));
  fake.mainGetOption(QStringLiteral("k")).then([&](bridge::Outcome<QString> r) {
    got.push_back(r->toStdString());
  });
  // The answer is already scripted, yet the continuation has to wait for a turn of the event loop.
  EXPECT_TRUE(got.empty());
  test::turn();
  EXPECT_EQ(got, std::vector<std::string>{"v"});

  fake.hold("main_get_option");
  fake.mainGetOption(QStringLiteral("k")).then([&](bridge::Outcome<QString>) { got.push_back("held"); });
  // Draining the loop doesn't deliver a held answer; only release() does, and it returns how many
  // it let go.
  test::drain();
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(fake.release("main_get_option"), 1u);
  EXPECT_EQ(got.back(), "held");
}

TEST(FakeBridgeTest, TheTestDrivesStreams) {
  bridge::FakeBridge fake;
  std::vector<QString> items;
  bool done = false;
  auto sub = fake.startGlobalEventStream(QStringLiteral("main"))
                 .listen([&](QString t) { items.push_back(t); }, {}, [&] { done = true; });
  EXPECT_EQ(fake.streamListeners("start_global_event_stream"), 1u);
  fake.pushStream("start_global_event_stream", QStringLiteral("{\"name\":\"theme\"}"));
  fake.endStream("start_global_event_stream");
  // Items and the end of the stream reach the listener inside the push and end calls, so no turn
  // is needed before checking.
  EXPECT_EQ(items, std::vector<QString>{QStringLiteral("{\"name\":\"theme\"}")});
  EXPECT_TRUE(done);
}

TEST(FacadeTest, InitOverFakeBridgeKeepsTheLandedOrderWithoutAFrameFunction) {
  test::TestWindow w;
  bool done = false;
  w.ctx->platformFFI().init(QStringLiteral("main")).then([&](bridge::Outcome<void>) { done = true; });
  test::drain();
  ASSERT_TRUE(done);
  // The exact list pins both the order of the start-up calls and that init makes no others through
  // the bridge.
  EXPECT_EQ(
      w.fake->callNames(),
      (std::vector<std::string>{"main_start_ipc_url_server", "start_global_event_stream", "main_device_id",
                                "main_device_name", "main_set_home_dir", "main_init"}));
  // With an injected bridge, init uses that very object and makes no implementation of its own.
  EXPECT_EQ(w.ctx->platformFFI().ffiBind(), w.fake.get());
  EXPECT_EQ(w.ctx->platformFFI().pallorinImpl(), nullptr);
  EXPECT_TRUE(w.ctx->platformFFI().getRgba(bridge::SessionId::createV4(), 0, 16).empty());
}

// `resumed` turns true only if the coroutine continues past the co_await. Both references must
// stay valid for as long as it might.
Task<void> awaitHeld(WindowContext& ctx, bool& resumed) {
  auto r = co_await ctx.bridge().mainGetOption(QStringLiteral("k"));
  static_cast<void>(r);
  resumed = true;
}

// Two ways of waiting are tested: a coroutine spawned in the window's scope, and a continuation
// tied to that scope by the pointer given to then(). Neither may run once the window is gone.
TEST(FacadeTest, AnAnswerReleasedAfterItsWindowDiedSettlesNothing) {
  auto w = std::make_unique<test::TestWindow>();
  auto fake = w->fake;  // the fake outlives the window here
  fake->hold("main_get_option");
  bool resumed = false;
  bool thenRan = false;
  spawn(*w->ctx, "held", awaitHeld(*w->ctx, resumed));
  fake->mainGetOption(QStringLiteral("x")).then(&w->ctx->tasks(), [&](bridge::Outcome<QString>) {
    thenRan = true;
  });
  w.reset();
  // Both held answers are still there to release, though nobody is left to receive them.
  EXPECT_EQ(fake->release(), 2u);
  test::drain();
  EXPECT_FALSE(resumed);
  EXPECT_FALSE(thenRan);
}

// ---- over the stand-in core ------------------------------------------------

struct StandInWindow {
  const bridge::test::StandIn& standIn = bridge::test::StandIn::get();
  std::unique_ptr<WindowContext> ctx;
  StandInWindow() {
    standIn.reset();
    bridge::WindowContext::Options o;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    // No bridge is injected, so the window has none until init has made it; awaiting it here lets
    // tests use bridge() straight away. EXPECT is used because ASSERT can't return from a
    // constructor.
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
  }
};

TEST(StandInTest, OptionsTranslationAndVersionsThroughBridge) {
  StandInWindow s;
  auto& ctx = *s.ctx;
  s.standIn.setReply("main_get_option_sync", "N");
  EXPECT_FALSE(mainGetBoolOptionSync(ctx, QStringLiteral("enable-audio")).value());
  EXPECT_EQ(s.standIn.calls("main_get_option_sync").at(0)["args"][0]["value"], "enable-audio");

  s.standIn.setReply("main_set_option", nullptr);  // the stand-in has no option store yet
  auto written = bridge::test::await(mainSetBoolOption(ctx, QStringLiteral("allow-remote-restart"), true));
  ASSERT_TRUE(written.ok()) << written.error().toString().toStdString();
  const auto set = s.standIn.calls("main_set_option").at(0)["args"];
  EXPECT_EQ(set[0]["value"], "allow-remote-restart");
  // The bool travels to the core as text: true is written as "Y".
  EXPECT_EQ(set[1]["value"], "Y");

  s.standIn.setReply("translate", "T");
  // The core is asked twice, and the two "T" replies are joined again with ": ".
  EXPECT_EQ(translate(ctx, QStringLiteral("Failed to a: b")), QStringLiteral("T: T"));
  EXPECT_EQ(s.standIn.calls("translate").size(), 2u);

  s.standIn.setReply("version_to_number", 7);
  // Both versions turn into 7, so they compare equal. The two recorded calls show that identical
  // strings are still both converted.
  EXPECT_EQ(versionCmp(ctx, QStringLiteral("1.4.0"), QStringLiteral("1.4.0")).value(), 0);
  EXPECT_EQ(s.standIn.calls("version_to_number").size(), 2u);
}

TEST(StandInTest, IsCustomClientIsAskedOncePerWindow) {
  StandInWindow a;
  a.standIn.setReply("is_custom_client", true);
  EXPECT_TRUE(a.ctx->isCustomClient());
  EXPECT_TRUE(a.ctx->isCustomClient());
  EXPECT_EQ(defaultOptionYes(*a.ctx), QStringLiteral("Y"));
  // Three uses, two direct and one through defaultOptionYes, cost the core a single call, as the
  // window keeps the first answer.
  EXPECT_EQ(a.standIn.calls("is_custom_client").size(), 1u);
}

Task<int> waitForOption(WindowContext& ctx, bool& resumed) {
  auto r = co_await ctx.bridge().mainGetOption(QStringLiteral("k"));
  resumed = true;
  co_return r ? 1 : 0;
}

TEST(StandInTest, AWindowDestroyedWithARealReplyQueuedResumesNothing) {
  auto s = std::make_unique<StandInWindow>();
  bool resumed = false;
  spawn(*s->ctx, "option", waitForOption(*s->ctx, resumed));
  const auto& standIn = s->standIn;
  s.reset();
  // Gives the late reply its chance to arrive before checking that nothing resumed.
  bridge::test::settle();
  test::drain();
  EXPECT_FALSE(resumed);
  standIn.waitIdle();
}

}  // namespace
}  // namespace ui
