// The display menu's window adjustment and resolutions: the fitted frame,
// when it is offered and applied, and what a resolution choice sends.
#include <gtest/gtest.h>

#include <QVariantList>

#include <cmath>
#include <limits>

#include <test_support/log_capture.hpp>

#include "ui/models/canvas_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_toolbar/display_menu.hpp"
#include "ui/models/remote_toolbar/kb_layout_type.hpp"
#include "ui/models/remote_toolbar/keyboard_menu.hpp"
#include "ui/models/remote_toolbar/monitor_menu.hpp"
#include "ui/models/soft_keyboard.hpp"
#include "ui/models/remote_toolbar/resolutions_menu.hpp"
#include "ui/models/remote_toolbar/screen_adjustor.hpp"
#include "ui/models/toolbar_session_fixture.hpp"
#include "ui/platform/fake_window_geometry.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::settle;
using test::ToolbarSession;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A one-tab session window over the fake placement: view 1000 x 700 in a
// frame of 1002 x 730 at (100, 100), screen 1920 x 1080 whose visible frame
// starts at y 25, remote display 1280 x 720 at scale 1.
struct AdjustSession {
  // Sets up the conditions under which the adjustment is offered, so that a test need only spoil
  // the one it is about. The view style handler reads the member when called, which lets a test
  // change viewStyle after construction. Window id 3 is the number that the expected log texts
  // contain.
  AdjustSession() {
    s.w.ctx->registry().put<WindowGeometry>(QString(), geometry);
    RemoteCountState::init(*s.w.ctx);
    stateGlobal(*s.w.ctx).windowId = 3;
    s.model().rect = DisplayRect{0, 0, 1280, 720};
    s.w.fake->setHandler("session_get_view_style",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(viewStyle); });
    // Stands in for the window leaving full screen: it counts the call and clears the shared flag
    // at once. It captures this, so a session must stay where it was constructed.
    adjustor = std::make_shared<ScreenAdjustor>(*s.w.ctx, s.ffi, [this] {
      ++exits;
      stateGlobal(*s.w.ctx).setFullscreen(false);
    });
  }
  bool offered() { return settle(adjustor->isWindowCanBeAdjusted()); }

  // Declared first and so destroyed last: the adjustor keeps a reference to the context that lives
  // in here.
  ToolbarSession s;
  std::shared_ptr<test::FakeWindowGeometry> geometry = std::make_shared<test::FakeWindowGeometry>();
  std::string viewStyle = "original";
  std::shared_ptr<ScreenAdjustor> adjustor;
  int exits = 0;
};

// An empty expected value means that no frame may be returned.
struct FrameCase {
  const char* name;
  QRectF frame;
  QSizeF view;
  double pictureW;
  double pictureH;
  std::optional<QRectF> expected;
};

// With margins 2 and 30 and a usual decoration of 2 and 30, the window is 4 wider and 60 higher
// than the picture. That puts the limits at exact values: a picture 296 wide gives 300 and passes
// while 295 gives 299 and fails, a height of 239 gives 299 and fails, 1916 fills the 1920 of the
// work area, and a height of 941 gives 1001, one more than the 1000 available.
TEST(ScreenAdjustorTest, FrameIsCentredBoundedAndShiftedOntoTheWorkArea) {
  // Spans x from 0 to 1920 and y from 25 to 1025. A frame centred at left 1599 and 804 wide would
  // end at 2403, so it moves back to 1920 - 804 = 1116; one centred at top 885 and 560 high moves
  // up to 1025 - 560 = 465.
  const QRectF work(0, 25, 1920, 1000);
  // The tolerance cases use a view slightly larger than its frame. An excess of 0.05 is accepted
  // and makes the decoration -0.05, hence a width of 800 + 2 - 0.05 = 801.95 and a left edge of
  // 100 + (1002 - 801.95) / 2 = 200.025. An excess of 0.2 in either direction is refused.
  const FrameCase cases[] = {
      {"centred on the old frame", {100, 100, 1002, 730}, {1000, 700}, 800, 500, QRectF(199, 185, 804, 560)},
      {"minimum width reached", {100, 100, 1002, 730}, {1000, 700}, 296, 500, QRectF(451, 185, 300, 560)},
      {"below the minimum width", {100, 100, 1002, 730}, {1000, 700}, 295, 500, std::nullopt},
      {"below the minimum height", {100, 100, 1002, 730}, {1000, 700}, 800, 239, std::nullopt},
      {"as wide as the work area", {0, 100, 1002, 730}, {1000, 700}, 1916, 500, QRectF(0, 185, 1920, 560)},
      {"wider than the work area", {0, 100, 1002, 730}, {1000, 700}, 1917, 500, std::nullopt},
      {"higher than the work area", {0, 100, 1002, 730}, {1000, 700}, 800, 941, std::nullopt},
      {"view within the tolerance", {100, 100, 1002, 730}, {1002.05, 730.05}, 800, 500,
       QRectF(200.025, 200.025, 801.95, 529.95)},
      {"view wider than its frame", {100, 100, 1002, 730}, {1002.2, 700}, 800, 500, std::nullopt},
      {"view higher than its frame", {100, 100, 1002, 730}, {1000, 730.2}, 800, 500, std::nullopt},
      {"shifted onto the right edge", {1500, 100, 1002, 730}, {1000, 700}, 800, 500, QRectF(1116, 185, 804, 560)},
      {"shifted onto the bottom edge", {100, 800, 1002, 730}, {1000, 700}, 800, 500, QRectF(199, 465, 804, 560)},
      {"shifted onto the left edge", {-600, 100, 1002, 730}, {1000, 700}, 800, 500, QRectF(0, 185, 804, 560)},
      {"shifted onto the top edge", {100, -300, 1002, 730}, {1000, 700}, 800, 500, QRectF(199, 25, 804, 560)},
      {"not a number", {100, 100, 1002, 730}, {1000, 700}, kNaN, 500, std::nullopt},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdjustInputs in;
    in.frame = c.frame;
    in.view = c.view;
    in.marginH = 2;
    in.marginV = 30;
    in.pictureW = c.pictureW;
    in.pictureH = c.pictureH;
    in.workArea = work;
    const auto got = computeAdjustedFrame(in);
    // Must be an ASSERT: the comparisons below dereference both optionals and rely on their
    // agreeing.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_NEAR(got->left(), c.expected->left(), 1e-9);
      EXPECT_NEAR(got->top(), c.expected->top(), 1e-9);
      EXPECT_NEAR(got->width(), c.expected->width(), 1e-9);
      EXPECT_NEAR(got->height(), c.expected->height(), 1e-9);
    }
  }
}

