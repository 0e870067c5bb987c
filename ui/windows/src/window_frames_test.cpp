/*
 * Tests the saving, restoring and placing of window frames against a fixture with fake bridge,
 * window facility, window manager, hub and screens. Stored texts are set and read through the
 * fixture's maps, calls are checked through its operation lists and the captured log, and time
 * passes only as far as a test runs it. That lets the tests pin the one-second save delay and the
 * 300 ms step before maximising or full screen to the millisecond. Windows have to be created in
 * the fake facility before a session window can be saved or placed.
 */
#include "ui/windows/window_frames.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <test_support/log_capture.hpp>

#include "ui/models/shared_states.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using app::WindowType;
using bridge::FakeJson;
using test::WindowFixture;

// Runs what is ready without letting a delay pass, so a debounced write is still waiting
// afterwards. The future must have completed by then, without error; the callback refers to
// locals, which is why the run comes before the return.
void settleFrames(WindowFixture& w, bridge::Future<void> f) {
  bool done = false;
  f.then([&](bridge::Outcome<void> r) {
    EXPECT_TRUE(r.ok());
    done = true;
  });
  w.run();
  EXPECT_TRUE(done);
}

TEST(LastWindowPositionTest, StoredTextHasSixKeysInOrderWithRealsAsReals) {
  LastWindowPosition p;
  p.width = 800;
  p.height = 600.5;
  p.offsetWidth = -10;
  p.isMaximized = false;
  // Whole numbers must keep their decimal part: the loader refuses integers, so "width":800 could
  // not be read back.
  EXPECT_EQ(p.toString(),
            R"({"width":800.0,"height":600.5,"offsetWidth":-10.0,"offsetHeight":null,"isMaximized":false,)"
            R"("isFullscreen":null})");
  auto back = LastWindowPosition::loadFromString(p.toString());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, p);
  // An empty object is a valid frame with nothing set, unlike an empty text, which gives no frame
  // at all.
  EXPECT_EQ(LastWindowPosition::loadFromString(R"({})"), LastWindowPosition{});
}

TEST(LastWindowPositionTest, TextsThatDoNotLoad) {
  // Each text breaks one rule: a number without a decimal part, a flag as a string, an array in
  // place of the object, plain text, and an object that is not closed.
  const char* bad[] = {
      R"({"width":800,"height":600.0})",  // an integer width
      R"({"isMaximized":"true"})",       R"([1.0])", "not json", R"({"width":800.0)",
  };
  EXPECT_EQ(LastWindowPosition::loadFromString(""), std::nullopt);
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    test_support::LogCapture capture;
    EXPECT_EQ(LastWindowPosition::loadFromString(text), std::nullopt);
    // The log line must quote the refused text in full and come exactly once.
    EXPECT_EQ(capture.count_containing(std::string("Failed to load LastWindowPosition \"") + text + "\""),
              1u);
  }
  // Too large to be a real: no infinity gets in (it would be written back
  // as null). A stored text past 64 KiB is refused unread.
  const std::string huge[] = {
      R"({"width":1e400,"height":600.0})",
      R"({"width":800.0,"isMaximized":false,"pad":")" + std::string(70'000, 'x') + R"("})"};
  for (const std::string& text : huge) {
    // Shortened, as the second text would put 70,000 characters into each failure message.
    SCOPED_TRACE(text.substr(0, 40));
    test_support::LogCapture capture;
    EXPECT_EQ(LastWindowPosition::loadFromString(text), std::nullopt);
    EXPECT_EQ(capture.count_containing("Failed to load LastWindowPosition \"" + text + "\""), 1u);
  }
}

