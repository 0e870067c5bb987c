/*
 * Drives real HostFrame windows through their public calls and checks what can be seen from
 * outside: geometry, window state, the events a listener records, the pixels of the drawn buttons
 * and the answers of the host channel. The bool given to HostFrame is true for the main window and
 * false for a session window. Work that the frame puts off to a later turn of the event loop shows
 * up only after processEvents, so several tests check once before that call and once after it. The
 * button tests find the SystemButtons child by its object name and click it in its own
 * coordinates.
 */
#include "host/host_frame.hpp"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

#include "host/host_channel.hpp"
#include "host/system_buttons.hpp"

namespace host {
namespace {

// Keeps events in the order they arrive. A recorder is declared after its frame and so is
// destroyed before it, which is why the tests take it off with removeListener before they end.
struct Events final : app::WindowEventListener {
  std::vector<app::WindowEvent> seen;
  void onWindowEvent(app::WindowEvent e) override { seen.push_back(e); }
};

// The part of the screen left free by panels and docks. It need not start at 0,0, so the expected
// positions below add its x and y.
QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

TEST(HostFrameTest, FramelessTransparentUnlessMain) {
  HostFrame session(false);
  HostFrame main(true);
  EXPECT_TRUE(session.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(main.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(session.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_FALSE(main.testAttribute(Qt::WA_TranslucentBackground));
  app::WindowOptions options;
  options.transparentBackground = true;
  // A request for transparency through the options must not turn it on for the main window.
  main.waitUntilReadyToShow(options, {});
  EXPECT_FALSE(main.testAttribute(Qt::WA_TranslucentBackground));
}

// App asks the main window for no size: it opens at the host's own size
// (not its content's hint), until a stored frame is restored.
TEST(HostFrameTest, TheMainWindowOpensAtAUsableSize) {
  HostFrame main(true);
  EXPECT_EQ(main.size(), QSizeF(800, 600));
  // Options left at their defaults must not change the size the constructor gave.
  main.waitUntilReadyToShow(app::WindowOptions{}, {});
  EXPECT_EQ(main.size(), QSizeF(800, 600));
}

TEST(HostFrameTest, OptionsOpacityAndPlacement) {
  HostFrame frame(false);
  app::WindowOptions options;
  options.size = QSizeF(300, 200);
  options.center = true;
  options.alwaysOnTop = true;
  bool ready = false;
  frame.waitUntilReadyToShow(options, [&] { ready = true; });
  EXPECT_FALSE(ready);  // on a later turn
  QCoreApplication::processEvents();
  EXPECT_TRUE(ready);
  EXPECT_EQ(frame.size(), QSizeF(300, 200));
  EXPECT_TRUE(frame.isAlwaysOnTop());
  // Centred in the available area: with 800 by 800 free at 0,0 the frame lands at (250, 300). The
  // sums are in whole pixels, so an odd remainder loses its half: 801 wide gives 501 / 2 = 250.
  EXPECT_EQ(frame.position(),
            QPointF(area().x() + (area().width() - 300) / 2, area().y() + (area().height() - 200) / 2));

  frame.alignTopRight();
  // Counted from x plus width, because QRect::right() is one pixel less than that.
  EXPECT_EQ(frame.position(), QPointF(area().x() + area().width() - 300, area().y()));

  // Opacity is held to the range 0 to 1: 0 is kept as it is, and 3 reads back as 1.
  frame.setOpacity(0);
  EXPECT_EQ(frame.opacity(), 0);
  frame.setOpacity(3);
  EXPECT_EQ(frame.opacity(), 1);

  // A fixed size binds the user, not the program: setSize must still go from 300 by 200 to 320 by
  // 210 and take both limits along, or the old limits would hold the frame at its former size.
  frame.setResizable(false);
  frame.setSize(QSizeF(320, 210));
  EXPECT_EQ(frame.size(), QSizeF(320, 210));
  EXPECT_EQ(frame.minimumSize(), frame.maximumSize());
}

TEST(HostFrameTest, PreventCloseOnlyRaisesTheEvent) {
  HostFrame frame(false);
  Events events;
  frame.addListener(&events);
  frame.show();
  // With prevent-close set, close() still tells the listener but leaves the frame on screen, so
  // the listener can decide what happens next.
  frame.setPreventClose(true);
  frame.close();
  EXPECT_TRUE(frame.isVisible());
  // An ASSERT, because back() on an empty vector is undefined.
  ASSERT_FALSE(events.seen.empty());
  EXPECT_EQ(events.seen.back(), app::WindowEvent::close);

  frame.setPreventClose(false);
  // Emptied so that the close found below can only come from the second call.
  events.seen.clear();
  frame.close();
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(events.seen.back(), app::WindowEvent::close);
  frame.removeListener(&events);
}

// Back from minimised and in and out of full screen, whoever changed the
// state: the frame's own calls and the window system alike.
TEST(HostFrameTest, RaisesRestoreAndFullScreenChanges) {
  HostFrame frame(false);
  Events events;
  frame.addListener(&events);
  frame.show();
  using E = app::WindowEvent;
  // Counts over everything recorded since the last clear, so the expected numbers are running
  // totals: the second full screen brings enterFullScreen to 2.
  const auto count = [&](E e) { return std::count(events.seen.begin(), events.seen.end(), e); };

  frame.minimize();
  frame.restore();
  EXPECT_EQ(count(E::minimize), 1);
  EXPECT_EQ(count(E::restore), 1);

  frame.setFullScreen(true);
  EXPECT_EQ(count(E::enterFullScreen), 1);
  EXPECT_EQ(count(E::leaveFullScreen), 0);
  frame.setFullScreen(false);
  EXPECT_EQ(count(E::leaveFullScreen), 1);

  frame.setWindowState(Qt::WindowFullScreen);
  frame.setWindowState(Qt::WindowMinimized);
  EXPECT_EQ(count(E::enterFullScreen), 2);
  EXPECT_EQ(count(E::leaveFullScreen), 2);
  EXPECT_EQ(count(E::minimize), 2);
  // A plain maximise is neither a restore nor a full-screen change.
  events.seen.clear();
  // Leaving the minimised state gives the single restore counted below; the maximise after it must
  // not add a second.
  frame.setWindowState(Qt::WindowNoState);
  frame.maximize();
  EXPECT_EQ(count(E::maximize), 1);
  EXPECT_EQ(count(E::restore), 1);
  EXPECT_EQ(count(E::enterFullScreen) + count(E::leaveFullScreen), 0);
  frame.removeListener(&events);
}

// The window shows while its instance still starts: a close then neither
// hides it behind the instance's back nor is lost, it reaches the first
// listener, which decides with prevent-close as it set it.
TEST(HostFrameTest, ACloseBeforeTheInstanceListensWaitsForIt) {
  for (const bool prevent : {true, false}) {
    SCOPED_TRACE(prevent);
    HostFrame frame(false);
    frame.show();
    // No listener is registered yet, so this close has nobody to go to and is kept.
    frame.close();
    EXPECT_TRUE(frame.isVisible());
    // Set after the close was asked for, yet it still decides the result: the flag is read when
    // the waiting close is delivered. With true the frame stays visible, with false it hides.
    frame.setPreventClose(prevent);
    Events events;
    frame.addListener(&events);
    const auto closes = [](const Events& e) {
      return std::count(e.seen.begin(), e.seen.end(), app::WindowEvent::close);
    };
    EXPECT_EQ(closes(events), 0);  // on a later turn
    QCoreApplication::processEvents();
    EXPECT_EQ(closes(events), 1);
    EXPECT_EQ(frame.isVisible(), prevent);
    // Only the first listener gets a waiting close.
    Events later;
    frame.addListener(&later);
    QCoreApplication::processEvents();
    EXPECT_EQ(closes(later), 0);
    frame.removeListener(&later);
    frame.removeListener(&events);
  }
}

// The system's title-bar buttons, as the frame draws them for a title bar
// the interface hides.
using SystemButton = SystemButtons::Button;

// Gives null when the frame has no such child, so callers check before they use it.
SystemButtons* systemButtonsOf(HostFrame& frame) {
  return frame.findChild<SystemButtons*>(QStringLiteral("systemButtons"));
}

// A failed ASSERT returns from this helper only, and the calling test goes on. The click point is
// relative to the button group, the widget that receives it.
void clickSystemButton(HostFrame& frame, SystemButton button) {
  SystemButtons* buttons = systemButtonsOf(frame);
  ASSERT_NE(buttons, nullptr);
  QTest::mouseClick(buttons, Qt::LeftButton, {}, SystemButtons::circleRect(button).center());
}

// Circles are given relative to the group, so they are shifted by the group's corner to get frame
// coordinates. The conversion to QRectF comes before center() because QRect rounds down: a
// 12-pixel circle that starts at 8 has its centre at 14 here, but at 13 in whole pixels.
QPointF systemButtonCentreInFrame(SystemButton button) {
  return QRectF(SystemButtons::circleRect(button).translated(SystemButtons::groupRect().topLeft())).center();
}

TEST(SystemButtonsTest, SitAtTheTopLeftAboveTheContentTheInstanceAdds) {
  HostFrame frame(false);
  frame.setFrameRect(QRectF(100, 100, 400, 300));
  frame.show();
  // 12-pixel circles centred in the 28-pixel title row, 20 pixels apart.
  EXPECT_EQ(systemButtonCentreInFrame(SystemButton::close), QPointF(14, 14));
  EXPECT_EQ(systemButtonCentreInFrame(SystemButton::minimize), QPointF(34, 14));
  EXPECT_EQ(systemButtonCentreInFrame(SystemButton::zoom), QPointF(54, 14));
  EXPECT_EQ(SystemButtons::circleRect(SystemButton::zoom).size(), QSize(12, 12));
  EXPECT_LE(SystemButtons::groupRect().right(), 78);

  // The instance lays its root view over the whole frame, later replaces it.
  auto* layout = new QVBoxLayout(&frame);
  // Without margins the root reaches under the title row, so it really competes with the buttons
  // for the same pixels.
  layout->setContentsMargins(0, 0, 0, 0);
  auto* root = new QWidget(&frame);
  layout->addWidget(root);
  QCoreApplication::processEvents();
  SystemButtons* buttons = systemButtonsOf(frame);
  ASSERT_NE(buttons, nullptr);
  // childAt gives the topmost child at a point, so this checks the stacking order and not just the
  // position.
  EXPECT_EQ(frame.childAt(QPoint(14, 14)), buttons);
  delete root;
  auto* next = new QWidget;
  // The layout makes the new widget a child of the frame, and a new child goes on top of its
  // siblings. The buttons, made earlier, must be brought to the front again for the next check to
  // hold.
  layout->addWidget(next);
  next->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(frame.childAt(QPoint(34, 14)), buttons);
  // Away from the group the content still gets the mouse.
  EXPECT_EQ(frame.childAt(QPoint(200, 150)), next);

  // Resizes leave them where they are.
  frame.setSize(QSizeF(700, 500));
  frame.maximize();
  EXPECT_EQ(buttons->geometry(), SystemButtons::groupRect());
  EXPECT_TRUE(buttons->isVisible());
}

// One click and the state it must leave behind. The expected list is the exact sequence of events
// once moves, resizes and focus changes are dropped; empty means the click must do nothing.
struct SystemButtonCase {
  const char* name;
  SystemButton button;
  bool preventClose;
  bool resizable;
  std::vector<app::WindowEvent> expected;
  // Stays true for a minimised window, which Qt still counts as visible.
  bool visibleAfter;
  bool maximizedAfter;
  bool minimizedAfter;
};

// Each button goes through the frame's own operation: the instance hears
// the same window event as from the real system.
TEST(SystemButtonsTest, EachButtonActsThroughTheFrame) {
  using E = app::WindowEvent;
  const SystemButtonCase cases[] = {
      {"close", SystemButton::close, false, true, {E::close}, false, false, false},
      {"close prevented", SystemButton::close, true, true, {E::close}, true, false, false},
      {"minimise", SystemButton::minimize, false, true, {E::minimize}, true, false, true},
      {"zoom", SystemButton::zoom, false, true, {E::maximize}, true, true, false},
      {"zoom of a fixed size", SystemButton::zoom, false, false, {}, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostFrame frame(false);
    frame.setFrameRect(QRectF(100, 100, 400, 300));
    frame.setResizable(c.resizable);
    frame.setPreventClose(c.preventClose);
    Events events;
    frame.addListener(&events);
    frame.show();
    QCoreApplication::processEvents();
    // The turn before this lets the events of showing the frame arrive, so that what is recorded
    // from here on comes from the click.
    events.seen.clear();
    clickSystemButton(frame, c.button);
    QCoreApplication::processEvents();
    std::vector<E> seen;
    // These four may come along with a change of state or from the window system at its own time,
    // so they would make an exact comparison unreliable.
    std::copy_if(events.seen.begin(), events.seen.end(), std::back_inserter(seen), [](E e) {
      return e != E::moved && e != E::resized && e != E::focus && e != E::blur;
    });
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(frame.isVisible(), c.visibleAfter);
    EXPECT_EQ(frame.isMaximized(), c.maximizedAfter);
    EXPECT_EQ(frame.isMinimized(), c.minimizedAfter);
    // There is no separate switch for the zoom button in this test: setResizable alone enables or
    // disables it.
    EXPECT_EQ(systemButtonsOf(frame)->isZoomEnabled(), c.resizable);
    frame.removeListener(&events);
  }
}

TEST(SystemButtonsTest, ZoomTogglesMaximiseAndAPressOffTheButtonDoesNothing) {
  HostFrame frame(false);
  frame.setFrameRect(QRectF(100, 100, 400, 300));
  Events events;
  frame.addListener(&events);
  frame.show();
  clickSystemButton(frame, SystemButton::zoom);
  EXPECT_TRUE(frame.isMaximized());
  clickSystemButton(frame, SystemButton::zoom);
  EXPECT_FALSE(frame.isMaximized());
  // Leaving the maximised state must bring back the rectangle set before it, position included.
  EXPECT_EQ(frame.frameRect(), QRectF(100, 100, 400, 300));
  EXPECT_NE(std::find(events.seen.begin(), events.seen.end(), app::WindowEvent::unmaximize), events.seen.end());

  // Pressed on close, released on minimise: neither acts.
  SystemButtons* buttons = systemButtonsOf(frame);
  events.seen.clear();
  QTest::mousePress(buttons, Qt::LeftButton, {}, SystemButtons::circleRect(SystemButton::close).center());
  QTest::mouseMove(buttons, SystemButtons::circleRect(SystemButton::minimize).center());
  QTest::mouseRelease(buttons, Qt::LeftButton, {}, SystemButtons::circleRect(SystemButton::minimize).center());
  EXPECT_TRUE(frame.isVisible());
  EXPECT_FALSE(frame.isMinimized());
  EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), app::WindowEvent::close), 0);

  // Made resizable again, zoom works again.
  frame.setResizable(false);
  // The click lands on a disabled zoom and must leave the frame as it was.
  clickSystemButton(frame, SystemButton::zoom);
  EXPECT_FALSE(frame.isMaximized());
  frame.setResizable(true);
  clickSystemButton(frame, SystemButton::zoom);
  EXPECT_TRUE(frame.isMaximized());
  frame.removeListener(&events);
}

// Shown only while the title bar is hidden and the window is not full
// screen.
TEST(SystemButtonsTest, HiddenInFullScreenAndUnderANativeTitleBar) {
  HostFrame frame(false);
  frame.show();
  SystemButtons* buttons = systemButtonsOf(frame);
  ASSERT_NE(buttons, nullptr);
  // No options have been given so far: a fresh session frame already counts as one with its title
  // bar hidden.
  EXPECT_TRUE(buttons->isVisible());
  frame.setFullScreen(true);
  // Checked without a turn of the event loop in between: the buttons follow the state before
  // setFullScreen returns.
  EXPECT_FALSE(buttons->isVisible());
  frame.setFullScreen(false);
  EXPECT_TRUE(buttons->isVisible());

  app::WindowOptions options;
  options.titleBarHidden = false;
  // Options can be applied again to a frame already on screen. The title bar choice takes effect
  // within the call; only the callback, left empty here, waits.
  frame.waitUntilReadyToShow(options, {});
  EXPECT_FALSE(buttons->isVisible());
  options.titleBarHidden = true;
  frame.waitUntilReadyToShow(options, {});
  EXPECT_TRUE(buttons->isVisible());
}

// Grey means equal red, green and blue at the circle's centre; 0x28, 0xc8, 0x40 is not. The centre
// is in widget coordinates, so the picture must have one pixel for each widget pixel.
bool systemButtonIsGrey(const QImage& image, SystemButton button) {
  const QColor c = image.pixelColor(SystemButtons::circleRect(button).center());
  return c.red() == c.green() && c.green() == c.blue();
}

// In colour in the active window, grey in an inactive one; a disabled
// zoom stays grey.
TEST(SystemButtonsTest, ColouredWhileActiveGreyOtherwise) {
  // A second window is there only to take the activation away from the frame under test.
  HostFrame other(false);
  HostFrame frame(false);
  frame.setFrameRect(QRectF(100, 100, 400, 300));
  other.show();
  frame.show();
  SystemButtons* buttons = systemButtonsOf(frame);
  ASSERT_NE(buttons, nullptr);
  other.activateWindow();
  // Activation goes through the window system and arrives later, so a picture taken without this
  // wait could show the earlier state.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QImage image = buttons->grab().toImage();
  for (SystemButton b : {SystemButton::close, SystemButton::minimize, SystemButton::zoom}) {
    EXPECT_TRUE(systemButtonIsGrey(image, b)) << static_cast<int>(b);
  }

  frame.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
  image = buttons->grab().toImage();
  EXPECT_EQ(image.pixelColor(SystemButtons::circleRect(SystemButton::close).center()), QColor(0xff, 0x5f, 0x57));
  EXPECT_EQ(image.pixelColor(SystemButtons::circleRect(SystemButton::minimize).center()),
            QColor(0xfe, 0xbc, 0x2e));
  EXPECT_EQ(image.pixelColor(SystemButtons::circleRect(SystemButton::zoom).center()), QColor(0x28, 0xc8, 0x40));

  // The frame is still active here, so only the disabled zoom may lose its colour.
  frame.setResizable(false);
  image = buttons->grab().toImage();
  EXPECT_FALSE(systemButtonIsGrey(image, SystemButton::close));
  EXPECT_TRUE(systemButtonIsGrey(image, SystemButton::zoom));

  // The pointer over the group of an inactive window: in colour, with the
  // glyphs over the circles' centres; none on the disabled zoom.
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The picture to compare with: the window inactive and the pointer not yet over the group.
  const QImage unhovered = buttons->grab().toImage();
  QTest::mouseMove(buttons, SystemButtons::circleRect(SystemButton::minimize).center());
  // Hover follows the mouse move through the event loop, so the check is repeated until it holds
  // or times out.
  QTRY_VERIFY(buttons->isHovered());
  image = buttons->grab().toImage();
  for (SystemButton b : {SystemButton::close, SystemButton::minimize}) {
    const QPoint centre = SystemButtons::circleRect(b).center();
    EXPECT_FALSE(systemButtonIsGrey(image, b)) << static_cast<int>(b);
    // Three pixels above the centre is still inside the circle, whose radius is 6, but off the
    // glyph. The two colours differ only if something is drawn over the centre.
    EXPECT_NE(image.pixelColor(centre), image.pixelColor(centre + QPoint(0, -3))) << static_cast<int>(b);
  }
  EXPECT_EQ(image.pixelColor(SystemButtons::circleRect(SystemButton::zoom).center()),
            unhovered.pixelColor(SystemButtons::circleRect(SystemButton::zoom).center()));
}

// Turns the channel's future into a plain result by running at most five turns of the event loop.
// If no answer has come by then it returns a failed outcome, so a test fails instead of hanging.
bridge::Outcome<QVariant> answer(QtHostChannel& channel, const char* method, QVariant args = {}) {
  std::optional<bridge::Outcome<QVariant>> out;
  channel.invoke(QString::fromLatin1(method), args).then([&](bridge::Outcome<QVariant> r) {
    out = std::move(r);
  });
  for (int i = 0; i < 5 && !out; ++i) QCoreApplication::processEvents();
  return out ? *out : bridge::Outcome<QVariant>(bridge::BridgeError::exception(QStringLiteral("no answer")));
}

TEST(HostChannelTest, AnswersInTheFormsTheWindowReads) {
  HostFrame frame(false);
  QtHostChannel channel(frame);
  int terminated = 0;
  channel.onTerminate = [&] { ++terminated; };

  auto theme =
      answer(channel, "setWindowTheme", QVariantMap{{QStringLiteral("themeName"), QStringLiteral("dark")}});
  ASSERT_TRUE(theme);
  EXPECT_EQ(frame.windowTheme, QStringLiteral("dark"));

  auto bump = answer(channel, "bumpMouse", QVariantMap{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), 4}});
  ASSERT_TRUE(bump);
  EXPECT_EQ(bump.value(), QVariant(false));  // offscreen: the pointer does not move

