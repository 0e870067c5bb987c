/*
 * Checks the shared peer states and the window-wide state against a test window with a fake core.
 * The peer tests follow the life of the registry entries: what a repeated init resets, and when
 * counted removal drops them. The StateGlobal tests cover how full screen and maximised together
 * decide the edge, border and tab bar values, when the core is asked for the input source, and the
 * stored resolution choices. Each test builds its own window, so no state passes from one to the
 * next.
 */
#include "ui/models/shared_states.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

const QString kPeer = QStringLiteral("123456789");

TEST(SharedStatesTest, SecondInitResetsAllButThePrivacyModeTextAndConnectionType) {
  test::TestWindow w;
  auto& ctx = *w.ctx;
  initSharedStates(ctx, kPeer);
  ConnectionTypeState::init(ctx, kPeer);
  // Each value set here differs from the one a fresh entry starts with, otherwise a reset could
  // not be told from a kept value.
  PrivacyModeState::find(ctx, kPeer).set(QStringLiteral("privacy_mode_impl_mag"));
  BlockInputState::find(ctx, kPeer).set(true);
  CurrentDisplayState::find(ctx, kPeer).set(2);
  KeyboardEnabledState::find(ctx, kPeer).set(false);
  FingerprintState::find(ctx, kPeer).set(QStringLiteral("ab:cd"));
  UnreadChatCountState::find(ctx, kPeer).set(4);
  PeerBoolOption::find(ctx, kPeer).set(true);
  ConnectionTypeState::find(ctx, kPeer).secure.set(QStringLiteral("secure"));

  initSharedStates(ctx, kPeer);
  ConnectionTypeState::init(ctx, kPeer);
  EXPECT_EQ(PrivacyModeState::find(ctx, kPeer).get(), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_FALSE(BlockInputState::find(ctx, kPeer).get());
  EXPECT_EQ(CurrentDisplayState::find(ctx, kPeer).get(), 0);
  EXPECT_TRUE(KeyboardEnabledState::find(ctx, kPeer).get());
  EXPECT_TRUE(FingerprintState::find(ctx, kPeer).get().isEmpty());
  EXPECT_EQ(UnreadChatCountState::find(ctx, kPeer).get(), 0);
  EXPECT_FALSE(PeerBoolOption::find(ctx, kPeer).get());
  EXPECT_EQ(ConnectionTypeState::find(ctx, kPeer).secure.get(), QStringLiteral("secure"));
  // secure was kept but setDirect was never called, and secure alone does not make the connection
  // type valid.
  EXPECT_FALSE(ConnectionTypeState::find(ctx, kPeer).isValid());
  EXPECT_EQ(PeerBoolOption::tag(kPeer), QStringLiteral("peer_{zoom-cursor}_123456789"));
}

// Two pages of one peer: disposing one keeps the states for the other; the
// second disposal removes them.
TEST(SharedStatesTest, DisposingOneOfTwoPagesKeepsThePeersStates) {
  test::TestWindow w;
  auto& ctx = *w.ctx;
  initSharedStates(ctx, kPeer);
  // The second init stands for the second page and raises the count to 2. The display is set
  // afterwards because this init would reset it to 0.
  initSharedStates(ctx, kPeer);
  CurrentDisplayState::find(ctx, kPeer).set(1);
  removeSharedStates(ctx, kPeer);
  EXPECT_EQ(CurrentDisplayState::find(ctx, kPeer).get(), 1);
  EXPECT_NO_THROW(KeyboardEnabledState::find(ctx, kPeer));
  removeSharedStates(ctx, kPeer);
  EXPECT_THROW(CurrentDisplayState::find(ctx, kPeer), RegistryError);
  EXPECT_EQ(CurrentDisplayState::tryFind(ctx, kPeer), nullptr);
  // An empty registry shows that removal covers every state init registered; one left out of
  // removeSharedStates would still be counted here.
  EXPECT_EQ(ctx.registry().size(), 0u);
  // Never registered: nothing happens.
  removeSharedStates(ctx, QStringLiteral("other"));
  ConnectionTypeState::remove(ctx, QStringLiteral("other"));
}

TEST(SharedStatesTest, RemoteCountHasOneTagForEveryPeer) {
  test::TestWindow w;
  RemoteCountState::init(*w.ctx);
  RemoteCountState::find(*w.ctx).set(3);
  RemoteCountState::init(*w.ctx);
  // The second init puts the count back to 1, not to 0 and not to the 3 set before.
  EXPECT_EQ(RemoteCountState::find(*w.ctx).get(), 1);
  // There is no peer id in this tag, so nothing follows the underscore.
  EXPECT_EQ(RemoteCountState::tag(), QStringLiteral("remote_count_"));
}

TEST(StateGlobalTest, FullscreenAndMaximise) {
  test::TestWindow w;
  std::vector<bool> requests;
  // Records what the native window is asked for. The state changes can then be checked apart from
  // the requests.
  w.ctx->procFullscreenNative = [&](bool on) { requests.push_back(on); };
  StateGlobal& s = stateGlobal(*w.ctx);
  EXPECT_EQ(&stateGlobal(*w.ctx), &s);
  EXPECT_EQ(s.tabBarHeight(), 28);

  s.setFullscreen(true);
  EXPECT_FALSE(s.showTabBar.get());
  EXPECT_EQ(s.tabBarHeight(), 0);
  EXPECT_EQ(s.resizeEdgeSize.get(), 0);
  EXPECT_EQ(s.windowBorderWidth.get(), 0);
  s.setFullscreen(true);  // unchanged: nothing
  // If this were stored, the edge size would stay 0 after leaving full screen below instead of
  // going back to 5.
  s.setMaximized(true);   // ignored in full screen
  EXPECT_FALSE(s.maximize.get());
  s.setFullscreen(false, false);
  EXPECT_EQ(s.tabBarHeight(), 28);
  EXPECT_EQ(s.resizeEdgeSize.get(), 5);
  EXPECT_EQ(s.windowBorderWidth.get(), kWindowBorderWidth);
  // Of the four calls so far just the first produced a request: one was unchanged, one was ignored
  // and one had procWnd false.
  EXPECT_EQ(requests, std::vector<bool>{true});  // procWnd false asks nothing

  s.setMaximized(true);
  // Maximised alone removes the resize edge, and a trip through full screen must not bring it
  // back.
  EXPECT_EQ(s.resizeEdgeSize.get(), 0);
  s.setFullscreen(true);
  s.setFullscreen(false);
  EXPECT_EQ(s.resizeEdgeSize.get(), 0);  // still maximised
  EXPECT_EQ(toString(SvcStatus::ready), QStringLiteral("SvcStatus.ready"));
}

TEST(StateGlobalTest, InputSourceIsAskedOnceUnlessForced) {
  test::TestWindow w;
  w.fake->setHandler("main_get_input_source",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Input source 2"); });
  StateGlobal& s = stateGlobal(*w.ctx);
  EXPECT_EQ(s.getInputSource(), QStringLiteral("Input source 2"));
  // The second call is answered from the cache, so the count stays at 1 until the forced one.
  s.getInputSource();
  EXPECT_EQ(w.fake->countOf("main_get_input_source"), 1u);
  s.getInputSource(true);
  EXPECT_EQ(w.fake->countOf("main_get_input_source"), 2u);

  bool done = false;
  s.setInputSource(bridge::SessionId::createV4(), QStringLiteral("Input source 1"))
      .then([&](bridge::Outcome<void>) { done = true; });
  test::drain();
  EXPECT_TRUE(done);
  // The read comes last, after the set, so the cache ends with the core's answer and not with the
  // name that was passed in.
  EXPECT_EQ(w.fake->callNames().back(), "main_get_input_source");
  EXPECT_EQ(w.fake->countOf("main_set_input_source"), 1u);
}

TEST(StateGlobalTest, ResolutionChoices) {
  test::TestWindow w;
  StateGlobal& s = stateGlobal(*w.ctx);
  EXPECT_EQ(s.getLastResolutionGroupValue(kPeer, 0), std::nullopt);
  s.setLastResolutionGroupValue(kPeer, 1, QStringLiteral("1920x1080"));
  EXPECT_EQ(s.getLastResolutionGroupValue(kPeer, 1), QStringLiteral("1920x1080"));
  // Clears the choices of all displays of this peer, after which display 1 reads like one never
  // set.
  s.resetLastResolutionGroupValues(kPeer);
  EXPECT_EQ(s.getLastResolutionGroupValue(kPeer, 1), std::nullopt);
}

}  // namespace
}  // namespace ui