TEST(WindowFrameKeyTest, PrefixByBuild) {
  // The last case sets both flags and shows that incoming-only takes precedence.
  struct Case {
    bool incoming;
    bool outgoing;
    const char* key;
  };
  for (const Case& c : {Case{false, false, "wm_Main"}, Case{true, false, "wm_incoming_Main"},
                        Case{false, true, "wm_outgoing_Main"}, Case{true, true, "wm_incoming_Main"}}) {
    SCOPED_TRACE(c.key);
    // A new fixture for each case, so that no answer or state of the case before is carried over.
    WindowFixture w;
    w.fake->setHandler("is_incoming_only",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.incoming); });
    w.fake->setHandler("is_outgoing_only",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.outgoing); });
    EXPECT_EQ(windowFrameKey(*w.ctx, WindowType::Main), QString::fromUtf8(c.key));
  }
  // No handlers here: the fixture's own answers lead to the plain prefix.
  WindowFixture w;
  EXPECT_EQ(windowFrameKey(*w.ctx, WindowType::RemoteDesktop), QStringLiteral("wm_RemoteDesktop"));
}

TEST(SaveWindowPositionTest, MovesWithinTheDelayWriteOnceAndFlushWritesAtOnce) {
  WindowFixture w;
  test_support::LogCapture capture;
  w.wm.pos = QPointF(10, 20);
  w.wm.sz = QSizeF(800, 600);
  // Time 0: the first change arms the timer for 1000.
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main));
  w.wm.pos = QPointF(15, 25);
  w.run(500);
  // Time 500, with a new position. The running timer stays, and the write is now due at 1500.
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main));
  // Goes to 1499. The timer fires at 1000 on the way, finds only 500 ms waited and must not write.
  w.run(999);
  EXPECT_EQ(w.localUi.count("wm_Main"), 0u);
  w.run(1);
  EXPECT_EQ(w.localUi["wm_Main"],
            R"({"width":800.0,"height":600.0,"offsetWidth":15.0,"offsetHeight":25.0,"isMaximized":false,)"
            R"("isFullscreen":false})");
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
  EXPECT_EQ(capture.count_containing(
                "Saving frame: null: 800.0/600.0, offset:15.0/25.0, isMaximized:false, isFullscreen:false"),
            1u);

  // The same frame again: nothing to write.
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main));
  // Twice the delay, so that a write wrongly scheduled by the unchanged frame would have shown.
  w.run(2000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
  // Closing writes it all the same: another window of the kind may have
  // stored its frame under the key since, and the last one closed wins.
  const std::string mine = w.localUi["wm_Main"];
  // Put straight into the store, behind the record's back, so only a real write can bring this
  // window's frame back.
  w.localUi["wm_Main"] = "another window's";
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main, std::nullopt, true));
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 2u);
  EXPECT_EQ(w.localUi["wm_Main"], mine);

  // A move, then closing within the delay: written at once, and only once.
  w.wm.pos = QPointF(40, 50);
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main));
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main, std::nullopt, true));
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 3u);
  // The flush must also have stopped the timer; the run that follows shows that no second write
  // comes from it.
  EXPECT_FALSE(windowFrameSavePending(*w.ctx));
  w.run(2000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 3u);
  EXPECT_NE(w.localUi["wm_Main"].find(R"("offsetWidth":40.0)"), std::string::npos);
}

// The moves come 1 ms apart, the last at 999. The timer fires at 1000, finds 1 ms waited and arms
// itself for 999 more, so the single write falls at 1999, inside the final run.
TEST(SaveWindowPositionTest, AThousandMovesWriteOnce) {
  WindowFixture w;
  for (int i = 0; i < 1000; ++i) {
    w.wm.pos = QPointF(i, i);
    // The future is not settled here, since a save without a flush has nothing to wait for; the
    // loop only lets the clock move on.
    saveWindowPosition(*w.ctx, WindowType::Main).then([](bridge::Outcome<void>) {});
    w.run(1);
  }
  w.run(1000);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 1u);
  EXPECT_NE(w.localUi["wm_Main"].find(R"("offsetWidth":999.0)"), std::string::npos);
}