// The first case passes and each later one breaks a single condition of the check, so a failure
// points at the condition concerned. The oversized case needs 2560 + 4 = 2564 pixels in a work
// area 1920 wide.
TEST(ScreenAdjustorTest, OfferedOnlyForOriginalSizeInAOneTabWindowWithAScreenAndFrame) {
  struct Case {
    const char* name;
    std::function<void(AdjustSession&)> setup;
    bool offered;
    // Null means that the log isn't examined, not that it must be empty.
    const char* logged;
  } const cases[] = {
      {"original size fits", [](AdjustSession&) {}, true, nullptr},
      {"adaptive", [](AdjustSession& a) { a.viewStyle = "adaptive"; }, false, nullptr},
      {"custom", [](AdjustSession& a) { a.viewStyle = "custom"; }, false, nullptr},
      {"two tabs", [](AdjustSession& a) { RemoteCountState::find(*a.s.w.ctx).set(2); }, false, nullptr},
      {"no screen",
       [](AdjustSession& a) { a.geometry->screenError = QStringLiteral("no screen holds window 3"); }, false,
       "Failed to get current window screen: no screen holds window 3"},
      {"hidden window", [](AdjustSession& a) { a.geometry->windowFrame.reset(); }, false,
       "Failed to get frame of window 3, it may be hidden"},
      {"larger than the work area",
       [](AdjustSession& a) { a.s.model().rect = DisplayRect{0, 0, 2560, 1440}; }, false, nullptr},
      {"no view", [](AdjustSession& a) { a.geometry->view.reset(); }, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the session so that messages from its whole lifetime are caught.
    test_support::LogCapture log;
    AdjustSession a;
    c.setup(a);
    EXPECT_EQ(a.offered(), c.offered);
    if (c.logged) {
      EXPECT_EQ(log.count_containing(c.logged), 1u);
    }
  }
}

// The decoration is 0 here because view and frame are equal, so the required size is just picture
// plus fixed margins. A work area 1400 wide holds the needed 1282 and one of 1200 doesn't;
// malformed, null, failed and infinite answers all end as "not offered".
TEST(ScreenAdjustorTest, InFullScreenTheMenuUsesTheHostWorkAreaAndFixedMargins) {
  struct Case {
    const char* name;
    // A null QVariant and an empty optional are different cases: the first is a successful answer
    // without a value, the second makes the host call itself fail.
    std::optional<QVariant> answer;  // none: the call fails
    bool offered;
  } const cases[] = {
      {"two numbers", QVariant(QVariantList{1400.0, 900.0}), true},
      {"too narrow a work area", QVariant(QVariantList{1200.0, 900.0}), false},
      {"one number", QVariant(QVariantList{1400.0}), false},
      {"null", QVariant(), false},
      {"an error", std::nullopt, false},
      {"not finite", QVariant(QVariantList{std::numeric_limits<double>::infinity(), 900.0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AdjustSession a;
    stateGlobal(*a.s.w.ctx).setFullscreen(true);
    // Full screen: the view fills the frame and the margins are 2 and 30,
    // so the picture needs 1282 x 750 of the work area.
    a.geometry->windowFrame = QRectF(0, 0, 1920, 1080);
    a.geometry->view = QSizeF(1920, 1080);
    if (c.answer) {
      a.s.w.host->answer(QStringLiteral("getMacOSWorkAreaSize"), *c.answer);
    } else {
      a.s.w.host->fail(QStringLiteral("getMacOSWorkAreaSize"),
                       bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no host")));
    }
    EXPECT_EQ(a.offered(), c.offered);
    EXPECT_EQ(a.exits, 0) << "checking never leaves full screen";
  }
}

// Drives the fake clock instead of waiting, which makes the order visible: full screen is left at
// once, and the frame is set only when the pause is over.
TEST(ScreenAdjustorTest, AdjustingLeavesFullScreenWaitsThenSetsTheFrame) {
  AdjustSession a;
  StateGlobal& g = stateGlobal(*a.s.w.ctx);
  g.setFullscreen(true);
  // Starts as true so that the final check can see the flag being cleared by the successful set.
  g.maximize.set(true);
  // After leaving full screen the view is back in its decorated frame.
  a.geometry->windowFrame = QRectF(100, 100, 1002, 730);
  bool done = false;
  a.adjustor->doAdjustWindow().then([&](bridge::Outcome<void>) { done = true; });
  test::drain();
  EXPECT_EQ(a.exits, 1);
  EXPECT_TRUE(a.geometry->setFrames.empty()) << "waits 700 ms after leaving full screen";
  // Stopping one millisecond short and then adding it fixes the delay from both sides; a shorter
  // or a longer pause would fail one of the two checks.
  a.s.w.clock->advance(699);
  test::drain();
  EXPECT_TRUE(a.geometry->setFrames.empty());
  a.s.w.clock->advance(1);
  test::drain();
  ASSERT_TRUE(done);
  // 1280 + 2 + 2 wide and 720 + 30 + 30 high, centred then kept right of 0.
  ASSERT_EQ(a.geometry->setFrames.size(), 1u);
  // Left is 100 + (1002 - 1284) / 2 = -41, raised to the work area's 0. Top is 100 + (730 - 780) /
  // 2 = 75, which already lies inside.
  EXPECT_EQ(a.geometry->setFrames[0], QRectF(0, 75, 1284, 780));
  EXPECT_FALSE(g.maximize.get());
  // One query comes before leaving full screen and one after the wait.
  EXPECT_EQ(a.geometry->screenQueries.size(), 2u) << "the screen is read again after the wait";
}

// Runs the same adjustment with the final set succeeding and failing. The attempt is recorded in
// both runs, so what tells them apart is the maximized flag: cleared after a success, kept after a
// failure.
TEST(ScreenAdjustorTest, AdjustingOutsideFullScreenIsImmediateAndAFailedSetKeepsMaximized) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "set fails" : "set succeeds");
    AdjustSession a;
    StateGlobal& g = stateGlobal(*a.s.w.ctx);
    g.maximize.set(true);
    a.geometry->failSetFrame = fail;
    bool done = false;
    a.adjustor->doAdjustWindow().then([&](bridge::Outcome<void>) { done = true; });
    test::drain();
    EXPECT_TRUE(done) << "no wait outside full screen";
    EXPECT_EQ(a.exits, 1) << "full screen is always left";
    EXPECT_EQ(a.geometry->setFrames.size(), 1u);
    EXPECT_EQ(g.maximize.get(), fail);
  }
}

// --- resolutions ---

struct ResolutionSession : AdjustSession {
  // The defaults describe a display at 1280 x 720 whose original size is 1920 x 1080, with both
  // sizes in the supported list. So the "original" entry is on offer, 1280x720 is the selected
  // size and choosing it again must send nothing.
  ResolutionSession() {
    s.setPermission("keyboard", true);
    setDisplay(1280, 720, 1920, 1080);
    s.pi().resolutions = {{2560, 1440}, {1920, 1080}, {1280, 720}};
    s.model().rect = DisplayRect{0, 0, 1280, 720};
    s.w.fake->setHandler("session_change_resolution", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Recorded before the refusal, so sent lists attempts and not successes; the refused-change
      // case relies on that.
      sent.push_back(std::to_string(a["width"].get<int>()) + "x" + std::to_string(a["height"].get<int>()));
      if (failChange) return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("refused"));
      return FakeJson();
    });
    s.w.fake->setHandler("main_current_is_wayland", [](const FakeJson&) -> bridge::FakeAnswer { return false; });
    s.w.fake->setHandler("main_get_main_display", [this](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(mainDisplay);
    });
    state = std::make_unique<ResolutionsMenuState>(*s.w.ctx, ToolbarSession::kPeer, s.ffi, adjustor);
  }
  // The shown display (a Display compares by size and place only, so the
  // list is emptied first).
  void setDisplay(int w, int h, int ow, int oh, double scale = 1) {
    Display d;
    d.width = w;
    d.height = h;
    d.originalWidth = ow;
    d.originalHeight = oh;
    d.scale = scale;
    s.pi().displays.set({});
    s.pi().displays.set({d});
  }
  // Flattens a build in the order the menu shows it: optional entries, divider, then the sizes,
  // with " *" after the selected one. An empty list means that no menu was built at all.
  std::vector<std::string> labels() {
    std::vector<std::string> out;
    auto m = state->build();
    if (!m) return out;
    if (m->original) out.push_back(m->original->label.toStdString());
    if (m->fitLocal) out.push_back(m->fitLocal->label.toStdString());
    if (m->custom) out.push_back(m->custom->label.toStdString());
    if (m->divider) out.push_back("--");
    for (const auto& r : m->resolutions) out.push_back(r.label.toStdString() + (r.selected() ? " *" : ""));
    return out;
  }

  std::vector<std::string> sent;
  bool failChange = false;
  std::string mainDisplay;
  std::unique_ptr<ResolutionsMenuState> state;
};