  auto relative = answer(channel, "enableNativeRelativeMouseMode");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative.value(), QVariant(false));
  auto off = answer(channel, "disableNativeRelativeMouseMode");
  ASSERT_TRUE(off);
  // Success with an empty value, unlike the enable call, which answers with a bool.
  EXPECT_FALSE(off.value().isValid());

  auto work = answer(channel, bridge::PaPlatformChannel::kWorkAreaMethod);
  ASSERT_TRUE(work);
  const QVariantList size = work.value().toList();
  ASSERT_EQ(size.size(), 2);
  EXPECT_EQ(size[0].userType(), QMetaType::Double);
  EXPECT_EQ(size[0].toDouble(), area().width());
  EXPECT_EQ(size[1].toDouble(), area().height());

  // The window's wrapper reads the same answer.
  bridge::PaPlatformChannel pa(channel);
  std::optional<bridge::WorkAreaSize> parsed;
  pa.getWorkAreaSize().then([&](bridge::Outcome<std::optional<bridge::WorkAreaSize>> r) {
    // The result can be missing in two ways, a failed outcome or a success without a size. Both
    // leave parsed empty, which the ASSERT below catches.
    if (r && r.value()) parsed = *r.value();
  });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, area().width());

  EXPECT_FALSE(answer(channel, "noSuchMethod"));
  EXPECT_TRUE(answer(channel, "terminate"));
  // The answer may come before onTerminate has run, so one more turn is given before the count,
  // which must be exactly one.
  QCoreApplication::processEvents();
  EXPECT_EQ(terminated, 1);
}

}  // namespace
}  // namespace host