TEST(SaveWindowPositionTest, SessionWindowNeedsAnIdAndAReadableFrame) {
  WindowFixture w;
  test_support::LogCapture capture;
  // The missing id is logged, yet the future succeeds: settleFrames would report an error.
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::FileTransfer, std::nullopt, true));
  EXPECT_EQ(capture.count_containing("Error: windowId cannot be null when saving positions for sub window"),
            1u);
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  // Makes the fake facility give no frame, as for a hidden window.
  w.facility.windows[1].frameReadable = false;
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::FileTransfer, 1, true));
  EXPECT_EQ(capture.count_containing("Failed to get frame of window 1, it may be hidden"), 1u);
  // Neither call may store anything, although both ask for a flush.
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 0u);
}

TEST(SaveWindowPositionTest, MaximisedRemoteWindowKeepsNormalFramesForKindAndPeers) {
  WindowFixture w;
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  w.facility.windows[1].frame = QRectF(100, 100, 1300, 740);
  // The window names its peers in one comma-separated string, and each of them must get the frame.
  w.hub.answer(1, "get_remote_list", "111,222");
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::RemoteDesktop, 1, true));
  const std::string normal =
      R"({"width":1300.0,"height":740.0,"offsetWidth":100.0,"offsetHeight":100.0,"isMaximized":false,)"
      R"("isFullscreen":false})";
  EXPECT_EQ(w.localUi["wm_RemoteDesktop"], normal);
  EXPECT_EQ(w.peerUi["111"]["wm_RemoteDesktop"], normal);
  EXPECT_EQ(w.peerUi["222"]["wm_RemoteDesktop"], normal);

  // Peer 222 had its own frame; 333 has none.
  w.peerUi["222"]["wm_RemoteDesktop"] =
      R"({"width":900.0,"height":500.0,"offsetWidth":5.0,"offsetHeight":null,"isMaximized":false,)"
      R"("isFullscreen":false})";
  w.hub.answer(1, "get_remote_list", "222,333");
  w.facility.windows[1].maximized = true;
  // The size of the maximised window. It must appear in none of the stored texts below.
  w.facility.windows[1].frame = QRectF(0, 0, 1920, 1080);
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::RemoteDesktop, 1, true));
  // The normal frame comes back from the text stored by the first save; only the maximised flag is
  // new.
  EXPECT_EQ(w.localUi["wm_RemoteDesktop"],
            R"({"width":1300.0,"height":740.0,"offsetWidth":100.0,"offsetHeight":100.0,"isMaximized":true,)"
            R"("isFullscreen":false})");
  // Width, height and offsetWidth are the peer's own, while the missing offsetHeight is filled
  // with 100 from the kind's frame. The flags are the current ones.
  EXPECT_EQ(w.peerUi["222"]["wm_RemoteDesktop"],
            R"({"width":900.0,"height":500.0,"offsetWidth":5.0,"offsetHeight":100.0,"isMaximized":true,)"
            R"("isFullscreen":false})");
  // Without a frame of its own, the peer gets the kind's frame whole.
  EXPECT_EQ(w.peerUi["333"]["wm_RemoteDesktop"], w.localUi["wm_RemoteDesktop"]);
}

