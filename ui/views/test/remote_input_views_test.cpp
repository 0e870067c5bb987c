/*
 * Drives the widgets that stand between local input and a remote session: the key focus scope, the
 * mouse region, the touch gesture region around it, the camera's mouse region and the mobile
 * actions bar. Events are sent to real widgets, and the result is read from callbacks, from model
 * state such as the canvas offset, or from the session_send_mouse calls recorded by the fake core.
 * Each test builds its own session, whose clock is virtual, so delayed work happens when the test
 * advances the clock and drains.
 */
#include "ui/views/remote_input_views.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointingDevice>
#include <QShortcut>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/draggable.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_touch_gestures.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/views/draggable_view.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

// Counts the mouse presses a widget gets.
class RemoteInputPressCounter final : public QObject {
 public:
  int presses = 0;

 protected:
  // Counts before the base class is asked and passes its answer on, so the filter watches the
  // presses without swallowing them.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) ++presses;
    return QObject::eventFilter(watched, event);
  }
};

// A remote-type window with one session on it. The window is declared before the session because
// FFI is built on its context, and is therefore destroyed after it.
struct RemoteInputViewsSession {
  test::TestWindow w{bridge::DesktopType::remote};
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  // Refers into the session, so it may be used only while ffi is alive.
  InputModel& input = *ffi->inputModel;
  RemoteInputViewsSession() {
    // A view as large as the displays: the canvas never moves under the
    // pointer.
    StateGlobal& g = stateGlobal(*w.ctx);
    // The window is the display plus a border on both sides and the tab bar, which leaves 1920 x
    // 1080 for the picture at a device ratio of 1.
    ffi->canvasModel->windowMetrics = [&g] {
      return CanvasWindowMetrics{QSizeF(1920 + 2 * g.windowBorderWidth.get(),
                                        1080 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                 1};
    };
    // Has to follow the assignment above, since the size is worked out from windowMetrics.
    ffi->canvasModel->updateSize();
    ffi->ffiModel->rect = DisplayRect{0, 0, 1920, 1080};
  }
};

TEST(RemoteInputViewsTest, FocusScopeTakesEveryKeyShortcutsAndTab) {
  RemoteInputViewsSession s;
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  // Gives Tab and Backtab somewhere to go, so the final focus check would notice if the scope let
  // either key through.
  auto* other = new QLineEdit(&window);
  int focusChanges = 0;
  auto* scope = new RawKeyFocusScope(s.input, new QWidget, [&](bool) { ++focusChanges; }, &window);
  layout->addWidget(other);
  layout->addWidget(scope);
  int fired = 0;
  auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), &window);
  QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  // Autofocus when first shown.
  EXPECT_TRUE(QTest::qWaitFor([&] { return scope->hasFocus(); }));
  EXPECT_GE(focusChanges, 1);

  // Qt asks with ShortcutOverride before it fires a shortcut. Accepting it makes the key arrive as
  // an ordinary key press, and so the window's Ctrl+S stays silent.
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_S, Qt::ControlModifier);
  QApplication::sendEvent(scope, &override);
  EXPECT_TRUE(override.isAccepted());
  QTest::keyClick(scope, Qt::Key_S, Qt::ControlModifier);
  QTest::keyClick(scope, Qt::Key_Tab);
  QTest::keyClick(scope, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(scope->hasFocus());

  // A key with its scan code (xcb: evdev + 8) is handled whatever the
  // model did with it; its release carries no text.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"));
  QApplication::sendEvent(scope, &press);
  EXPECT_TRUE(press.isAccepted());
  // Scan code 38 less the offset of 8 is evdev code 30, the A key. The usage comes from this
  // native code, not from the Qt key.
  const KeyEventInfo down = keyEventInfoOf(press);
  EXPECT_EQ(down.type, KeyEventType::down);
  EXPECT_EQ(down.usbHidUsage, usbHidUsageFromNativeScanCode(38));
  EXPECT_EQ(down.character, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"));
  EXPECT_EQ(keyEventInfoOf(release).type, KeyEventType::up);
  EXPECT_EQ(keyEventInfoOf(release).character, std::nullopt);
  // The last argument marks auto-repeat, which turns the same key press from down into repeat.
  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x61, 0, QStringLiteral("a"), true);
  EXPECT_EQ(keyEventInfoOf(repeat).type, KeyEventType::repeat);
  // This constructor carries no native scan code, so there is nothing to derive a usage from and
  // it stays 0.
  QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  EXPECT_EQ(keyEventInfoOf(synthetic).usbHidUsage, 0u);
}