// Covers which entries appear and when there is no menu. The second case expects a divider with no
// entry above it: the display isn't at its original size, which alone brings the divider, but that
// size isn't in the list, so the entry is left out.
TEST(ResolutionsMenuTest, EntriesFollowTheDisplayAndTheLocalScreen) {
  struct Case {
    const char* name;
    std::function<void(ResolutionSession&)> setup;
    std::vector<std::string> labels;
  } const cases[] = {
      {"original entry with a matching supported resolution",
       [](ResolutionSession&) {},
       {"resolution_original_tip 1920x1080", "--", "2560x1440", "1920x1080", "1280x720 *"}},
      {"original size without a matching supported resolution",
       [](ResolutionSession& r) { r.s.pi().resolutions = {{2560, 1440}, {1280, 720}}; },
       {"--", "2560x1440", "1280x720 *"}},
      {"at its original size",
       [](ResolutionSession& r) {
         // Display and rectangle are changed together, because the original-size test looks at the
         // display while the selected size is worked out from the rectangle.
         r.setDisplay(1920, 1080, 1920, 1080);
         r.s.model().rect = DisplayRect{0, 0, 1920, 1080};
       },
       {"2560x1440", "1920x1080 *", "1280x720"}},
      {"fit local from the main display",
       [](ResolutionSession& r) {
         r.setDisplay(1920, 1080, 1920, 1080);
         r.s.model().rect = DisplayRect{0, 0, 1920, 1080};
         r.mainDisplay = R"({"w":2560,"h":1440})";
         // The local size isn't read by build(); it must be loaded first or no fit entry can
         // appear.
         r.state->loadLocalResolution();
       },
       {"resolution_fit_local_tip 2560x1440", "--", "2560x1440", "1920x1080 *", "1280x720"}},
      {"local size not supported: no fit entry",
       [](ResolutionSession& r) {
         r.setDisplay(1920, 1080, 1920, 1080);
         r.s.model().rect = DisplayRect{0, 0, 1920, 1080};
         // 1366 x 768 isn't in the supported list, so there is no best fit, and having none is
         // treated as already fitting.
         r.mainDisplay = R"({"w":1366,"h":768})";
         r.state->loadLocalResolution();
       },
       {"2560x1440", "1920x1080 *", "1280x720"}},
      {"a single supported resolution", [](ResolutionSession& r) { r.s.pi().resolutions = {{1280, 720}}; }, {}},
      {"virtual display without supported resolutions",
       [](ResolutionSession& r) {
         r.setDisplay(1280, 720, 0, 0);
         // Clearing the list shows that a virtual display is exempt from the minimum of two sizes.
         // Only the custom entry and the divider remain.
         r.s.pi().resolutions.clear();
       },
       {"resolution_custom_tip", "--"}},
      {"all displays shown", [](ResolutionSession& r) { r.s.pi().currentDisplay = -1; }, {}},
      {"no keyboard permission", [](ResolutionSession& r) { r.s.setPermission("keyboard", false); }, {}},
      {"without a rectangle the group is 0x0",
       [](ResolutionSession& r) {
         // Without a rectangle the group value becomes "0x0", which equals no listed size, so no
         // row carries the star.
         r.s.model().rect.reset();
         r.s.pi().resolutions = {{1920, 1080}, {1280, 720}};
         r.setDisplay(1280, 720, -1, -1);
       },
       {"1920x1080", "1280x720"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolutionSession r;
    c.setup(r);
    EXPECT_EQ(r.labels(), c.labels);
  }
}

// Separates saving from sending. A malformed value such as "1x2x3" is still stored, but it yields
// no size and nothing goes out. A custom width of "0" is a valid integer that differs from the
// current size, so "0x900" is sent.
TEST(ResolutionsMenuTest, ChoicesAreSavedAndOnlyValidNewSizesSent) {
  struct Case {
    const char* name;
    std::optional<QString> value;
    QString width;
    QString height;
    std::vector<std::string> sent;
  } const cases[] = {
      {"a listed size", QStringLiteral("1920x1080"), {}, {}, {"1920x1080"}},
      {"the current size", QStringLiteral("1280x720"), {}, {}, {}},
      {"two x", QStringLiteral("1x2x3"), {}, {}, {}},
      {"not digits", QStringLiteral("axb"), {}, {}, {}},
      {"no value", std::nullopt, {}, {}, {}},
      {"custom", QStringLiteral("custom"), QStringLiteral("1600"), QStringLiteral("900"), {"1600x900"}},
      {"custom, empty field", QStringLiteral("custom"), QString(), QStringLiteral("900"), {}},
      {"custom zero is sent", QStringLiteral("custom"), QStringLiteral("0"), QStringLiteral("900"), {"0x900"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolutionSession r;
    // Built before the fields are set, because the first build fills them with the current size
    // and would overwrite the values of the case.
    ASSERT_TRUE(r.state->build());
    r.state->customWidth = c.width;
    r.state->customHeight = c.height;
    r.state->onChanged(c.value);
    test::drain();
    EXPECT_EQ(r.sent, c.sent);
    EXPECT_EQ(stateGlobal(*r.s.w.ctx).getLastResolutionGroupValue(ToolbarSession::kPeer, 0), c.value)
        << "saved even when nothing is sent";
  }
}

// Follows the group value through a second menu state. A rectangle of 2560 x 1440 at scale 2 gives
// 1280x720 for the group value and both fields.
TEST(ResolutionsMenuTest, CustomStaysSelectedAndFieldsStartFromTheCurrentSize) {
  ResolutionSession r;
  r.s.model().rect = DisplayRect{0, 0, 2560, 1440};
  r.setDisplay(2560, 1440, 1280, 720, 2);
  ASSERT_TRUE(r.state->build());
  EXPECT_EQ(r.state->groupValue(), QStringLiteral("1280x720")) << "the size divided by the display's scale";
  EXPECT_EQ(r.state->customWidth, QStringLiteral("1280"));
  EXPECT_EQ(r.state->customHeight, QStringLiteral("720"));
  // The fields still hold the current size, so this choice sends nothing and only stores "custom".
  r.state->onChanged(QStringLiteral("custom"));
  // A new object stands for reopening the menu. It finds "custom" because the choice lives in the
  // window's global state, keyed by peer and display, and not in the menu state.
  ResolutionsMenuState later(*r.s.w.ctx, ToolbarSession::kPeer, r.s.ffi, r.adjustor);
  ASSERT_TRUE(later.build());
  EXPECT_EQ(later.groupValue(), QStringLiteral("custom"));
  stateGlobal(*r.s.w.ctx).resetLastResolutionGroupValues(ToolbarSession::kPeer);
  ASSERT_TRUE(later.build());
  EXPECT_EQ(later.groupValue(), QStringLiteral("1280x720")) << "new peer information resets the choice";
}

// Each case differs in what has happened by the time the delay ends. The refused change has the
// right rectangle as well, which shows that it is the failed call that prevents the fit and not
// the size check.
TEST(ResolutionsMenuTest, TheWindowFollowsThreeSecondsLaterOnlyWhenTheSizeTookEffect) {
  struct Case {
    const char* name;
    std::function<void(ResolutionSession&)> before;  // before the 3 s
    bool fitted;
  } const cases[] = {
      {"size took effect", [](ResolutionSession& r) { r.s.model().rect = DisplayRect{0, 0, 1280, 720}; }, true},
      {"size not yet there", [](ResolutionSession&) {}, false},
      {"maximized",
       [](ResolutionSession& r) {
         r.s.model().rect = DisplayRect{0, 0, 1280, 720};
         r.geometry->maximized = true;
       },
       false},
      {"maximized state unknown",
       [](ResolutionSession& r) {
         r.s.model().rect = DisplayRect{0, 0, 1280, 720};
         r.geometry->maximized.reset();
       },
       false},
      {"not adjustable",
       [](ResolutionSession& r) {
         r.s.model().rect = DisplayRect{0, 0, 1280, 720};
         r.viewStyle = "adaptive";
       },
       false},
      {"change refused",
       [](ResolutionSession& r) { r.s.model().rect = DisplayRect{0, 0, 1280, 720}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    ResolutionSession r;
    // Set before the choice is made, since the setup functions run only after the request has gone
    // out.
    r.failChange = std::string(c.name) == "change refused";
    r.geometry->windowFrame = QRectF(0, 0, 1002, 730);
    // Neither the old nor the requested size matters here as such, but they must differ, or
    // onChanged() would return without sending.
    r.s.model().rect = DisplayRect{0, 0, 1024, 768};
    ASSERT_TRUE(r.state->build());
    r.state->onChanged(QStringLiteral("1280x720"));
    test::drain();
    ASSERT_EQ(r.sent, std::vector<std::string>{"1280x720"});
    c.before(r);
    // The delayed fit has to work without the menu state: it runs on the adjustor, the weak
    // session pointer and the sizes copied into the task.
    r.state.reset();  // the menu closed on the choice
    // With the single millisecond added below, this fixes the delay at 3000 ms from both sides.
    r.s.w.clock->advance(2999);
    test::drain();
    EXPECT_TRUE(r.geometry->setFrames.empty());
    r.s.w.clock->advance(1);
    test::drain();
    EXPECT_EQ(r.geometry->setFrames.size(), c.fitted ? 1u : 0u);
  }
}

TEST(ResolutionsMenuTest, LocalResolutionFromTheScreenOnWaylandElseFromTheMainDisplay) {
  {
    SCOPED_TRACE("wayland");
    ResolutionSession r;
    // Replaces the handler from the fixture, which answers false.
    r.s.w.fake->setHandler("main_current_is_wayland", [](const FakeJson&) -> bridge::FakeAnswer { return true; });
    r.geometry->screen->frame = QRectF(0, 0, 2560.7, 1440.2);
    int rebuilds = 0;
    auto sub = r.state->changed.listen([&] { ++rebuilds; });
    r.state->loadLocalResolution();
    ASSERT_TRUE(r.state->localResolution());
    EXPECT_EQ(*r.state->localResolution(), (Resolution{2560, 1440}));
    EXPECT_EQ(rebuilds, 1);
  }
  {
    SCOPED_TRACE("wayland without a screen");
    test_support::LogCapture log;
    ResolutionSession r;
    r.s.w.fake->setHandler("main_current_is_wayland", [](const FakeJson&) -> bridge::FakeAnswer { return true; });
    r.geometry->screenError = QStringLiteral("gone");
    r.state->loadLocalResolution();
    EXPECT_FALSE(r.state->localResolution());
    EXPECT_EQ(log.count_containing("Failed to get local resolution on Wayland: gone"), 1u);
  }
  struct Case {
    const char* text;
    std::optional<Resolution> local;
    // False for text that simply holds no size and true for text that can't be used. A missing "h"
    // is the first kind; a quoted number or a fraction is the second.
    bool logged;
  } const cases[] = {
      {R"({"w":1366,"h":768})", Resolution{1366, 768}, false},
      {"", std::nullopt, false},
      {R"({"w":1366})", std::nullopt, false},
      {"not json", std::nullopt, true},
      {"[1,2]", std::nullopt, true},
      {R"({"w":"1366","h":768})", std::nullopt, true},
      {R"({"w":1366.5,"h":768})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_support::LogCapture log;
    ResolutionSession r;
    r.mainDisplay = c.text;
    r.state->loadLocalResolution();
    EXPECT_EQ(r.state->localResolution(), c.local);
    // The searched text holds the raw input between the prefix and a comma, so a logged case must
    // name exactly what failed to decode.
    EXPECT_EQ(log.count_containing(std::string("Failed to decode ") + c.text + ", "), c.logged ? 1u : 0u);
  }
}

// Fixes the strictness of the helpers: an upper-case "X" doesn't separate, an empty part isn't a
// number, and 99999999999 doesn't fit an int. The same range limit makes truncatedSize() refuse
// 1e12, while 1279.9 is merely cut to 1279.
TEST(ResolutionsMenuTest, ValuesAndFieldsAreReadStrictly) {
  EXPECT_EQ(parseResolutionValue(QStringLiteral("1920x1080")), (std::pair{1920, 1080}));
  EXPECT_FALSE(parseResolutionValue(QStringLiteral("1920X1080")));
  EXPECT_FALSE(parseResolutionValue(QStringLiteral("1920x")));
  EXPECT_FALSE(parseResolutionValue(QStringLiteral("99999999999x1")));
  EXPECT_EQ(filterResolutionDigits(QStringLiteral("1a2b3")), QStringLiteral("123"));
  EXPECT_EQ(filterResolutionDigits(QStringLiteral("12345")), QStringLiteral("1234"));
  EXPECT_EQ(filterResolutionDigits(QStringLiteral("٣")), QString()) << "only the ASCII digits";
  EXPECT_EQ(truncatedSize(1279.9), 1279);
  EXPECT_FALSE(truncatedSize(kNaN));
  EXPECT_FALSE(truncatedSize(1e12));
}

// --- keyboard menu ---

std::vector<std::string> callNames(ToolbarSession& s, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& c : s.w.fake->calls()) {
    // rfind with start position 0 can match only at the beginning, which makes this a prefix test.
    if (c.name.rfind(prefix, 0) == 0) out.push_back(c.name);
  }
  return out;
}

struct KeyboardSession {
  // The handlers read the members on each call, so a test may change mode, supported or
  // inputSource at any time, even between building a menu and running one of its actions.
  KeyboardSession() {
    s.setPermission("keyboard", true);
    s.w.fake->setHandler("session_get_keyboard_mode", [this](const FakeJson&) -> bridge::FakeAnswer {
      if (modeFails) return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone"));
      // An empty member becomes a null answer, which is how a case says that no mode is stored.
      return mode.empty() ? FakeJson() : FakeJson(mode);
    });
    s.w.fake->setHandler("session_is_keyboard_mode_supported", [this](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string m = a["mode"].get<std::string>();
      // Looks for the name as a substring of the list, which works as long as no mode's name is
      // contained in another's.
      return supported.find(m) != std::string::npos;
    });
    s.w.fake->setHandler("main_supported_input_source",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(sources); });
    s.w.fake->setHandler("main_get_input_source",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(inputSource); });
  }
  std::vector<std::string> rows() {
    auto got = settle(buildKeyboardMenu(*s.w.ctx, ToolbarSession::kPeer, s.ffi, chooser));
    // A marker line keeps "no menu" apart from a menu without rows.
    if (!got) return {"(none)"};
    return describeMenuRows(*got);
  }
  // Builds a new menu on each call and returns a copy of the row, so the result reflects the state
  // at this moment. Empty means that there was no menu or no row with this key.
  std::optional<MenuRow> row(const char* key) {
    auto got = settle(buildKeyboardMenu(*s.w.ctx, ToolbarSession::kPeer, s.ffi, chooser));
    if (!got) return std::nullopt;
    for (auto& r : *got) {
      if (r.key == QString::fromUtf8(key)) return r;
    }
    return std::nullopt;
  }

  ToolbarSession s;
  std::string mode = "map";
  bool modeFails = false;
  std::string supported = "legacy map translate";
  std::string sources;
  std::string inputSource = "Input source 1";
  std::shared_ptr<KbLayoutChooser> chooser;
};

// Checks how the list of modes shrinks. Input source 2 leaves one mode, map if it is supported and
// otherwise legacy; with neither supported, the remaining translate mode is shown. A Wayland peer
// gets map or nothing. Sources are listed only from two upward, and a list that can't be decoded
// is dropped without harming the rest of the menu.
TEST(KeyboardMenuTest, SectionsFollowModesSourcesPlatformAndViewOnly) {
  // These rows follow the modes in each case. The leading divider belongs to them, so it is
  // expected even where no mode row precedes it.
  const std::vector<std::string> tail = {
      "--", "[ ] View Mode", "[ ] Show my cursor", "--", "[ ] Swap control-command key",
  };
  struct Case {
    const char* name;
    std::function<void(KeyboardSession&)> setup;
    std::vector<std::string> head;  // the rows before "--" "View Mode"
  } const cases[] = {
      {"all modes", [](KeyboardSession&) {}, {"( ) Legacy mode", "(x) Map mode", "( ) Translate mode beta"}},
      {"no mode read counts as legacy", [](KeyboardSession& k) { k.mode.clear(); },
       {"(x) Legacy mode", "( ) Map mode", "( ) Translate mode beta"}},
      {"unknown mode selects none", [](KeyboardSession& k) { k.mode = "other"; },
       {"( ) Legacy mode", "( ) Map mode", "( ) Translate mode beta"}},
      {"failed read: no modes", [](KeyboardSession& k) { k.modeFails = true; }, {}},
      {"input source 2 with map", [](KeyboardSession& k) { k.inputSource = "Input source 2"; }, {"(x) Map mode"}},
      {"input source 2 without map",
       [](KeyboardSession& k) {
         k.inputSource = "Input source 2";
         k.supported = "legacy translate";
       },
       {"( ) Legacy mode"}},
      {"input source 2 with neither",
       [](KeyboardSession& k) {
         k.inputSource = "Input source 2";
         k.supported = "translate";
       },
       {"( ) Translate mode beta"}},
      {"wayland peer", [](KeyboardSession& k) { k.s.pi().platformAdditions["is_wayland"] = true; }, {"(x) Map mode"}},
      {"wayland peer without map",
       [](KeyboardSession& k) {
         k.s.pi().platformAdditions["is_wayland"] = true;
         k.supported = "legacy";
       },
       {}},
      {"two input sources", [](KeyboardSession& k) { k.sources = R"([["Input source 1","A"],["Input source 2","B"]])"; },
       {"( ) Legacy mode", "(x) Map mode", "( ) Translate mode beta", "--", "(x) A", "( ) B"}},
      {"one input source", [](KeyboardSession& k) { k.sources = R"([["Input source 1","A"]])"; },
       {"( ) Legacy mode", "(x) Map mode", "( ) Translate mode beta"}},
      {"undecodable input sources", [](KeyboardSession& k) { k.sources = R"([["a"],["b","c"]])"; },
       {"( ) Legacy mode", "(x) Map mode", "( ) Translate mode beta"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardSession k;
    c.setup(k);
    std::vector<std::string> expected = c.head;
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::vector<std::string> got = k.rows();
    // The keyboard toggles and what follows them are checked elsewhere.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
  }
}

// Covers what surrounds the modes: the permission that removes the whole menu, view-only, the
// peer's version and the peer's platform.
TEST(KeyboardMenuTest, PermissionViewOnlyAndPeerDecideTheRest) {
  {
    SCOPED_TRACE("no keyboard permission: no menu");
    KeyboardSession k;
    k.s.setPermission("keyboard", false);
    EXPECT_EQ(k.rows(), std::vector<std::string>{"(none)"});
  }
  {
    SCOPED_TRACE("view-only");
    KeyboardSession k;
    // View-only greys out what would act on the peer, hence the trailing " -" on the mode, source
    // and trackpad rows. View Mode itself must stay usable, since it is the way back.
    k.s.model().viewOnly = true;
    k.sources = R"([["Input source 1","A"],["Input source 2","B"]])";
    auto rows = k.rows();
    for (const char* disabled : {"( ) Legacy mode -", "(x) A -", "Trackpad speed -"}) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), disabled), rows.end()) << disabled;
    }
    for (const char* enabled : {"[x] View Mode", "[ ] Show my cursor"}) {
      EXPECT_NE(std::find(rows.begin(), rows.end(), enabled), rows.end()) << enabled;
    }
  }
  {
    SCOPED_TRACE("old peer: view mode disabled");
    KeyboardSession k;
    // The row stays in the menu and is only disabled, so the test looks at enabled() after making
    // sure that the row exists.
    k.s.pi().version = QStringLiteral("1.1.9");
    auto r = k.row("view mode");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->enabled());
  }
  // The cursor row is expected on the desktop platforms and the phone buttons on Android. Versions
  // 1.2.6 and 1.2.7 lie on either side of the point where the phone buttons begin to appear.
  struct Platform {
    const char* platform;
    const char* version;
    bool cursor;
    bool phone;
  } const platforms[] = {
      {"Windows", "1.3.0", true, false}, {"Linux", "1.3.0", true, false}, {"Mac OS", "1.3.0", true, false},
      {"Android", "1.2.7", false, true}, {"Android", "1.2.6", false, false},
  };
  for (const auto& p : platforms) {
    SCOPED_TRACE(std::string(p.platform) + " " + p.version);
    KeyboardSession k;
    k.s.pi().platform = QString::fromLatin1(p.platform);
    k.s.pi().version = QString::fromLatin1(p.version);
    EXPECT_EQ(k.row("show my cursor").has_value(), p.cursor);
    EXPECT_EQ(k.row("mobile Power").has_value(), p.phone);
  }
}

// Looks at the effects of row actions: the order of the calls to the core and the model's values
// afterwards.
TEST(KeyboardMenuTest, ChangesRunInOrder) {
  {
    SCOPED_TRACE("keyboard mode: set then re-read");
    KeyboardSession k;
    auto r = k.row("mode legacy");
    ASSERT_TRUE(r && r->enabled());
    // Taken after the menu was built, because building reads the mode too and those calls must not
    // count as part of the action.
    const std::size_t before = k.s.w.fake->calls().size();
    r->action();
    test::drain();
    std::vector<std::string> after;
    for (std::size_t i = before; i < k.s.w.fake->calls().size(); ++i) after.push_back(k.s.w.fake->calls()[i].name);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "session_set_keyboard_mode");
    EXPECT_EQ(after[1], "session_get_keyboard_mode");
  }
  {
    SCOPED_TRACE("view mode: toggle, read back, then the cursor");
    KeyboardSession k;
    auto r = k.row("view mode");
    ASSERT_TRUE(r && r->enabled());
    // Changes the core's stored value but not the model. The model can become true only if the
    // action reads the cursor option back after toggling view-only.
    k.s.toggles["show-my-cursor"] = true;
    r->action();
    test::drain();
    EXPECT_TRUE(k.s.model().viewOnly);
    EXPECT_TRUE(k.s.model().showMyCursor) << "the core changed it together with view-only";
  }
  {
    SCOPED_TRACE("view mode: none read back takes the requested value");
    KeyboardSession k;
    // Answers every read of a toggle with null, so the values checked below can't come from the
    // core and must be the requested ones.
    k.s.w.fake->setHandler("session_get_toggle_option",
                           [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(); });
    auto r = k.row("view mode");
    r->action();
    test::drain();
    EXPECT_TRUE(k.s.model().viewOnly);
    EXPECT_TRUE(k.s.model().showMyCursor);
  }
  {
    // The opposite direction to the view mode cases: turning on the cursor turns on view-only, in
    // the model and in the core's stored toggles alike.
    SCOPED_TRACE("show my cursor forces view-only");
    KeyboardSession k;
    auto r = k.row("show my cursor");
    r->action();
    test::drain();
    EXPECT_TRUE(k.s.model().showMyCursor);
    EXPECT_TRUE(k.s.model().viewOnly);
    EXPECT_TRUE(k.s.toggles["view-only"]);
  }
  {
    SCOPED_TRACE("input source: set, leave, check the mode, update");
    KeyboardSession k;
    k.sources = R"([["Input source 1","A"],["Input source 2","B"]])";
    auto r = k.row("source Input source 2");
    ASSERT_TRUE(r && r->enabled());
    // Stores the new source, so that later reads of main_get_input_source return it and the global
    // state can be seen to follow.
    k.s.w.fake->setHandler("main_set_input_source", [&k](const FakeJson& a) -> bridge::FakeAnswer {
      k.inputSource = a["value"].get<std::string>();
      return FakeJson();
    });
    const std::size_t before = k.s.w.fake->calls().size();
    r->action();
    test::drain();
    std::vector<std::string> after;
    for (std::size_t i = before; i < k.s.w.fake->calls().size(); ++i) after.push_back(k.s.w.fake->calls()[i].name);
    // Gives the position of the first call with this name, so that the checks below can compare
    // order without depending on unrelated calls in between.
    auto at = [&](const char* name) { return std::find(after.begin(), after.end(), name) - after.begin(); };
    EXPECT_LT(at("main_set_input_source"), at("session_set_keyboard_mode"));
    EXPECT_LT(at("session_set_keyboard_mode"), at("session_get_keyboard_mode"));
    EXPECT_EQ(stateGlobal(*k.s.w.ctx).getInputSource(), QStringLiteral("Input source 2"));
  }
  {
    SCOPED_TRACE("phone buttons and trackpad speed");
    KeyboardSession k;
    k.s.pi().platform = QStringLiteral("Android");
    auto rows = settle(buildKeyboardMenu(*k.s.w.ctx, ToolbarSession::kPeer, k.s.ffi, nullptr));
    ASSERT_TRUE(rows);
    // Runs the phone buttons and the trackpad row in one go. The speed dialog must be the last one
    // opened, for this session, and none of the phone buttons may arrive as an ordinary key press.
    for (auto& r : *rows) {
      if (r.key.startsWith(QStringLiteral("mobile ")) || r.key == QStringLiteral("trackpad speed")) r.action();
    }
    test::drain();
    EXPECT_EQ(k.s.dialogs->calls.back(), "trackpadSpeedDialog " + k.s.sessionText());
    EXPECT_EQ(callNames(k.s, "session_input_key").size(), 0u);
    EXPECT_GE(k.s.w.fake->calls().size(), 6u);
  }
}