TEST(SaveWindowPositionTest, FullScreenOrMaximisedMainWindowKeepsTheStoredFrame) {
  // The stored text is what the key holds before the flush, and the written text is what it must
  // hold after it.
  struct Case {
    const char* name;
    bool fullscreen;
    bool maximized;
    bool incomingOnly;
    const char* stored;
    const char* written;
  };
  // The first two cases leave half a pair out: with only offsetHeight stored, both offsets are
  // dropped, and with only a width, both sides are. The third has an integer width, which makes
  // the whole text unusable.
  const Case cases[] = {
      {"full screen: the position only with both offsets", true, false, false,
       R"({"width":700.0,"height":500.0,"offsetWidth":null,"offsetHeight":3.0})",
       R"({"width":700.0,"height":500.0,"offsetWidth":null,"offsetHeight":null,"isMaximized":false,)"
       R"("isFullscreen":true})"},
      {"maximised: the size only with both sides", false, true, false,
       R"({"width":700.0,"offsetWidth":1.0,"offsetHeight":3.0})",
       R"({"width":null,"height":null,"offsetWidth":1.0,"offsetHeight":3.0,"isMaximized":true,)"
       R"("isFullscreen":false})"},
      {"a stored frame that does not load gives nothing", false, true, false,
       R"({"width":700,"height":500.0})",
       R"({"width":null,"height":null,"offsetWidth":null,"offsetHeight":null,"isMaximized":true,)"
       R"("isFullscreen":false})"},
      {"incoming-only: never maximised, the frame as it is", false, true, true,
       R"({"width":700.0,"height":500.0,"offsetWidth":1.0,"offsetHeight":3.0})",
       R"({"width":1920.0,"height":1080.0,"offsetWidth":0.0,"offsetHeight":0.0,"isMaximized":false,)"
       R"("isFullscreen":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture w;
    w.fake->setHandler("is_incoming_only",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.incomingOnly); });
    // Asked for only once the handler is set, because the incoming-only case stores under another
    // prefix.
    const std::string key = windowFrameKey(*w.ctx, WindowType::Main).toStdString();
    w.localUi[key] = c.stored;
    stateGlobal(*w.ctx).setFullscreen(c.fullscreen, false);
    w.wm.maximized = c.maximized;
    w.wm.pos = QPointF(0, 0);
    // The live frame differs from all the stored ones, so the written text shows which of the two
    // was used.
    w.wm.sz = QSizeF(1920, 1080);
    settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main, std::nullopt, true));
    EXPECT_EQ(w.localUi[key], c.written);
  }
}

TEST(SaveWindowPositionTest, AFailedStoreFailsTheSave) {
  WindowFixture w;
  // The store answers with an error, which writeFrame turns into an exception and the future into
  // a failed outcome.
  w.fake->setHandler("set_local_ui_option", [](const FakeJson&) -> bridge::FakeAnswer {
    return bridge::BridgeError::bridge({}, QStringLiteral("store refused"));
  });
  // Empty until the future answers, so a save that never completes is told apart from one that
  // fails.
  std::optional<bridge::Outcome<void>> saved;
  saveWindowPosition(*w.ctx, WindowType::Main, std::nullopt, true).then([&](bridge::Outcome<void> r) {
    saved = std::move(r);
  });
  w.run();
  ASSERT_TRUE(saved);
  ASSERT_FALSE(saved->ok());
  EXPECT_NE(saved->error().toString().toStdString().find("store refused"), std::string::npos);
}

TEST(SaveWindowPositionTest, FlushesOfOtherWindowsWriteEachAndLeaveTheWaitingWrite) {
  WindowFixture w;
  test_support::LogCapture capture;
  // The main window moved; its write waits for the delay.
  w.wm.pos = QPointF(7, 8);
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::Main));
  // 400 ms of the main window's delay are used up before the other windows are flushed.
  w.run(400);
  // Closing two maximised remote windows: both read the stored kind frame,
  // so their frames are equal; each is written with its own peers.
  w.localUi["wm_RemoteDesktop"] =
      R"({"width":1300.0,"height":740.0,"offsetWidth":100.0,"offsetHeight":100.0})";
  for (int id : {1, 2}) {
    ASSERT_TRUE(w.facility.createWindow("{}").ok());
    w.facility.windows[id].maximized = true;
  }
  w.hub.answer(1, "get_remote_list", "a");
  w.hub.answer(2, "get_remote_list", "b");
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::RemoteDesktop, 1, true));
  // The same frame as the flush before, but for another window, so it must not be taken for an
  // unchanged one.
  settleFrames(w, saveWindowPosition(*w.ctx, WindowType::RemoteDesktop, 2, true));
  const std::string maximised =
      R"({"width":1300.0,"height":740.0,"offsetWidth":100.0,"offsetHeight":100.0,"isMaximized":true,)"
      R"("isFullscreen":false})";
  // Each peer is listed by one window only, so both entries together prove that each flush asked
  // its own window.
  EXPECT_EQ(w.peerUi["a"]["wm_RemoteDesktop"], maximised);
  EXPECT_EQ(w.peerUi["b"]["wm_RemoteDesktop"], maximised);
  EXPECT_EQ(capture.count_containing(
                "Saving frame: 2: 1300.0/740.0, offset:100.0/100.0, isMaximized:true, isFullscreen:false"),
            1u);
  EXPECT_EQ(w.localUi.count("wm_Main"), 0u);
  // 400 + 599 is 999 ms after the move, one short of the delay: the two flushes have neither
  // written the waiting frame nor put it off.
  w.run(599);
  EXPECT_EQ(w.localUi.count("wm_Main"), 0u);
  w.run(1);
  EXPECT_NE(w.localUi["wm_Main"].find(R"("offsetWidth":7.0)"), std::string::npos);
  // One store for each of the two flushes and one for the main window.
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 3u);
}