TEST(RemoteInputViewsTest, MouseClicksReachThePointerRegionOnceAndNoGestureHandler) {
  RemoteInputViewsSession s;
  auto* picture = new QWidget;
  picture->setMinimumSize(320, 200);
  int downs = 0;
  int enters = 0;
  auto* pointer = new RawPointerMouseRegion(
      s.input, picture, QCursor(Qt::CrossCursor), [&](const PointerEventInfo&) { ++enters; },
      [](const PointerEventInfo&) {}, [&](const PointerEventInfo& e) {
        ++downs;
        EXPECT_EQ(e.kind, PointerKind::mouse);
        EXPECT_EQ(e.buttons, 1);
      });
  // The touch region wraps the mouse region, which wraps the picture. A click on the picture thus
  // has both regions above it, and only the inner one may react.
  RawTouchGestureDetectorRegion region(pointer, s.ffi->weak(), false);
  region.resize(320, 200);
  region.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&region));
  // Past the second after the session began, in which the peer's own
  // cursor keeps the local pointer out.
  s.w.clock->advance(1500);
  QTest::mouseMove(picture, QPoint(120, 150));
  QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, QPoint(120, 150));
  // Leaves time for delayed sends and gesture timers, so a second press or a late tap would show
  // in the counts below.
  s.w.clock->advance(1000);
  test::drain();
  EXPECT_EQ(downs, 1);
  // The peer gets the press and the release once each.
  int presses = 0;
  int releases = 0;
  // Moves are sent through the same call, so only messages whose type is down or up are counted.
  for (const auto& c : s.w.fake->callsOf("session_send_mouse")) {
    const auto m = nlohmann::ordered_json::parse(c["msg"].get<std::string>());
    if (m.value("type", "") == "down") ++presses;
    if (m.value("type", "") == "up") ++releases;
  }
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(releases, 1);
  // No kind recorded means that the gesture detector never took the mouse for one of its pointers.
  EXPECT_EQ(region.gestures().lastPointerKind(), std::nullopt);
  EXPECT_TRUE(region.gestures().idle());
  // The given cursor shows over a controlled session.
  ASSERT_TRUE(pointer->shownCursor());
  EXPECT_EQ(pointer->shownCursor()->shape(), Qt::CrossCursor);

  // Without a cursor of its own the region defers to the views below, and
  // so it does in a view-only session whatever it was given.
  RawPointerMouseRegion bare(s.input, new QWidget, std::nullopt, {}, {});
  EXPECT_FALSE(bare.shownCursor());
  // Set before the next region is built, so that region sees a view-only session from the start.
  s.ffi->ffiModel->viewOnly = true;
  RawPointerMouseRegion viewOnly(s.input, new QWidget, QCursor(Qt::CrossCursor), {}, {});
  EXPECT_FALSE(viewOnly.shownCursor());
}

TEST(RemoteInputViewsTest, TouchTapGoesToTheGesturesAndSynthesisesNoMouse) {
  RemoteInputViewsSession s;
  auto* picture = new QWidget;
  picture->setMinimumSize(320, 200);
  RemoteInputPressCounter counter;
  // Watches the innermost widget, where a mouse press made up from the touch would arrive.
  picture->installEventFilter(&counter);
  int downs = 0;
  auto* pointer = new RawPointerMouseRegion(s.input, picture, std::nullopt, {}, {},
                                            [&](const PointerEventInfo&) { ++downs; });
  RawTouchGestureDetectorRegion region(pointer, s.ffi->weak(), false);
  region.resize(320, 200);
  region.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&region));
  std::unique_ptr<QPointingDevice> touch(QTest::createTouchDevice());
  // Each of these sequences is a temporary that sends its event when destroyed at the end of the
  // statement, so press and release arrive as two events.
  QTest::touchEvent(&region, touch.get()).press(0, QPoint(40, 40), &region);
  QTest::touchEvent(&region, touch.get()).release(0, QPoint(40, 40), &region);
  s.w.clock->advance(1000);
  test::drain();
  QApplication::processEvents();
  EXPECT_EQ(region.gestures().lastPointerKind(), PointerKind::touch);
  EXPECT_EQ(counter.presses, 0);
  EXPECT_EQ(downs, 0);
  EXPECT_TRUE(region.gestures().idle());
}

