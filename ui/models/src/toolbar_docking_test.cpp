// The session toolbar without widgets: its tab state, the placement
// functions, the fraction texts, the docking sync against held replies, the
// drop and the auto-collapse.
#include "ui/models/toolbar_docking.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/fraction_text.hpp"
#include "ui/models/toolbar_placement.hpp"
#include "ui/models/toolbar_state.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The option stores of the fake core: local, local UI and this session's
// peer options; writes land in them.
struct ToolbarRig {
  // Declared first and so destroyed last: ffi is built from *w.ctx and is let go of while the
  // context still exists.
  test::TestWindow w{bridge::DesktopType::remote};
  std::map<std::string, std::string> local;
  std::map<std::string, std::string> localUi;
  std::map<std::string, std::string> peer;
  // A toggle with no entry here is answered with null rather than false, so a reader of toggles
  // has to cope with both.
  std::map<std::string, bool> toggles;
  std::shared_ptr<FFI> ffi;

  // The handlers capture this, so a rig has to stay where it was built. They look into the maps at
  // call time, which lets a test change an option between two reads.
  ToolbarRig() {
    w.fake->setHandler("translate", [](const FakeJson& a) { return a["name"]; });
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) {
      auto it = local.find(a["key"].get<std::string>());
      return FakeJson(it == local.end() ? std::string() : it->second);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("get_local_ui_option", [this](const FakeJson& a) {
      auto it = localUi.find(a["k"].get<std::string>());
      return FakeJson(it == localUi.end() ? std::string() : it->second);
    });
    w.fake->setHandler("set_local_ui_option", [this](const FakeJson& a) {
      localUi[a["k"].get<std::string>()] = a["v"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("session_get_option", [this](const FakeJson& a) {
      auto it = peer.find(a["arg"].get<std::string>());
      // An unset peer option is answered with null, while one stored as an empty text comes back
      // as "". The two local stores answer "" in both cases.
      return it == peer.end() ? FakeJson() : FakeJson(it->second);
    });
    w.fake->setHandler("session_peer_option", [this](const FakeJson& a) {
      peer[a["name"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("session_get_toggle_option", [this](const FakeJson& a) {
      auto it = toggles.find(a["arg"].get<std::string>());
      return it == toggles.end() ? FakeJson() : FakeJson(it->second);
    });
    ffi = std::make_shared<FFI>(*w.ctx);
    // Peer information counts as present from the start, because the docking sync does not run
    // without it. NoPeerInformationNoCacheStaysHidden switches it off again.
    ffi->ffiModel->pi.isSet.set(true);
  }
  ~ToolbarRig() {
    if (ffi) ffi->closed = true;
  }

  // Runs queued work, then timers due at this moment, then what those queued, twice over. The
  // clock is advanced by zero, so a wait with time left, such as the five seconds of the
  // auto-collapse, does not end here.
  void settle() {
    test::drain();
    w.clock->advance(0);
    test::drain();
    w.clock->advance(0);
    test::drain();
  }
  // Lists the peer option writes in call order as name=value, counted since the last clearCalls().
  // Comparing the whole list checks the order and that nothing extra was stored.
  std::vector<std::string> peerWrites() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_peer_option"))
      out.push_back(c["name"].get<std::string>() + "=" + c["value"].get<std::string>());
    return out;
  }
};

// ---- tab state

TEST(ToolbarStateTest, StoredPinDecodesOrFallsBackToUnpinnedWithTheDebugLine) {
  // An empty text, a missing member and null are quiet defaults; a pin of the wrong type or a text
  // that does not decode to an object is logged once. All of them end unpinned.
  struct Case {
    const char* name;
    std::string stored;
    bool pinned;
    bool logged;
  };
  // The brackets balance, so this is well-formed JSON 70 arrays deep and not a second syntax error
  // row.
  const std::string deep = std::string(70, '[') + std::string(70, ']');
  const Case cases[] = {
      {"empty", "", false, false},
      {"pinned", R"({"pin":true})", true, false},
      {"unpinned", R"({"pin":false})", false, false},
      {"no member", R"({})", false, false},
      {"null", R"({"pin":null})", false, false},
      {"number", R"({"pin":1})", false, true},
      {"text", R"({"pin":"true"})", false, true},
      {"not json", "{pin", false, true},
      {"array", "[true]", false, true},
      {"too deep", deep, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarRig rig;
    // Stored before the state is built: pin() is checked right after construction with no
    // settle(), so the value has to be read by then.
    rig.localUi["remoteMenubarState"] = c.stored;
    // Has to exist before the state does, since the debug line is written while the state is being
    // built.
    test_support::LogCapture log;
    ToolbarState state(*rig.w.ctx);
    EXPECT_EQ(state.pin(), c.pinned);
    EXPECT_EQ(log.count_containing("Failed to decode toolbar state "), c.logged ? 1u : 0u);
  }
}

TEST(ToolbarStateTest, SwitchPinStoresExactlyThePinMember) {
  ToolbarRig rig;
  ToolbarState state(*rig.w.ctx);
  spawn(*rig.w.ctx, "pin", state.switchPin());
  rig.settle();
  EXPECT_TRUE(state.pin());
  // Compares the whole text, so an extra member or a changed layout of the JSON would fail here as
  // well.
  EXPECT_EQ(rig.localUi["remoteMenubarState"], R"({"pin":true})");
  spawn(*rig.w.ctx, "pin", state.switchPin());
  rig.settle();
  EXPECT_FALSE(state.pin());
  EXPECT_EQ(rig.localUi["remoteMenubarState"], R"({"pin":false})");
}

TEST(ToolbarStateTest, InitReadsBothTogglesConcurrentlyOnceAndAFailureStillInitializes) {
  ToolbarRig rig;
  rig.toggles["collapse_toolbar"] = true;
  ToolbarState state(*rig.w.ctx);
  // Keeps the replies back, so the calls in flight can be counted before an answer could start
  // another one.
  rig.w.fake->hold("session_get_toggle_option");
  spawn(*rig.w.ctx, "init", state.init(rig.ffi->sessionId));
  // Started while the first init still waits, so initialized is false and cannot be what stops
  // this one from asking again.
  spawn(*rig.w.ctx, "init again", state.init(rig.ffi->sessionId));
  rig.settle();
  // Both asked before either answered, and the second init asked nothing.
  ASSERT_EQ(rig.w.fake->countOf("session_get_toggle_option"), 2u);
  EXPECT_EQ(rig.w.fake->callsOf("session_get_toggle_option")[0]["arg"], "collapse_toolbar");
  EXPECT_EQ(rig.w.fake->callsOf("session_get_toggle_option")[1]["arg"], "hide-toolbar");
  EXPECT_FALSE(state.initialized.get());
  rig.w.fake->release();
  rig.settle();
  EXPECT_TRUE(state.initialized.get());
  EXPECT_TRUE(state.collapse.get());
  EXPECT_FALSE(state.hide.get());
  // The third init comes after the state is initialized, and the count has to stay at the two
  // reads of the first.
  spawn(*rig.w.ctx, "init after", state.init(rig.ffi->sessionId));
  rig.settle();
  EXPECT_EQ(rig.w.fake->countOf("session_get_toggle_option"), 2u);

  ToolbarRig failing;
  // The queued error meets the first toggle asked, which is collapse_toolbar by the order checked
  // above. A second rig is needed because the first state has already been initialized.
  failing.w.fake->push("session_get_toggle_option", bridge::BridgeError::type(QStringLiteral("gone")));
  ToolbarState failed(*failing.w.ctx);
  test_support::LogCapture log;
  spawn(*failing.w.ctx, "init", failed.init(failing.ffi->sessionId));
  failing.settle();
  EXPECT_TRUE(failed.initialized.get());
  EXPECT_FALSE(failed.collapse.get());
  EXPECT_EQ(log.count_containing("reading the toolbar state"), 1u);
}

TEST(ToolbarStateTest, SwitchCollapseAndHideToggleInTheCore) {
  ToolbarRig rig;
  ToolbarState state(*rig.w.ctx);
  state.switchCollapse(rig.ffi->sessionId);
  state.switchHide(rig.ffi->sessionId);
  // Checked without settle(): both flags have flipped and both calls have gone out by the time the
  // switch functions return.
  EXPECT_TRUE(state.collapse.get());
  EXPECT_TRUE(state.hide.get());
  const auto calls = rig.w.fake->callsOf("session_toggle_option");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["value"], "collapse_toolbar");
  EXPECT_EQ(calls[1]["value"], "hide-toolbar");
}

// ---- pure functions

TEST(ToolbarPlacementTest, PureFunctionsTable) {
  using E = ToolbarEdge;
  // The coordinate along the edge is 2 * fraction - 1, so 0.25 gives -0.5. The other one is fixed
  // at -1 for top and left and at 1 for right and bottom.
  EXPECT_EQ(alignmentForEdge(E::top, 0.25), QPointF(-0.5, -1));
  EXPECT_EQ(alignmentForEdge(E::right, 1.0), QPointF(1, 1));
  EXPECT_EQ(alignmentForEdge(E::bottom, 0.5), QPointF(0, 1));
  EXPECT_EQ(alignmentForEdge(E::left, 0.0), QPointF(-1, -1));

  // Without a measured size the toolbar counts as 360 by 40, turned upright for a side edge. A
  // measured size is turned the same way, so 40 by 500 becomes 500 by 40 at the bottom.
  EXPECT_EQ(toolbarSizeForEdge(E::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(toolbarSizeForEdge(E::left, std::nullopt), QSizeF(40, 360));
  EXPECT_EQ(toolbarSizeForEdge(E::bottom, QSizeF(40, 500)), QSizeF(500, 40));
  EXPECT_EQ(toolbarSizeForEdge(E::right, QSizeF(500, 40)), QSizeF(40, 500));

  // With multi set, frac wins, then dragX but for the top edge alone, then 0.5. Without it frac is
  // ignored, which is why the fifth row gives 0.8 although frac holds 0.3.
  struct Raw {
    E edge;
    const char* dragX;
    bool multi;
    const char* frac;
    const char* expected;
  };
  for (const Raw& r : {Raw{E::bottom, "0.8", true, "0.3", "0.3"}, Raw{E::top, "0.8", true, "", "0.8"},
                       Raw{E::bottom, "0.8", true, "", "0.5"}, Raw{E::top, "", true, "", "0.5"},
                       Raw{E::top, "0.8", false, "0.3", "0.8"}, Raw{E::top, "", false, "0.3", "0.5"}}) {
    EXPECT_EQ(toolbarRawFraction(r.edge, QString::fromLatin1(r.dragX), r.multi, QString::fromLatin1(r.frac)),
              QString::fromLatin1(r.expected));
  }

  const QSizeF window(1000, 600);
  const QSizeF bar(400, 40);
  // The free width is 1000 - 400 = 600, and half of it is 300. For the right edge x is 1000 - 40 =
  // 960 and y is half of 600 - 400, which is 100.
  EXPECT_EQ(toolbarOffsetForEdge(E::top, window, bar, 0.5), QPointF(300, 0));
  EXPECT_EQ(toolbarOffsetForEdge(E::right, window, QSizeF(40, 400), 0.5), QPointF(960, 100));
  EXPECT_EQ(toolbarOffsetForEdge(E::bottom, window, bar, 1.0), QPointF(600, 560));
  EXPECT_EQ(toolbarOffsetForEdge(E::left, window, QSizeF(40, 400), 0.0), QPointF(0, 0));

  // Grabbed 100 from its left end, pointer at 400, window 1000, toolbar 400.
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(400, 100, 0, 1000, 1, 400), 0.5);
  // The raw value is (0 - 100) / 600, below zero, and is raised to the lower bound. In the next
  // line (990 - 100) / 600 is about 1.48 and is lowered to 0.8.
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(0, 100, 0.2, 1000, 0.8, 400), 0.2);
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(990, 100, 0.2, 1000, 0.8, 400), 0.8);
  // The toolbar does not fit: 0.5 within the bounds.
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(10, 0, 0, 300, 1, 400), 0.5);
  // A toolbar exactly as long as the window leaves a free length of zero, which has to take the
  // 0.5 path too instead of dividing by it.
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(10, 0, 0.6, 400, 0.9, 400), 0.6);
  EXPECT_DOUBLE_EQ(fractionForAlignedDrag(10, 0, 0.1, 400, 0.3, 400), 0.3);

  EXPECT_EQ(dragGrabOffsetForEdge(E::top, bar, std::nullopt), 0);
  // A grab offset past the end is cut to the toolbar's length of 400, and the negative one below
  // becomes 0.
  EXPECT_EQ(dragGrabOffsetForEdge(E::top, bar, 900), 400);
  EXPECT_EQ(dragGrabOffsetForEdge(E::left, QSizeF(40, 400), -5), 0);

  // Nearest edge: committed when single-edge; 50 of hysteresis for the
  // edge shown; ties go top, right, bottom, left.
  EXPECT_EQ(nearestToolbarEdge({990, 10}, window, false, E::top, E::top), E::top);
  EXPECT_EQ(nearestToolbarEdge({900, 150}, window, true, E::top, E::top), E::top);  // right 100 vs top 150-50
  EXPECT_EQ(nearestToolbarEdge({949, 150}, window, true, E::top, E::top), E::right);  // 51 < 100
  // Right is 60 away, less 50 for being shown, which makes 10 against 70 for the top. In the next
  // line the top is 9 away and just beats that 10.
  EXPECT_EQ(nearestToolbarEdge({940, 70}, window, true, E::right, E::right), E::right);
  EXPECT_EQ(nearestToolbarEdge({940, 9}, window, true, E::right, E::right), E::top);
  // With no edge shown there is no bonus, and each of these three points is exactly 50 from two
  // edges, so the fixed order alone decides.
  EXPECT_EQ(nearestToolbarEdge({50, 50}, window, true, E::bottom, std::nullopt), E::top);
  EXPECT_EQ(nearestToolbarEdge({950, 550}, window, true, E::top, std::nullopt), E::right);
  EXPECT_EQ(nearestToolbarEdge({50, 550}, window, true, E::top, std::nullopt), E::bottom);

  EXPECT_EQ(parseToolbarEdge(QStringLiteral("left")), E::left);
  // The match is exact: another case or a leading space makes the text unknown, and unknown falls
  // back to top.
  EXPECT_EQ(parseToolbarEdge(QStringLiteral("Left")), E::top);
  EXPECT_EQ(parseToolbarEdge(QStringLiteral(" right")), E::top);
  EXPECT_EQ(parseToolbarEdge(std::nullopt), E::top);
  // The drag bounds hold for top and bottom; a side edge gets the full 0 to 1.
  EXPECT_EQ(fractionBoundsForEdge(E::bottom, 0.2, 0.7), std::make_pair(0.2, 0.7));
  EXPECT_EQ(fractionBoundsForEdge(E::right, 0.2, 0.7), std::make_pair(0.0, 1.0));
}

TEST(FractionTextTest, WritesShortestFixedAndReadsTolerantly) {
  EXPECT_EQ(fractionText(0.5), QStringLiteral("0.5"));
  EXPECT_EQ(fractionText(1.0), QStringLiteral("1.0"));
  EXPECT_EQ(fractionText(0.4375), QStringLiteral("0.4375"));
  EXPECT_EQ(fractionText(0.1), QStringLiteral("0.1"));
  EXPECT_EQ(fractionText(1e-7), QStringLiteral("0.0000001"));
  EXPECT_EQ(fractionText(-2.0), QStringLiteral("-2.0"));
  // Compared for exact equality, not nearness: the text has to carry enough digits to give back
  // the same double, even at 1e-300 and 1e300, where fixed notation needs hundreds of digits.
  for (double x : {0.1, 1.0 / 3, 2.0 / 3, 0.123456789012345, 1e-300, 12345.678, -0.75, 1e300}) {
    EXPECT_EQ(parseFraction(fractionText(x)), x) << x;
  }
  struct Read {
    const char* text;
    std::optional<double> value;
  };
  // Spaces around the number, a single sign, an exponent and a bare point are accepted. What is
  // not a finite number is refused, including 1e400, which is too large for a double and must not
  // turn into infinity.
  for (const Read& r :
       {Read{" 0.7 ", 0.7}, Read{"+0.25", 0.25}, Read{"-1", -1.0}, Read{"5e-1", 0.5}, Read{".5", 0.5},
        Read{"1.", 1.0}, Read{"", std::nullopt}, Read{"abc", std::nullopt}, Read{"nan", std::nullopt},
        Read{"inf", std::nullopt}, Read{"1e400", std::nullopt}, Read{"0.5x", std::nullopt},
        Read{"++1", std::nullopt}, Read{"0x10", std::nullopt}, Read{"1 2", std::nullopt}}) {
    EXPECT_EQ(parseFraction(QString::fromLatin1(r.text)), r.value) << r.text;
  }
}

// ---- docking sync

TEST(ToolbarDockingTest, StoredOptionsGiveThePlace) {
  // writes lists the peer options the sync is expected to store, in order; an empty list means
  // that it stores nothing.
  struct Case {
    const char* name;
    std::map<std::string, std::string> local, peer;
    ToolbarEdge edge;
    double fraction;
    std::vector<std::string> writes;
  };
  // In the single-edge row the stored left edge is passed over for top, and 0.8 is cut to the
  // right bound 0.7. In the bottom row drag-x is not used, so the empty fraction becomes 0.5. In
  // the last row 1.2 lies within -0.5 to 1.5 and stays.
  const Case cases[] = {
      {"first session",
       {},
       {},
       ToolbarEdge::top,
       0.5,
       {"remote-menubar-edge=top", "remote-menubar-frac=0.5"}},
      {"multi, bottom, empty fraction",
       {{"allow-multi-edge-toolbar-dock", "Y"}},
       {{"remote-menubar-edge", "bottom"}, {"remote-menubar-frac", ""}, {"remote-menubar-drag-x", "0.8"}},
       ToolbarEdge::bottom,
       0.5,
       {}},
      {"single, drag-x above the right bound",
       {{"remote-menubar-drag-right", "0.7"}},
       {{"remote-menubar-edge", "left"}, {"remote-menubar-drag-x", "0.8"}},
       ToolbarEdge::top,
       0.7,
       {"remote-menubar-edge=top", "remote-menubar-frac=0.7"}},
      {"multi, left, bounds ignored",
       {{"allow-multi-edge-toolbar-dock", "Y"}, {"remote-menubar-drag-left", "0.4"}},
       {{"remote-menubar-edge", "left"}, {"remote-menubar-frac", "0.1"}},
       ToolbarEdge::left,
       0.1,
       {}},
      {"unknown edge and unreadable fraction",
       {{"allow-multi-edge-toolbar-dock", "Y"}},
       {{"remote-menubar-edge", "middle"}, {"remote-menubar-frac", "nan"}},
       ToolbarEdge::top,
       0.5,
       {}},
      {"bounds outside 0..1 kept",
       {{"remote-menubar-drag-left", "-0.5"}, {"remote-menubar-drag-right", "1.5"}},
       {{"remote-menubar-drag-x", "1.2"}},
       ToolbarEdge::top,
       1.2,
       {"remote-menubar-edge=top", "remote-menubar-frac=1.2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarRig rig;
    rig.local = c.local;
    rig.peer = c.peer;
    auto state = std::make_shared<ToolbarState>(*rig.w.ctx);
    ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), state);
    // Nothing is cached for a new rig, so the toolbar has no place to show until a sync has
    // finished.
    EXPECT_FALSE(docking.dockingReady.get());
    docking.firstDrawingPassDone();
    rig.settle();
    EXPECT_TRUE(docking.dockingReady.get());
    EXPECT_EQ(docking.edge.get(), c.edge);
    EXPECT_DOUBLE_EQ(docking.fraction.get(), c.fraction);
    EXPECT_EQ(rig.peerWrites(), c.writes);
    // The test never calls init(), so the docking has to have brought the tab state this far on
    // its own.
    EXPECT_TRUE(state->initialized.get());
  }
}

TEST(ToolbarDockingTest, NoPeerInformationNoCacheStaysHidden) {
  ToolbarRig rig;
  rig.ffi->ffiModel->pi.isSet.set(false);
  ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), std::make_shared<ToolbarState>(*rig.w.ctx));
  docking.firstDrawingPassDone();
  rig.settle();
  EXPECT_FALSE(docking.dockingReady.get());
  // Without peer information the sync has to stop before its first read, not merely drop the
  // answers.
  EXPECT_EQ(rig.w.fake->countOf("session_get_option"), 0u);
  rig.ffi->ffiModel->pi.isSet.set(true);
  // The drawing pass was reported earlier and is not reported again; this call has to be enough to
  // get the sync going once the information is there.
  docking.frameUpdated();
  rig.settle();
  EXPECT_TRUE(docking.dockingReady.get());
}

TEST(ToolbarDockingTest, InvertedBoundsBecomeZeroAndOneWithTheDebugLine) {
  ToolbarRig rig;
  rig.local = {{"remote-menubar-drag-left", "0.9"}, {"remote-menubar-drag-right", "0.2"}};
  rig.peer = {{"remote-menubar-drag-x", "0.95"}};
  test_support::LogCapture log;
  ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), std::make_shared<ToolbarState>(*rig.w.ctx));
  docking.firstDrawingPassDone();
  rig.settle();
  // Kept as they are, the bounds would have pulled 0.95 down to 0.2. Within 0 to 1 it stays.
  EXPECT_DOUBLE_EQ(docking.fraction.get(), 0.95);
  EXPECT_EQ(log.count_containing("\"0.9\" > \"0.2\""), 1u);
}