// One restore and the call it must end in. An empty kind or peer text stands for nothing stored;
// the peer text is used only when a peer is given.
struct RestoreCase {
  const char* name;
  WindowType type;
  std::optional<int> windowId;
  std::optional<QString> peer;
  std::optional<int> display;
  const char* kindFrame;
  const char* peerFrame;
  QString expectedOp;  // the facility's or manager's last placing operation
};

TEST(RestoreWindowPositionTest, PlacesSizesAndSteps) {
  const char* at100 = R"({"width":1000.0,"height":600.0,"offsetWidth":100.0,"offsetHeight":100.0})";
  // The steps are 30 for each window id and each display. The kind frame at 100 with window 2 and
  // display 1 lands on 190; the peer frame at 300,200 with display 2 lands on 360,260, the window
  // id being left out. On a screen 1920 wide, a window at 1910 still shows 10 and is kept, while
  // at 1911 it shows 9 and is centred.
  const RestoreCase cases[] = {
      {"kind frame stepped by window and display", WindowType::RemoteDesktop, 2, QStringLiteral("p"), 1,
       at100, "", QStringLiteral("setFrame 2 190,190 1000x600")},
      {"peer frame not stepped by window", WindowType::RemoteDesktop, 2, QStringLiteral("p"), std::nullopt,
       "", R"({"width":800.0,"height":600.0,"offsetWidth":300.0,"offsetHeight":200.0})",
       QStringLiteral("setFrame 2 300,200 800x600")},
      {"peer frame stepped by display", WindowType::ViewCamera, 2, QStringLiteral("p"), 2, at100,
       R"({"width":800.0,"height":600.0,"offsetWidth":300.0,"offsetHeight":200.0})",
       QStringLiteral("setFrame 2 360,260 800x600")},
      {"file transfer is not stepped", WindowType::FileTransfer, 2, std::nullopt, 1, at100, "",
       QStringLiteral("setFrame 2 100,100 1000x600")},
      {"width 0 and 7000, height missing", WindowType::FileTransfer, 1, std::nullopt, std::nullopt,
       R"({"width":0.0,"offsetWidth":10.0,"offsetHeight":10.0})", "",
       QStringLiteral("setFrame 1 10,10 1280x720")},
      {"huge width", WindowType::FileTransfer, 1, std::nullopt, std::nullopt,
       R"({"width":7000.0,"height":6480.0,"offsetWidth":10.0,"offsetHeight":10.0})", "",
       QStringLiteral("setFrame 1 10,10 1280x6480")},
      {"huge reals: default size", WindowType::FileTransfer, 1, std::nullopt, std::nullopt,
       R"({"width":1e308,"height":-1e308,"offsetWidth":10.0,"offsetHeight":10.0})", "",
       QStringLiteral("setFrame 1 10,10 1280x720")},
      {"huge offsets: centred", WindowType::RemoteDesktop, 1, std::nullopt, std::nullopt,
       R"({"width":800.0,"height":600.0,"offsetWidth":1.7e308,"offsetHeight":-1.7e308})", "",
       QStringLiteral("center 1")},
      {"no position: centred", WindowType::Terminal, 1, std::nullopt, std::nullopt, R"({"width":900.0})", "",
       QStringLiteral("center 1")},
      {"overlaps by less than 10: centred", WindowType::Terminal, 1, std::nullopt, std::nullopt,
       R"({"width":800.0,"height":600.0,"offsetWidth":1911.0,"offsetHeight":100.0})", "",
       QStringLiteral("center 1")},
      {"overlaps by 10: kept", WindowType::Terminal, 1, std::nullopt, std::nullopt,
       R"({"width":800.0,"height":600.0,"offsetWidth":1910.0,"offsetHeight":100.0})", "",
       QStringLiteral("setFrame 1 1910,100 800x600")},
      {"above the visible area", WindowType::Terminal, 1, std::nullopt, std::nullopt,
       R"({"width":800.0,"height":30.0,"offsetWidth":10.0,"offsetHeight":0.0})", "",
       QStringLiteral("center 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture w;
    // A single screen, so a frame outside it has nowhere else to overlap.
    w.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080)};
    // Two windows, as the cases use the ids 1 and 2.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.facility.createWindow("{}").ok());
    w.localUi[windowFrameKey(*w.ctx, c.type).toStdString()] = c.kindFrame;
    if (c.peer) w.peerUi[c.peer->toStdString()][windowFrameKey(*w.ctx, c.type).toStdString()] = c.peerFrame;
    settleFrames(w, restoreWindowPosition(*w.ctx, c.type, c.windowId, c.peer, c.display));
    ASSERT_FALSE(w.facility.ops.isEmpty());
    // Creating the windows is recorded in the same list, so only the last entry tells how the
    // window was placed.
    EXPECT_EQ(w.facility.ops.back(), c.expectedOp);
  }
}