TEST(RemoteInputViewsTest, CameraHoverAboveThePictureCountsAsItsTopRow) {
  // A view smaller than the display: a hover moves the canvas, so where
  // the model took the pointer to be shows in the canvas's offset.
  const auto hoverAt = [](double y) {
    // A new session for each call gives every hover the same starting offset, which makes the
    // returned values comparable.
    RemoteInputViewsSession s;
    StateGlobal& g = stateGlobal(*s.w.ctx);
    s.ffi->canvasModel->windowMetrics = [&g] {
      // Half the display in each direction, 960 x 540 against 1920 x 1080, so the canvas has room
      // to move.
      return CanvasWindowMetrics{QSizeF(960 + 2 * g.windowBorderWidth.get(),
                                        540 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                 1};
    };
    s.ffi->canvasModel->updateSize();
    CameraRawPointerMouseRegion region(s.input, new QWidget, {}, {});
    region.resize(960, 540);
    const QPointF at(200, y);
    QMouseEvent move(QEvent::MouseMove, at, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&region, &move);
    EXPECT_TRUE(move.isAccepted());
    test::drain();
    return s.ffi->canvasModel->y();
  };
  const double atTop = hoverAt(0);
  // Three pixels above the region must give the same offset as y 0, so the position is clamped and
  // not passed on as negative.
  EXPECT_EQ(hoverAt(-3), atTop);
  EXPECT_NE(hoverAt(3), atTop);  // the offset does follow the pointer
}

TEST(RemoteInputViewsTest, MobileActionsBarFollowsTheCanvasScaleAndActsOnThePeer) {
  RemoteInputViewsSession s;
  // Tells just two versions apart: 1.3.7 gives 1003007 and anything else 1003008, which is the
  // boundary for the back button.
  s.w.fake->setHandler("version_to_number", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    return bridge::FakeJson(a["v"].get<std::string>() == "1.3.7" ? 1003007 : 1003008);
  });
  s.w.fake->setHandler("session_get_view_style",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("adaptive"); });
  StateGlobal& g = stateGlobal(*s.w.ctx);
  s.ffi->canvasModel->windowMetrics = [&g] {
    // 1152 / 1920 and 648 / 1080 are both 0.6, so the adaptive style fits the display at that
    // scale whichever side decides.
    return CanvasWindowMetrics{QSizeF(1152 + 2 * g.windowBorderWidth.get(),
                                      648 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                               1};
  };
  static_cast<void>(s.ffi->canvasModel->updateViewStyle());
  test::drain();
  ASSERT_DOUBLE_EQ(s.ffi->canvasModel->scale(), 0.6);
  s.ffi->ffiModel->pi.version = QStringLiteral("1.3.8");

  int hides = 0;
  QWidget page;
  page.resize(1152, 648);
  QWidget* layer = makeSessionMobileActionsOverlayEntry(s.ffi->weak(), [&] { ++hides; });
  ASSERT_NE(layer, nullptr);
  layer->setParent(&page);
  layer->resize(1152, 648);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // An unchecked cast: it relies on the entry returning the actions bar itself and not a wrapper
  // around it.
  auto* bar = static_cast<DraggableMobileActions*>(layer);
  EXPECT_DOUBLE_EQ(bar->scale(), mobileActionsScale(0.6));

  const auto click = [layer](const char* name) {
    auto* button = layer->findChild<QToolButton*>(QString::fromLatin1(name));
    // Inside a lambda this assertion leaves only the lambda. The test goes on after a missing
    // button.
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
    test::drain();
  };
  const auto buttons = [&s] {
    std::vector<std::string> out;
    for (const auto& c : s.w.fake->callsOf("session_send_mouse")) {
      const auto m = nlohmann::json::parse(c["msg"].get<std::string>());
      // Messages without a buttons field are skipped, so pointer moves don't disturb the expected
      // order.
      if (m.contains("buttons")) out.push_back(m["type"].get<std::string>() + " " + m["buttons"].get<std::string>());
    }
    return out;
  };
  click("back");
  click("home");
  click("recent");
  s.w.clock->advance(500);
  test::drain();
  // One down and up pair per click, in click order. Home and recent both use the wheel button, and
  // the 500 ms before this let delayed sends come in.
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down back", "up back", "down wheel", "up wheel", "down wheel",
                                                 "up wheel"}));
  // An older peer takes back as a right click.
  s.w.fake->clearCalls();
  s.ffi->ffiModel->pi.version = QStringLiteral("1.3.7");
  click("back");
  EXPECT_EQ(buttons(), (std::vector<std::string>{"down right", "up right"}));
  click("hide");
  EXPECT_EQ(hides, 1);
  page.setPalette(test::screenshotPalette(false));
  page.setAutoFillBackground(true);
  EXPECT_TRUE(test::saveScreenshot(page, QStringLiteral("session_mobile_actions")));

  // Once the session is gone the buttons do nothing.
  s.w.fake->clearCalls();
  // Drops the session's own reference while the bar, which was given a weak one, stays on screen.
  s.ffi.reset();
  click("back");
  click("home");
  EXPECT_TRUE(s.w.fake->callsOf("session_send_mouse").empty());
  // Deleting a child takes it out of its parent first, so page won't delete it again.
  delete layer;
}

}  // namespace
}  // namespace ui