// --- keyboard-layout chooser ---

struct RecordingChooserDialog final : KbLayoutChooserDialog {
  // Shows nothing and returns at once. It records the title, which proves that the dialog was
  // opened, and keeps the callback through which a choice would be stored.
  void open(WindowContext&, const QString& t, OverlayDialogManager&,
            std::function<bridge::Future<bool>(const QString&)> s) override {
    titles.push_back(t.toStdString());
    setter = std::move(s);
  }
  std::vector<std::string> titles;
  std::function<bridge::Future<bool>(const QString&)> setter;
};

// The chooser opens only if its platform function is injected and no layout type has been stored.
// Both "ISO" and "Not ISO" count as a stored answer, so either one keeps the dialog closed.
TEST(KbLayoutChooserTest, OpensOnlyWhenTheTypeMattersAndIsNotStored) {
  struct Case {
    const char* name;
    bool injected;
    const char* stored;
    bool opens;
  } const cases[] = {
      {"this system", false, "", false},
      {"stored ISO", true, "ISO", false},
      {"stored Not ISO", true, "Not ISO", false},
      {"nothing stored", true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyboardSession k;
    auto dialog = std::make_shared<RecordingChooserDialog>();
    k.s.w.ctx->registry().put<KbLayoutChooserDialog>(QString(), dialog);
    std::string stored = c.stored;
    k.s.w.fake->setHandler("get_local_kb_layout_type",
                           [&stored](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(stored); });
    // The injected function makes the chooser treat this system as "Linux", the name expected in
    // the title below. Without it the chooser uses its own default and must stay closed wherever
    // the test runs.
    KbLayoutChooser chooser = c.injected ? KbLayoutChooser(*k.s.w.ctx, [](const QString&) { return QStringLiteral("Linux"); })
                                         : KbLayoutChooser(*k.s.w.ctx);
    chooser.showIfNeeded(QStringLiteral("Mac OS"), k.s.ffi->dialogManager());
    EXPECT_EQ(dialog->titles.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(dialog->titles[0], "Select local keyboard type (Linux)");
    }
  }
}

// A choice counts only when reading it back returns the same value. The rest checks that the menu
// entry depends on the platform function and shows the layout type that was accepted.
TEST(KbLayoutChooserTest, AChoiceIsTakenOnlyWhenReadBackAndTheMenuEntryFollowsThePlatform) {
  KeyboardSession k;
  std::string stored;
  bool keepOld = false;
  k.s.w.fake->setHandler("get_local_kb_layout_type",
                         [&stored](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(stored); });
  k.s.w.fake->setHandler("set_local_kb_layout_type", [&](const FakeJson& a) -> bridge::FakeAnswer {
    // With keepOld the call succeeds but the value doesn't stick. So the second set() reports
    // false and the shared value stays at "ISO", although no error was raised.
    if (!keepOld) stored = a["kbLayoutType"].get<std::string>();
    return FakeJson();
  });
  KbLayoutChooser chooser(*k.s.w.ctx);
  EXPECT_TRUE(settle(chooser.set(QStringLiteral("ISO"))));
  EXPECT_EQ(kbLayoutType(*k.s.w.ctx).get(), QStringLiteral("ISO"));
  keepOld = true;
  EXPECT_FALSE(settle(chooser.set(QStringLiteral("Not ISO"))));
  EXPECT_EQ(kbLayoutType(*k.s.w.ctx).get(), QStringLiteral("ISO"));

  // The same stored type gives no row with the default chooser and a labelled row with the
  // injected one, so the platform alone decides here.
  k.chooser = std::make_shared<KbLayoutChooser>(*k.s.w.ctx);
  EXPECT_FALSE(k.row("local keyboard type")) << "never on this system";
  k.chooser = std::make_shared<KbLayoutChooser>(*k.s.w.ctx, [](const QString&) { return QStringLiteral("Linux"); });
  auto r = k.row("local keyboard type");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, QStringLiteral("Local keyboard type: ISO"));
}