TEST(RestoreWindowPositionTest, NothingWithoutFrameOrWhenDisabled) {
  WindowFixture w;
  test_support::LogCapture capture;
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  // Neither the peer nor the kind has a text, and the restore still completes without error.
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::RemoteDesktop, 1, QStringLiteral("p")));
  EXPECT_EQ(capture.count_containing("No window position saved, trying to center the window."), 1u);
  // There is a text now, but its integer width keeps it from loading, which must end like having
  // none.
  w.localUi["wm_RemoteDesktop"] = R"({"width":800,"height":600.0,"offsetWidth":1.0,"offsetHeight":1.0})";
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::RemoteDesktop, 1, QStringLiteral("p")));
  EXPECT_EQ(capture.count_containing("No window position saved"), 2u);
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::RemoteDesktop));
  EXPECT_EQ(capture.count_containing("Error: windowId cannot be null when saving positions for sub window"),
            1u);
  // The list holds nothing but the creation: none of the three restores has moved or centred the
  // window.
  EXPECT_EQ(w.facility.ops, QStringList{QStringLiteral("create 1")});

  // A frame that would load and be applied, so the untouched window manager below is due to the
  // environment variable alone.
  w.localUi["wm_Main"] = R"({"width":800.0,"height":600.0,"offsetWidth":1.0,"offsetHeight":1.0})";
  w.fake->setHandler("main_get_env", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["key"] == "DISABLE_PALLORIN_RESTORE_WINDOW_POSITION" ? "1" : "");
  });
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::Main));
  EXPECT_TRUE(w.wm.ops.isEmpty());
}