TEST(ToolbarDockingTest, TheCacheShowsARebuiltToolbarAtOnceAndAMatchingSyncReadsNothing) {
  ToolbarRig rig;
  rig.local = {{"allow-multi-edge-toolbar-dock", "Y"}};
  rig.peer = {{"remote-menubar-edge", "right"}, {"remote-menubar-frac", "0.3"}};
  auto state = std::make_shared<ToolbarState>(*rig.w.ctx);
  {
    // Destroyed at the end of the block. The cached place is looked up by context and session, not
    // held by the docking, so it outlives this one.
    ToolbarDocking first(*rig.w.ctx, rig.ffi->weak(), state);
    first.firstDrawingPassDone();
    rig.settle();
  }
  rig.w.fake->clearCalls();
  ToolbarDocking again(*rig.w.ctx, rig.ffi->weak(), state);
  // Checked before any settle(), so the place can come from the cache alone.
  EXPECT_TRUE(again.dockingReady.get());
  EXPECT_EQ(again.edge.get(), ToolbarEdge::right);
  EXPECT_DOUBLE_EQ(again.fraction.get(), 0.3);
  again.firstDrawingPassDone();
  again.frameUpdated();
  rig.settle();
  EXPECT_EQ(rig.w.fake->countOf("session_get_option"), 0u);
  EXPECT_EQ(rig.w.fake->countOf("session_get_toggle_option"), 0u);  // the tab state stays read

  // Multi-edge switched off: the right-edge entry is stale; the top edge
  // with drag-x, stored again.
  rig.local.clear();
  rig.peer["remote-menubar-drag-x"] = "0.6";
  ToolbarDocking single(*rig.w.ctx, rig.ffi->weak(), state);
  // The cached entry names the right edge, which single-edge docking cannot use, so the toolbar
  // waits for a sync instead of flashing up in the wrong place.
  EXPECT_FALSE(single.dockingReady.get());
  single.firstDrawingPassDone();
  rig.settle();
  EXPECT_EQ(single.edge.get(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(single.fraction.get(), 0.6);
  EXPECT_EQ(rig.peerWrites(),
            (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=0.6"}));

  // Switched on again after single-edge docking: the cached top place
  // shows at once, then is stored as edge and fraction.
  rig.w.fake->clearCalls();
  rig.local = {{"allow-multi-edge-toolbar-dock", "Y"}};
  // Set apart from the cached 0.6 on purpose: if the sync read the stored fraction, the result
  // would be 0.9.
  rig.peer["remote-menubar-frac"] = "0.9";
  ToolbarDocking multi(*rig.w.ctx, rig.ffi->weak(), state);
  EXPECT_TRUE(multi.dockingReady.get());
  EXPECT_DOUBLE_EQ(multi.fraction.get(), 0.6);
  multi.firstDrawingPassDone();
  rig.settle();
  EXPECT_DOUBLE_EQ(multi.fraction.get(), 0.6);
  EXPECT_EQ(rig.peerWrites(),
            (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=0.6"}));
}

TEST(ToolbarDockingTest, HeldRepliesApplyNothingWhenOvertakenOrCrossedByADrag) {
  // drag crosses the waiting sync with a drag instead of a newer sync, and dropDuringWait ends
  // that drag while the replies are still held.
  struct Case {
    const char* name;
    bool drag;
    bool dropDuringWait;
  };
  for (const Case& c : {Case{"newer sync", false, false}, Case{"drag start", true, false},
                        Case{"drag start and end", true, true}}) {
    SCOPED_TRACE(c.name);
    ToolbarRig rig;
    rig.peer = {{"remote-menubar-drag-x", "0.3"}};
    ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), std::make_shared<ToolbarState>(*rig.w.ctx));
    docking.firstDrawingPassDone();
    rig.settle();
    ASSERT_DOUBLE_EQ(docking.fraction.get(), 0.3);

    // Differs from the 0.3 already applied, so a held reply that took effect after all would show
    // up as 0.7.
    rig.peer["remote-menubar-drag-x"] = "0.7";
    rig.w.fake->hold("session_get_option");
    // Called with true, the sync asks the core even though the place from the first one is in the
    // cache.
    spawn(*rig.w.ctx, "sync", docking.syncDockingOptions(true));
    rig.settle();
    // A single held call shows that the options are asked one after another and that the sync is
    // waiting at its first read.
    ASSERT_EQ(rig.w.fake->heldCount(), 1u);
    if (!c.drag) {
      docking.frameUpdated();
    } else {
      docking.dragStart(QSizeF(1000, 600));
      if (c.dropDuringWait) docking.commitDrag();
    }
    rig.settle();
    // Taken while the old sync still waits. With the drop already made, the deferred sync must not
    // have started yet, or the count could not rise later.
    const int generation = docking.syncGeneration();
    // Repeated because the work that one release sets going may leave another reply held.
    while (rig.w.fake->heldCount() > 0) {
      rig.w.fake->release();
      rig.settle();
    }
    EXPECT_DOUBLE_EQ(docking.fraction.get(), 0.3);
    if (c.drag && !c.dropDuringWait) {
      // While the drag lasts the sync stays pending and no new one starts, so the place cannot
      // jump under the pointer.
      EXPECT_TRUE(docking.pendingDockingSync());
      EXPECT_EQ(docking.syncGeneration(), generation);
      docking.commitDrag();
      rig.settle();
    }
    // The deferred sync ran after the drop (and found the dropped place in
    // the cache).
    if (c.drag) {
      EXPECT_GT(docking.syncGeneration(), generation);
    }
    EXPECT_FALSE(docking.pendingDockingSync());
    EXPECT_DOUBLE_EQ(docking.fraction.get(), 0.3);
  }
}

TEST(ToolbarDockingTest, DisposalMakesAWaitingSyncApplyNothing) {
  ToolbarRig rig;
  auto docking = std::make_unique<ToolbarDocking>(*rig.w.ctx, rig.ffi->weak(),
                                                  std::make_shared<ToolbarState>(*rig.w.ctx));
  rig.w.fake->hold("session_get_option");
  spawn(*rig.w.ctx, "sync", docking->syncDockingOptions(true));
  rig.settle();
  // Destroys the docking while its sync is suspended. The release below then resumes a sync whose
  // owner is gone.
  docking.reset();
  rig.w.fake->release();
  rig.settle();
  // Still the one read from before: the resumed sync asks for nothing more, stores nothing and
  // leaves no cache entry.
  EXPECT_EQ(rig.w.fake->countOf("session_get_option"), 1u);
  EXPECT_TRUE(rig.peerWrites().empty());
  EXPECT_FALSE(cachedToolbarDockingOptions(*rig.w.ctx, rig.ffi->sessionId).has_value());
}

// ---- drag and drop

TEST(ToolbarDockingTest, SingleEdgeDropStoresTopAndOneFractionTextTwice) {
  ToolbarRig rig;
  ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), std::make_shared<ToolbarState>(*rig.w.ctx));
  docking.firstDrawingPassDone();
  rig.settle();
  docking.readDragBounds();
  docking.setMeasuredSize(QSizeF(400, 40));
  rig.w.fake->clearCalls();
  const QSizeF window(1000, 600);
  // The toolbar sits at 300..700; grabbed 100 from its left end.
  const int epoch = docking.dragEpoch();
  docking.pointerDown({400, 10});
  docking.dragStart(window);
  // The epoch goes up once at the start of a drag and once more at the drop, as checked below.
  EXPECT_EQ(docking.dragEpoch(), epoch + 1);
  EXPECT_TRUE(docking.dragging.get());
  docking.dragUpdate({200, 500}, window);  // far down: still the top edge
  EXPECT_EQ(docking.previewEdge.get(), ToolbarEdge::top);
  // The free width is 1000 - 400 = 600, and the pointer at 200 less the grab of 100 gives 100 /
  // 600.
  EXPECT_DOUBLE_EQ(*docking.previewFraction.get(), 100.0 / 600);
  docking.setMeasuredSize(QSizeF(10, 10));  // ignored during the drag
  docking.commitDrag();
  EXPECT_EQ(docking.dragEpoch(), epoch + 2);
  EXPECT_FALSE(docking.dragging.get());
  EXPECT_FALSE(docking.previewEdge.get().has_value());
  EXPECT_EQ(docking.toolbarSize.get(), std::optional<QSizeF>(QSizeF(400, 40)));
  // The fraction and drag-x get the same text, so the place reads back alike whether multi-edge
  // docking is on or off.
  const QString text = fractionText(100.0 / 600);
  EXPECT_EQ(rig.peerWrites(),
            (std::vector<std::string>{"remote-menubar-edge=top", "remote-menubar-frac=" + text.toStdString(),
                                      "remote-menubar-drag-x=" + text.toStdString()}));
  // Read without settle(): the drop has updated the cache before commitDrag() returns, so a
  // toolbar rebuilt right away finds the new place.
  auto cached = cachedToolbarDockingOptions(*rig.w.ctx, rig.ffi->sessionId);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, (ToolbarDockingOptions{ToolbarEdge::top, 100.0 / 600, false}));

  // A drag without movement stores the place again.
  rig.w.fake->clearCalls();
  docking.dragStart(window);
  docking.commitDrag();
  EXPECT_EQ(rig.peerWrites().size(), 3u);
}

TEST(ToolbarDockingTest, MultiEdgeDragChangesEdgeAndBoundsAndUnreadableBoundsAreWrittenBack) {
  ToolbarRig rig;
  rig.local = {{"allow-multi-edge-toolbar-dock", "Y"},
               {"remote-menubar-drag-left", "0.2"},
               {"remote-menubar-drag-right", "x"}};
  ToolbarDocking docking(*rig.w.ctx, rig.ffi->weak(), std::make_shared<ToolbarState>(*rig.w.ctx));
  docking.firstDrawingPassDone();
  rig.settle();
  docking.readDragBounds();
  EXPECT_DOUBLE_EQ(docking.dragLeft(), 0.2);
  EXPECT_DOUBLE_EQ(docking.dragRight(), 1.0);
  // The unreadable "x" is replaced by the default in the store as well, while the readable 0.2
  // keeps its text.
  EXPECT_EQ(rig.local["remote-menubar-drag-right"], "1.0");
  EXPECT_EQ(rig.local["remote-menubar-drag-left"], "0.2");
  docking.setMeasuredSize(QSizeF(400, 40));
  rig.w.fake->clearCalls();
  const QSizeF window(1000, 600);
  // The toolbar sits at 300 to 700 along the top, so a press at 500 grabs it 200 from its left
  // end.
  docking.pointerDown({500, 20});
  docking.dragStart(window);
  docking.dragUpdate({0, 300}, window);
  EXPECT_EQ(docking.previewEdge.get(), ToolbarEdge::left);
  // Along the height, bounded 0..1 whatever the drag bounds: the grab
  // offset (200 along the top edge) is limited to the turned toolbar.
  EXPECT_DOUBLE_EQ(*docking.previewFraction.get(), (300.0 - 200) / 200);
  docking.dragUpdate({0, 599}, window);
  // The raw value is (599 - 200) / 200, almost 2, and is cut to 1.
  EXPECT_DOUBLE_EQ(*docking.previewFraction.get(), 1.0);
  docking.commitDrag();
  EXPECT_EQ(docking.edge.get(), ToolbarEdge::left);
  // Only the edge and the fraction are stored; a drop on a side edge with multi-edge on leaves
  // drag-x alone.
  EXPECT_EQ(rig.peerWrites(),
            (std::vector<std::string>{"remote-menubar-edge=left", "remote-menubar-frac=1.0"}));
}

// ---- auto-collapse

TEST(ToolbarDockingTest, AutoCollapseFiveSecondsAfterTheLastTriggerOverTheImage) {
  ToolbarRig rig;
  auto state = std::make_shared<ToolbarState>(*rig.w.ctx);
  auto docking = std::make_unique<ToolbarDocking>(*rig.w.ctx, rig.ffi->weak(), state);
  docking->handleSlotBuilt();
  docking->imageEnteredOrLeft(true);
  rig.w.clock->advance(4000);
  docking->imageEnteredOrLeft(false);
  docking->imageEnteredOrLeft(true);  // restarts the wait
  // By now 8999 ms have passed since the first trigger but 4999 since the last. Had the first wait
  // not been dropped, the toolbar would have collapsed at 5000.
  rig.w.clock->advance(4999);
  EXPECT_FALSE(state->collapse.get());
  rig.w.clock->advance(1);
  EXPECT_TRUE(state->collapse.get());
  EXPECT_EQ(rig.w.fake->countOf("session_toggle_option"), 0u);  // memory only

  // Over the toolbar (left the image): it stays.
  state->collapse.set(false);
  docking->handleSlotBuilt();
  // The pointer left the image before the wait was over, so the 6000 ms that follow must not
  // collapse the toolbar.
  docking->imageEnteredOrLeft(false);
  rig.w.clock->advance(6000);
  EXPECT_FALSE(state->collapse.get());

  // Pinned: never.
  spawn(*rig.w.ctx, "pin", state->switchPin());
  rig.settle();
  docking->imageEnteredOrLeft(true);
  rig.w.clock->advance(6000);
  EXPECT_FALSE(state->collapse.get());

  // A timer due after disposal does nothing.
  spawn(*rig.w.ctx, "unpin", state->switchPin());
  rig.settle();
  docking->imageEnteredOrLeft(true);
  docking.reset();
  rig.w.clock->advance(6000);
  EXPECT_FALSE(state->collapse.get());
}

}  // namespace
}  // namespace ui