// --- monitor menu ---

TEST(MonitorMenuTest, ButtonsSelectionAndTooltips) {
  // Each expected string is the index, a star if selected, and the tooltip. Tooltips count from
  // one, so index 1 reads "#{2} monitor". Index -1 is the entry for all displays; it needs
  // multi-UI support and at least two displays, and is the selected one when the current display
  // is -1.
  struct Case {
    const char* name;
    int displays;
    bool multiUi;
    int current;
    bool row;
    std::vector<std::string> expected;  // display, * when selected, tooltip
  } const cases[] = {
      {"drop-down with all displays", 3, true, 1, false,
       {"0 #{1} monitor", "1* #{2} monitor", "2 #{3} monitor", "-1 All monitors"}},
      {"row form: no tooltips", 2, true, -1, true, {"0 ", "1 ", "-1* "}},
      {"no multi-UI support", 2, false, 0, false, {"0* #{1} monitor", "1 #{2} monitor"}},
      {"one display", 1, true, 0, false, {"0* #{1} monitor"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s;
    s.setDisplays(c.displays);
    s.pi().isSupportMultiUiSession = c.multiUi;
    CurrentDisplayState::find(*s.w.ctx, ToolbarSession::kPeer).set(c.current);
    std::vector<std::string> got;
    for (const auto& b : buildMonitorList(*s.w.ctx, ToolbarSession::kPeer, *s.ffi, c.row))
      got.push_back(std::to_string(b.display) + (b.selected ? "*" : "") + " " + b.tooltip.toStdString());
    EXPECT_EQ(got, c.expected);
  }
}

// The fake operations record each call as text, so one list shows which way was taken, for which
// display, and whether the cursor position may be updated.
TEST(MonitorMenuTest, PressingADisplay) {
  struct Case {
    const char* name;
    int display;
    bool row;
    bool individual;
    // How often the drop-down is told to close: once for a press in it, even on the display
    // already shown, and not at all for the toolbar row.
    int dismissed;
    std::vector<std::string> calls;
  } const cases[] = {
      {"drop-down, same tab", 1, false, false, 1, {"sameTab 1 p cursor"}},
      {"row, same tab", 1, true, false, 0, {"sameTab 1 p no-cursor"}},
      {"current display", 0, false, false, 1, {}},
      {"individual windows", 2, false, true, 1, {"newWindow 2 p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s;
    s.setDisplays(3);
    // On for all cases, which leaves the stored "Y" or "N" alone to decide between a new window
    // and the same tab.
    s.pi().isSupportMultiUiSession = true;
    s.w.fake->setHandler("session_get_displays_as_individual_windows",
                         [&c](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(c.individual ? "Y" : "N"); });
    int dismissed = 0;
    onMonitorPressed(*s.w.ctx, ToolbarSession::kPeer, *s.ffi, c.display, c.row, [&] { ++dismissed; });
    test::drain();
    EXPECT_EQ(dismissed, c.dismissed);
    EXPECT_EQ(s.ops->calls, c.calls);
  }
}

// Calls the handler with on, off and no value. The last must send nothing, so two entries are
// expected from three calls.
TEST(MonitorMenuTest, IndividualWindowsEntrySendsYOrN) {
  ToolbarSession s;
  std::vector<std::string> sent;
  s.w.fake->setHandler("session_set_displays_as_individual_windows", [&](const FakeJson& a) -> bridge::FakeAnswer {
    sent.push_back(a["value"].get<std::string>());
    return FakeJson();
  });
  TToggleMenu e = chooseDisplayBehavior(*s.w.ctx, *s.ffi);
  EXPECT_EQ(e.label, QStringLiteral("Show displays as individual windows"));
  e.onChanged(true);
  e.onChanged(false);
  e.onChanged(std::nullopt);
  test::drain();
  EXPECT_EQ(sent, (std::vector<std::string>{"Y", "N"}));
}

TEST(MonitorMenuTest, MapGeometry) {
  auto display = [](double x, double y, int w, int h, double scale = 1) {
    Display d;
    d.x = x;
    d.y = y;
    d.width = w;
    d.height = h;
    d.scale = scale;
    return d;
  };
  {
    SCOPED_TRACE("two side by side, the second scaled");
    // Union 3840 x 1080: k = 32 / 1080 * 0.75, c = 4.
    const std::vector<Display> ds = {display(0, 0, 1920, 1080), display(1920, 0, 3840, 2160, 2)};
    const MonitorMap m = monitorMapGeometry(ds, DisplayRect{0, 0, 3840, 1080}, 1);
    const double k = 32.0 / 1080 * 0.75;
    // ASSERT because the checks below index both boxes.
    ASSERT_EQ(m.boxes.size(), 2u);
    EXPECT_NEAR(m.height, 32, 1e-9);
    EXPECT_NEAR(m.width, 3840 * k + 8, 1e-9);
    EXPECT_NEAR(m.boxes[0].box.left(), 4, 1e-9);
    EXPECT_NEAR(m.boxes[0].box.top(), 4, 1e-9);
    EXPECT_NEAR(m.boxes[1].box.left(), 1920 * k + 4, 1e-9) << "at its unscaled position";
    // The second display is 3840 wide at scale 2, so its logical width is 1920, the same as that
    // of the first. Its left edge at 1920 isn't divided.
    EXPECT_NEAR(m.boxes[1].box.width(), 1920 * k, 1e-9) << "with its logical size";
    // The font follows the shorter side: 1080 * k is 24, and 0.65 * 24 gives 15.6.
    EXPECT_NEAR(m.boxes[1].fontSize, 0.65 * 1080 * k, 1e-9);
    EXPECT_FALSE(m.boxes[0].current);
    EXPECT_TRUE(m.boxes[1].current);
    EXPECT_EQ(m.boxes[1].number, 2);
  }
  struct Empty {
    const char* name;
    std::optional<DisplayRect> g;
  } const empties[] = {
      {"no union", std::nullopt},
      {"zero height", DisplayRect{0, 0, 100, 0}},
      {"negative width", DisplayRect{0, 0, -10, 100}},
      {"not a number", DisplayRect{0, 0, 100, kNaN}},
  };
  for (const auto& e : empties) {
    SCOPED_TRACE(e.name);
    // A valid display is passed each time, so an empty map can only be due to the union rectangle.
    EXPECT_TRUE(monitorMapGeometry({display(0, 0, 100, 100)}, e.g, 0).empty());
  }
  {
    SCOPED_TRACE("bad displays are left out; scale 1 or below counts as 1");
    // The first display has no width and the second no valid position, so both are dropped. The
    // other two have scales of 0.5 and NaN, which count as 1.
    const std::vector<Display> ds = {display(0, 0, 0, 100), display(kNaN, 0, 100, 100),
                                     display(0, 0, 100, 100, 0.5), display(0, 0, 100, 100, kNaN)};
    const MonitorMap m = monitorMapGeometry(ds, DisplayRect{0, 0, 100, 100}, 0);
    ASSERT_EQ(m.boxes.size(), 2u);
    // For a union 100 high k is 24 / 100 = 0.24, which makes a display 100 wide 24 wide on the
    // map.
    EXPECT_NEAR(m.boxes[0].box.width(), 24, 1e-9);
    EXPECT_NEAR(m.boxes[1].box.width(), 24, 1e-9);
  }
}

// --- display menu ---

struct DisplaySession : AdjustSession {
  // Adds a small fake core to the window session: the set handlers write to the members that the
  // get handlers read, so a menu built after an action shows its effect. rejectSet covers the
  // scroll style and the edge thickness; the view style is still accepted.
  DisplaySession() {
    s.setPermission("keyboard", true);
    s.w.fake->setHandler("session_get_scroll_style",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(scrollStyle); });
    s.w.fake->setHandler("session_get_edge_scroll_edge_thickness", [this](const FakeJson&) -> bridge::FakeAnswer {
      // An empty member answers null, the case in which the menu has to take the canvas's
      // thickness.
      return thickness ? FakeJson(*thickness) : FakeJson();
    });
    s.w.fake->setHandler("session_set_view_style", [this](const FakeJson& a) -> bridge::FakeAnswer {
      viewStyle = a["value"].get<std::string>();
      return FakeJson();
    });
    s.w.fake->setHandler("session_set_scroll_style", [this](const FakeJson& a) -> bridge::FakeAnswer {
      if (rejectSet) return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no"));
      scrollStyle = a["value"].get<std::string>();
      return FakeJson();
    });
    s.w.fake->setHandler("session_set_edge_scroll_edge_thickness", [this](const FakeJson& a) -> bridge::FakeAnswer {
      if (rejectSet) return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no"));
      thickness = a["value"].get<int>();
      return FakeJson();
    });
    s.w.fake->setHandler("session_alternative_codecs",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(codecs); });
    s.pi().resolutions = {{1920, 1080}, {1280, 720}};
    menu = std::make_unique<DisplayMenuState>(*s.w.ctx, ToolbarSession::kPeer, s.ffi, [this](bool v) {
      fullscreenCalls.push_back(v);
    });
  }
  std::vector<MenuRow> build() {
    // The callback only counts requests for a rebuild. A test that wants to see the new rows has
    // to build again.
    return settle(menu->build([this] { ++rebuilds; }));
  }
  std::vector<std::string> describe() { return describeMenuRows(build()); }
  // The rows of the top level only, submenus by title.
  std::vector<std::string> top() {
    std::vector<std::string> out;
    for (const auto& line : describe()) {
      // Rows inside a submenu are indented by two spaces, so skipping lines that start with them
      // leaves the top level.
      if (line.rfind("  ", 0) != 0) out.push_back(line);
    }
    return out;
  }
  MenuRow find(const char* key) {
    for (auto& r : build()) {
      if (r.key == QString::fromUtf8(key)) return r;
    }
    // Fails the test but lets it continue with an empty row; the name of the missing key is in the
    // message.
    ADD_FAILURE() << "no row " << key;
    return {};
  }

  std::string scrollStyle = "scrollauto";
  std::optional<int> thickness = 60;
  std::string codecs = R"({"vp8":false,"av1":false,"h264":false,"h265":false})";
  bool rejectSet = false;
  int rebuilds = 0;
  std::vector<bool> fullscreenCalls;
  std::unique_ptr<DisplayMenuState> menu;
};

// Fixes the order of the whole top level in one comparison, dividers included, so a moved or
// duplicated section shows up at once.
TEST(DisplayMenuTest, SectionsInOrder) {
  DisplaySession d;
  // Marks the picture as larger than the view; otherwise the scroll rows would carry the disabled
  // mark.
  d.s.ffi->canvasModel->imageOverflow.set(true);
  EXPECT_EQ(d.top(), (std::vector<std::string>{
                         "Adjust Window", "--", "(x) Scale original", "( ) Scale adaptive", "( ) Scale custom", "--",
                         "(x) ScrollAuto", "( ) Scrollbar", "( ) ScrollEdge", "# edgeThickness hidden", "--",
                         "> Image Quality", "> Resolution", "--", "[ ] Show remote cursor", "--",
                         "[ ] Show quality monitor", "[ ] Mute", "[ ] Disable clipboard",
                         "[ ] Lock after session end"}));
}

// The section depends on three things: the adaptive style removes it, a picture that fits disables
// its choices, and the thickness control is visible only with edge scrolling. The control is
// listed even when hidden, so its row is expected in both of the last two cases.
TEST(DisplayMenuTest, ScrollSectionFollowsViewStyleOverflowAndStyle) {
  struct Case {
    const char* name;
    std::string viewStyle;
    bool overflow;
    std::string scrollStyle;
    std::vector<std::string> scroll;  // the scroll rows, empty when absent
  } const cases[] = {
      {"adaptive: absent", "adaptive", true, "scrollauto", {}},
      {"original, fits: disabled", "original", false, "scrollauto",
       {"(x) ScrollAuto -", "( ) Scrollbar -", "( ) ScrollEdge -", "# edgeThickness hidden"}},
      {"custom, edge: thickness shown", "custom", true, "scrolledge",
       {"( ) ScrollAuto", "( ) Scrollbar", "(x) ScrollEdge", "# edgeThickness"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DisplaySession d;
    d.viewStyle = c.viewStyle;
    d.scrollStyle = c.scrollStyle;
    d.s.ffi->canvasModel->imageOverflow.set(c.overflow);
    std::vector<std::string> got;
    for (const auto& line : d.describe()) {
      // Keeps the scroll rows and the thickness control and ignores the rest of the menu. The
      // match is case-sensitive.
      if (line.find("Scroll") != std::string::npos || line.find("edgeThickness") != std::string::npos)
        got.push_back(line);
    }
    EXPECT_EQ(got, c.scroll);
  }
}

// Choosing edge scrolling keeps the menu open, as the thickness control belongs to it. While that
// style is active, switching away from it keeps the menu open as well.
TEST(DisplayMenuTest, ScrollRowsCloseTheMenuUnlessEdgeScrolling) {
  for (const char* style : {"scrollauto", "scrolledge"}) {
    SCOPED_TRACE(style);
    DisplaySession d;
    d.scrollStyle = style;
    d.s.ffi->canvasModel->imageOverflow.set(true);
    const bool edge = std::string(style) == "scrolledge";
    EXPECT_EQ(d.find("scroll scrollauto").closesMenu, !edge);
    EXPECT_EQ(d.find("scroll scrollbar").closesMenu, !edge);
    EXPECT_FALSE(d.find("scroll scrolledge").closesMenu);
  }
}

// A setter has three steps in a fixed order: store the value in the core, tell the canvas, ask for
// a rebuild. A failure in the first step must stop the other two.
TEST(DisplayMenuTest, ScrollHandlersSetThenTellTheCanvasThenRebuild) {
  {
    SCOPED_TRACE("scroll style");
    DisplaySession d;
    d.s.ffi->canvasModel->imageOverflow.set(true);
    d.find("scroll scrolledge").action();
    test::drain();
    EXPECT_EQ(d.scrollStyle, "scrolledge");
    EXPECT_EQ(d.rebuilds, 1);
    // The " hidden" mark is gone, so the menu built after the change shows the thickness control.
    EXPECT_EQ(describeMenuRows({d.find("control edgeThickness")}), std::vector<std::string>{"# edgeThickness"});
  }
  {
    SCOPED_TRACE("thickness rounded");
    DisplaySession d;
    settle(d.menu->onChangeEdgeScrollEdgeThickness(42.6, [&d] { ++d.rebuilds; }));
    test::drain();
    // 42.6 is rounded to the nearest integer and not cut to 42; core and canvas must get the same
    // 43.
    EXPECT_EQ(d.thickness, 43);
    EXPECT_EQ(d.s.ffi->canvasModel->edgeThickness(), 43);
    EXPECT_EQ(d.rebuilds, 1);
  }
  {
    SCOPED_TRACE("rejected set stops before the canvas");
    test_support::LogCapture log;
    DisplaySession d;
    d.rejectSet = true;
    // Read beforehand so that the test can tell an untouched canvas without knowing its starting
    // value.
    const int before = d.s.ffi->canvasModel->edgeThickness();
    (void)d.menu->onChangeEdgeScrollEdgeThickness(42, [&d] { ++d.rebuilds; });
    (void)d.menu->onChangeScrollStyle(QStringLiteral("scrollbar"), [&d] { ++d.rebuilds; });
    test::drain();
    EXPECT_EQ(d.s.ffi->canvasModel->edgeThickness(), before);
    EXPECT_EQ(d.rebuilds, 0);
  }
  {
    SCOPED_TRACE("no thickness from the core: the canvas's");
    DisplaySession d;
    d.thickness.reset();
    d.build();
    EXPECT_EQ(d.menu->thickness(), CanvasModel::kDefaultEdgeThickness);
  }
}

// Starts from another style on purpose: choosing "custom" must leave the menu open, since the
// scale control appears only with the rebuild that follows.
TEST(DisplayMenuTest, ScaleCustomKeepsTheMenuOpenAndShowsTheControls) {
  DisplaySession d;
  d.viewStyle = "adaptive";
  MenuRow custom = d.find("view custom");
  EXPECT_FALSE(custom.closesMenu);
  EXPECT_EQ(d.find("view original").closesMenu, true);
  custom.action();
  test::drain();
  EXPECT_EQ(d.viewStyle, "custom");
  EXPECT_EQ(d.rebuilds, 1);
  const auto rows = d.top();
  EXPECT_NE(std::find(rows.begin(), rows.end(), "# customScale"), rows.end());
  // Compares only the start of the line, so the row is found whether or not it carries the
  // disabled mark.
  EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("(x) ScrollAuto", 0) == 0; }))
      << "the scroll section comes with the custom scale";
  EXPECT_TRUE(d.find("view custom").closesMenu) << "once custom, it closes like the others";
}

// Looks at sections that may be absent: those without meaning for a camera, the codec list when
// the core reports no codec, and one whose data can't be read.
TEST(DisplayMenuTest, CameraViewAndEmptyLists) {
  {
    SCOPED_TRACE("camera view");
    DisplaySession d;
    d.s.ffi->connType = bridge::ConnType::viewCamera;
    const auto rows = d.top();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "> Resolution"), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "> Virtual display"), rows.end());
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "[ ] Show remote cursor"), rows.end());
    auto toggles = std::find(rows.begin(), rows.end(), "[ ] Show quality monitor");
    ASSERT_NE(toggles, rows.end());
    // Checks the row just before the toggles. The sections above it are missing for a camera, yet
    // the divider is still expected.
    EXPECT_EQ(*(toggles - 1), "--") << "the divider before the display toggles stays";
  }
  {
    SCOPED_TRACE("codec shown when available; image quality always");
    DisplaySession d;
    auto rows = d.top();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "> Codec"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "> Image Quality"), rows.end());
    // The same session builds again with one codec available, so the new submenu can only come
    // from the changed answer.
    d.codecs = R"({"vp8":true,"av1":false,"h264":false,"h265":false})";
    rows = d.top();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "> Codec"), rows.end());
  }
  {
    SCOPED_TRACE("a failing section shows nothing else");
    test_support::LogCapture log;
    DisplaySession d;
    // Only the scroll style read fails. The scroll rows must be missing while later sections are
    // still built, with one message in the log.
    d.s.w.fake->setHandler("session_get_scroll_style", [](const FakeJson&) -> bridge::FakeAnswer {
      return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("gone"));
    });
    const auto rows = d.top();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), "( ) ScrollAuto -"), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "> Image Quality"), rows.end());
    EXPECT_EQ(log.count_containing("scroll style: "), 1u);
  }
}