TEST(RestoreWindowPositionTest, MaximisedAndFullScreenAfterTheDelay) {
  WindowFixture w;
  w.screens.list = {test::FakeScreens::screen(0, 0, 1920, 1080)};
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.facility.createWindow("{}").ok());
  w.localUi["wm_FileTransfer"] =
      R"({"width":800.0,"height":600.0,"offsetWidth":10.0,"offsetHeight":10.0,"isMaximized":true})";
  test_support::LogCapture capture;
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::FileTransfer, 1));
  // The stored text has no isFullscreen, and the log shows it as null rather than false.
  EXPECT_EQ(capture.count_containing(
                "restore lpos: 800.0/600.0, offset:10.0/10.0, isMaximized: true, isFullscreen: null"),
            1u);
  EXPECT_EQ(w.facility.ops.back(), QStringLiteral("setFrame 1 10,10 800x600"));
  // One millisecond short of the delay: the window has its normal frame but is not maximised yet.
  w.run(299);
  EXPECT_FALSE(w.facility.windows[1].maximized);
  w.run(1);
  EXPECT_TRUE(w.facility.windows[1].maximized);

  // Full screen of another window goes to it as "set_fullscreen"; its frame stays.
  w.localUi["wm_FileTransfer"] = R"({"width":800.0,"height":600.0,"offsetWidth":10.0,"offsetHeight":10.0,)"
                                 R"("isFullscreen":true})";
  // Clears the earlier placements, so that any frame set for window 2 would show.
  w.facility.ops.clear();
  // This fixture's own window is not window 2, so the request has to go through the hub.
  settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::FileTransfer, 2));
  w.run(300);
  EXPECT_TRUE(w.facility.ops.isEmpty());
  ASSERT_EQ(w.hub.callsOf("set_fullscreen").size(), 1u);
  EXPECT_EQ(w.hub.callsOf("set_fullscreen")[0].to, 2);
  EXPECT_EQ(w.hub.callsOf("set_fullscreen")[0].argument, "true");

  // In the window itself: StateGlobal.
  WindowFixture own(bridge::DesktopType::fileTransfer, 1);
  ASSERT_TRUE(own.facility.createWindow("{}").ok());
  // Takes over the stored texts, with the full-screen frame last set above.
  own.localUi = w.localUi;
  settleFrames(own, restoreWindowPosition(*own.ctx, WindowType::FileTransfer, 1));
  // The restore has already answered, and full screen is still to come after the delay.
  EXPECT_FALSE(stateGlobal(*own.ctx).fullscreen.get());
  own.run(300);
  EXPECT_TRUE(stateGlobal(*own.ctx).fullscreen.get());
}

TEST(RestoreWindowPositionTest, MainWindowByBuild) {
  struct Case {
    const char* name;
    bool incoming;
    bool outgoing;
    const char* frame;
    // The full list of window manager calls in their order, so an extra or swapped call fails the
    // case.
    QStringList ops;
  };
  // A size is set before the position and is left out when the window is maximised. The
  // incoming-only cases never size it, whether the stored frame is maximised or not.
  const Case cases[] = {
      {"normal",
       false,
       false,
       R"({"width":900.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0})",
       {QStringLiteral("setSize 900x700"), QStringLiteral("setPosition 50,60")}},
      {"maximised",
       false,
       false,
       R"({"width":900.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0,"isMaximized":true})",
       {QStringLiteral("setPosition 50,60"), QStringLiteral("maximize")}},
      {"incoming-only never maximised nor sized",
       true,
       false,
       R"({"width":900.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0,"isMaximized":true})",
       {QStringLiteral("setPosition 50,60")}},
      {"incoming-only keeps its size",
       true,
       false,
       R"({"width":900.0,"height":700.0})",
       {QStringLiteral("center")}},
      {"outgoing-only sized",
       false,
       true,
       R"({"width":900.0,"height":700.0})",
       {QStringLiteral("setSize 900x700"), QStringLiteral("center")}},
      {"full-screen flag not restored",
       false,
       false,
       R"({"width":900.0,"height":700.0,"offsetWidth":50.0,"offsetHeight":60.0,"isFullscreen":true})",
       {QStringLiteral("setSize 900x700"), QStringLiteral("setPosition 50,60")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowFixture w;
    w.fake->setHandler("is_incoming_only",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.incoming); });
    w.fake->setHandler("is_outgoing_only",
                       [&](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.outgoing); });
    w.localUi[windowFrameKey(*w.ctx, WindowType::Main).toStdString()] = c.frame;
    settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::Main));
    // Well past the delay for full screen, so a late step for the stored full-screen flag would
    // still be caught.
    w.run(1000);
    EXPECT_EQ(w.wm.ops, c.ops);
  }
}