// --- soft keyboard ---

struct RecordingField final : SoftKeyboardField {
  // Records the length and not the content, because the placeholder is long; "text 1024" in the
  // tests is a refill with it.
  void setText(const QString& t) override { events.push_back("text " + std::to_string(t.size())); }
  void setShown(bool shown) override { events.push_back(shown ? "show" : "hide"); }
  void focus() override { events.push_back("focus"); }
  std::vector<std::string> events;
};

struct SoftKeyboardRig {
  SoftKeyboardRig() {
    s.setPermission("keyboard", true);
    // Input is dropped while the keyboard is locked, so the rig starts unlocked; tests about the
    // lock turn this off themselves.
    input.setKeyboardUnlocked(true);
  }
  // What reached the peer since the last call: "key X" or "text X".
  std::vector<std::string> sent() {
    // Lets pending calls reach the fake core first. The seen counter moves on with each call read,
    // so every call is reported by one sent() only.
    test::drain();
    std::vector<std::string> out;
    const auto& calls = s.w.fake->calls();
    for (; seen < calls.size(); ++seen) {
      const auto& c = calls[seen];
      if (c.name == "session_input_key") out.push_back("key " + c.args["name"].get<std::string>());
      if (c.name == "session_input_string") out.push_back("text " + c.args["value"].get<std::string>());
    }
    return out;
  }
  ToolbarSession s;
  RecordingField field;
  // Declared after the session and the field because it is constructed from both and must be
  // destroyed before them.
  SoftKeyboardInput input{*s.w.ctx, s.ffi, field};
  std::size_t seen = 0;
};

// The handler compares the new content with the last one. One added character becomes a key and
// several become text; any shortening is a single VK_BACK, even for three characters; equal length
// sends nothing. An emoji takes two UTF-16 units and so goes as text, while a lone surrogate is
// one unit and goes as a key.
TEST(SoftKeyboardTest, ContentChangesBecomeKeysOrText) {
  const QString init = SoftKeyboardInput::initText();
  struct Case {
    const char* name;
    QString old;
    QString now;
    std::vector<std::string> sent;
  } const cases[] = {
      {"a letter", init, init + QStringLiteral("a"), {"key a"}},
      {"a space", init, init + QStringLiteral(" "), {"key VK_SPACE"}},
      {"enter", init, init + QStringLiteral("\n"), {"key VK_RETURN"}},
      {"three deleted at once", init, init.left(init.size() - 3), {"key VK_BACK"}},
      {"same length", QStringLiteral("ab"), QStringLiteral("ba"), {}},
      {"placeholder replaced", init, QStringLiteral("ab"), {"text ab"}},
      {"a word", QStringLiteral("x"), QStringLiteral("xabc"), {"text abc"}},
      {"another pair alone", QStringLiteral("x"), QStringLiteral("xab"), {"text ab"}},
      {"an emoji is text", QStringLiteral("x"), QStringLiteral("x") + QString::fromUtf8("😀"),
       {std::string("text ") + "😀"}},
      {"lone surrogate", QStringLiteral("x"), QStringLiteral("x") + QChar(0xD800), {"key " + QString(QChar(0xD800)).toStdString()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoftKeyboardRig r;
    r.input.handleSoftKeyboardInput(c.old);
    // Discards whatever the first content sent, so that only the step from old to now is compared.
    r.sent();
    r.input.handleSoftKeyboardInput(c.now);
    EXPECT_EQ(r.sent(), c.sent);
    // The content is remembered even when nothing was sent, since the next change is measured
    // against it.
    EXPECT_EQ(r.input.lastValue(), c.now);
  }
}

// An inserted pair of brackets or quotes is sent as text, and then the field is refilled with the
// placeholder. The second half checks that a locked keyboard lets neither field changes nor single
// characters through.
TEST(SoftKeyboardTest, BracketPairsRefillTheFieldAndNothingPassesWhileLocked) {
  {
    SoftKeyboardRig r;
    r.input.handleSoftKeyboardInput(QStringLiteral("x"));
    r.sent();
    r.input.handleSoftKeyboardInput(QStringLiteral("x()"));
    EXPECT_EQ(r.sent(), std::vector<std::string>{"text ()"});
    // The comparison base is reset together with the field, which is why the next input below
    // starts from the placeholder and not from "x()".
    EXPECT_EQ(r.input.lastValue(), SoftKeyboardInput::initText());
    EXPECT_EQ(r.field.events, (std::vector<std::string>{"text 1024", "hide"}));
    r.input.handleSoftKeyboardInput(SoftKeyboardInput::initText() + QString::fromUtf8("”“"));
    EXPECT_EQ(r.sent(), std::vector<std::string>{"text ”“"});
    // Each refill records two events, the text and the hiding, so two refills give four.
    EXPECT_EQ(r.field.events.size(), 4u) << "refilled again";
  }
  {
    SoftKeyboardRig r;
    r.input.setKeyboardUnlocked(false);
    r.input.handleSoftKeyboardInput(QStringLiteral("x"));
    r.input.handleSoftKeyboardInput(QStringLiteral("xy"));
    r.input.inputChar(QStringLiteral("z"));
    EXPECT_TRUE(r.sent().empty());
  }
}

// Opening unlocks the keyboard and refills the hidden field at once, shows it after 30 ms and
// focuses it 30 ms later. Stopping at 29 ms and adding one fixes each step from both sides.
TEST(SoftKeyboardTest, OpeningShowsTheFieldThenFocusesIt30MsApart) {
  SoftKeyboardRig r;
  r.input.setKeyboardUnlocked(false);
  r.input.openKeyboardUnlocked();
  EXPECT_TRUE(r.input.keyboardUnlocked());
  EXPECT_EQ(r.field.events, (std::vector<std::string>{"text 1024", "hide"}));
  r.s.w.clock->advance(29);
  EXPECT_EQ(r.field.events.size(), 2u);
  r.s.w.clock->advance(1);
  EXPECT_EQ(r.field.events.back(), "show");
  r.s.w.clock->advance(29);
  EXPECT_EQ(r.field.events.back(), "show");
  r.s.w.clock->advance(1);
  EXPECT_EQ(r.field.events.back(), "focus");
  // Opening again cancels the pending steps.
  r.input.openKeyboardUnlocked();
  // 15 ms is less than the first step, so the second opening is still waiting when the third one
  // replaces it.
  r.s.w.clock->advance(15);
  r.input.openKeyboardUnlocked();
  r.s.w.clock->advance(60);
  // One focus comes from the first opening and one from the third. If the second had not been
  // cancelled, its own focus would make three.
  EXPECT_EQ(std::count(r.field.events.begin(), r.field.events.end(), "focus"), 2);
}
}  // namespace
}  // namespace ui