TEST(RestoreWindowPositionTest, WithoutScreensTheFixedBoundsApply) {
  // The height is 600 throughout; only the position decides whether the frame is kept.
  struct Case {
    double x, y, width;
    bool kept;
  };
  // Pairs on either side of a bound. 3830 + 10 just reaches 3840 and 3831 + 10 passes it, to the
  // right as well as downwards. On the left, -790 + 800 - 10 is 0 and kept, while -791 gives -1.
  // At the top even -1 is too far.
  for (const Case& c : {Case{3830, 0, 800, true}, Case{3831, 0, 800, false}, Case{0, 3831, 800, false},
                        Case{-790, 0, 800, true}, Case{-791, 0, 800, false}, Case{0, -1, 800, false}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    WindowFixture w;
    ASSERT_TRUE(w.facility.createWindow("{}").ok());
    // Written through toString, so the reals get the decimal part that the loader asks for.
    w.localUi["wm_PortForward"] = LastWindowPosition{c.width, 600.0, c.x, c.y, {}, {}}.toString();
    settleFrames(w, restoreWindowPosition(*w.ctx, WindowType::PortForward, 1));
    // A frame that is not kept ends in a centring call instead.
    EXPECT_EQ(w.facility.ops.back().startsWith(QStringLiteral("setFrame")), c.kept);
  }
}

TEST(ScreenMoveTest, MovesOntoTheScreenThenFullScreen) {
  WindowFixture w(bridge::DesktopType::remote, 1);
  ASSERT_TRUE(w.facility.createWindow("{}").ok());
  // Left, top, right and bottom of a second screen to the right of a first one 1920 wide.
  const ScreenRect second{1920, 0, 3840, 1080};
  // Three sessions would rule out a restore, but the given screen is looked at first, so the
  // window moves all the same.
  settleFrames(w, setNewConnectWindowFrame(*w.ctx, 1, QStringLiteral("p"), 3, WindowType::RemoteDesktop,
                                     std::nullopt, second));
  w.run(300);
  EXPECT_EQ(w.facility.ops.back(), QStringLiteral("setFrame 1 1950,30 600x400"));
  EXPECT_TRUE(stateGlobal(*w.ctx).fullscreen.get());

  // Already in full screen there: nothing.
  w.facility.windows[1].frame = QRectF(1920, 0, 1920, 1080);
  // Clears the first move, so that the empty list below means no new one.
  w.facility.ops.clear();
  settleFrames(w, tryMoveToScreenAndSetFullscreen(*w.ctx, second));
  EXPECT_TRUE(w.facility.ops.isEmpty());
  // In full screen on another screen: moved.
  settleFrames(w, tryMoveToScreenAndSetFullscreen(*w.ctx, ScreenRect{0, 0, 1920, 1080}));
  // The frame starts at 1920 and the target at 30, so the window does not cover it and is moved
  // although it is in full screen.
  EXPECT_EQ(w.facility.ops, QStringList{QStringLiteral("setFrame 1 30,30 600x400")});

  // Without a screen: restored only for the first tab.
  w.facility.ops.clear();
  // A size without a position: a restore that does run shows up as a centring.
  w.localUi["wm_RemoteDesktop"] = R"({"width":800.0,"height":600.0})";
  // One session is already there, so the stored frame is left alone.
  settleFrames(w, setNewConnectWindowFrame(*w.ctx, 1, QStringLiteral("p"), 1, WindowType::RemoteDesktop, 0,
                                     std::nullopt));
  EXPECT_TRUE(w.facility.ops.isEmpty());
  settleFrames(w, setNewConnectWindowFrame(*w.ctx, 1, QStringLiteral("p"), 0, WindowType::RemoteDesktop, 0,
                                     std::nullopt));
  EXPECT_EQ(w.facility.ops, QStringList{QStringLiteral("center 1")});
}

}  // namespace
}  // namespace ui
