// Relative pointer capture under a real X server: XTest moves the pointer
// while a session window holds the capture. Skipped on any other platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>

#include <dlfcn.h>

#include <functional>
#include <optional>
#include <vector>

#include "host/host_channel.hpp"
#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "host/relative_pointer_capture.hpp"

// X11 last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace host {
namespace {

// Waits up to 400 rounds of 25 ms, about 10 s, and keeps the event loop running so that X events
// and timers are served. With a condition that is never true it is a plain pause of `rounds` times
// 25 ms.
bool captureWaitFor(const std::function<bool()>& done, int rounds = 400) {
  for (int i = 0; i < rounds && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(25, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// Moves the X pointer by (dx, dy) as a device would.
void captureFakeMove(int dx, int dy) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  // Ends only this helper, not the test that called it.
  ASSERT_NE(x11, nullptr);
  Display* display = x11->display();
  XTestFakeRelativeMotionEvent(display, dx, dy, 0);
  // Xlib buffers requests; without the flush the move could stay in this process while the test
  // waits for it.
  XFlush(display);
}

TEST(RelativeCaptureXvfbTest, MovesBecomeDeltasAndTheReleaseRestoresThePointer) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  // Set before the libraries are loaded, for a core that is loaded here for the first time.
  qputenv("CORE_STANDIN_FPS", "30");
  auto loaded = loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
  ASSERT_TRUE(loaded) << loaded.error().text;
  // The stand-in reads its pace at load; an earlier test of this program
  // may have loaded it in manual mode.
  void* core = dlopen(CORE_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(core, nullptr) << dlerror();
  using CaptureSetFps = int (*)(int, int);
  auto setFps = reinterpret_cast<CaptureSetFps>(dlsym(core, "standin_set_fps"));
  ASSERT_NE(setFps, nullptr) << dlerror();
  // 30 frames a second, so that the session window gets a picture without being stepped.
  ASSERT_EQ(setFps(30, 0), 0);
  HostProcess process(loaded.value().start, app::HostServices{}, nullptr);
  ASSERT_TRUE(process.startFirst({QStringLiteral("--connect"), QStringLiteral("123456789")}));
  ASSERT_TRUE(captureWaitFor([&] {
    const auto ids = process.subWindowIds();
    return ids.size() == 1 && process.frameOf(ids[0])->isVisible();
  }));
  HostFrame* session = process.frameOf(process.subWindowIds()[0]);
  session->activateWindow();

  // The session window as the X server shows it, with the remote picture:
  // not blank.
  QImage shot;
  // Looks at every fifth pixel in both directions and wants more than 16 colours, which an empty
  // window does not have. The view is looked up again in each round because it may be created
  // late.
  ASSERT_TRUE(captureWaitFor([&] {
    QWidget* view = session->findChild<QWidget*>(QStringLiteral("remotePage"));
    if (view == nullptr || !view->isVisible()) return false;
    shot = session->screen()->grabWindow(session->winId()).toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 5)
      for (int x = 0; x < shot.width(); x += 5) colours.insert(shot.pixel(x, y));
    return colours.size() > 16;
  })) << "the session window stays blank";
  QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
  shot.save(QStringLiteral(SCREENSHOT_DIR "/relative-capture-session-window.png"), "PNG");

  QtHostChannel channel(*session);
  std::vector<std::pair<int, int>> deltas;
  channel.setIncomingHandler([&](const QString& method, const QVariant& args) {
    if (method != QStringLiteral("onMouseDelta")) return;
    const QVariantMap m = args.toMap();
    deltas.emplace_back(m.value(QStringLiteral("dx")).toInt(), m.value(QStringLiteral("dy")).toInt());
  });
  const QPoint before(40, 40);
  // A known start away from the window's centre, so that the jump to the centre can be seen.
  QCursor::setPos(before);
  ASSERT_TRUE(captureWaitFor([&] { return QCursor::pos() == before; }));

  // The answer may come later, so the loop runs until it is there. The lambda returns a value and
  // so cannot use ASSERT; without an answer it reports a failure and returns an invalid QVariant.
  auto call = [&](const char* method) {
    std::optional<bridge::Outcome<QVariant>> answer;
    channel.invoke(QString::fromLatin1(method), QVariant()).then([&](bridge::Outcome<QVariant> r) {
      answer = std::move(r);
    });
    EXPECT_TRUE(captureWaitFor([&] { return answer.has_value(); }));
    return answer ? answer->value() : QVariant();
  };
  ASSERT_EQ(call("enableNativeRelativeMouseMode"), QVariant(true));
  EXPECT_EQ(call("enableNativeRelativeMouseMode"), QVariant(true));  // again while captured
  // Global coordinates, since QCursor::pos reports those.
  const QPoint centre = session->mapToGlobal(session->rect().center());
  ASSERT_TRUE(captureWaitFor([&] { return QCursor::pos() == centre; }));
  EXPECT_EQ(QWidget::mouseGrabber(), session);
  EXPECT_EQ(session->cursor().shape(), Qt::BlankCursor);
  // Whatever was reported while the pointer went to the centre does not belong to the moves below.
  deltas.clear();

  // Totals are compared rather than single events, so it does not matter if one move arrives in
  // several parts.
  auto sum = [&] {
    QPoint s;
    for (auto [dx, dy] : deltas) s += QPoint(dx, dy);
    return s;
  };
  QPoint want;
  for (QPoint step : {QPoint(5, -2), QPoint(6, -3), QPoint(4, -2)}) {
    captureFakeMove(step.x(), step.y());
    want += step;
    ASSERT_TRUE(captureWaitFor([&] { return sum() == want; })) << sum().x() << "," << sum().y();
    // The capture puts the pointer back after each move. The next step waits for that, so that
    // each one starts from the centre.
    ASSERT_TRUE(captureWaitFor([&] { return QCursor::pos() == centre; }));
  }
  // 5 + 6 + 4 = 15 across and -2 - 3 - 2 = -7 down, while the pointer itself has not left the
  // centre.
  EXPECT_EQ(sum(), QPoint(15, -7));
  EXPECT_EQ(QCursor::pos(), centre);

  EXPECT_EQ(call("disableNativeRelativeMouseMode"), QVariant());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_NE(session->cursor().shape(), Qt::BlankCursor);
  // Released: moves reach nobody.
  const std::size_t seen = deltas.size();
  captureFakeMove(3, 3);
  // A pause of 4 times 25 ms, in which a delta sent in spite of the release would arrive.
  captureWaitFor([] { return false; }, 4);
  EXPECT_EQ(deltas.size(), seen);
  // The core may stay loaded for later tests of this program, so the pace is taken back. The
  // dlclose below gives back the reference that the dlopen above took; RTLD_NOLOAD adds one as
  // well.
  setFps(0, 0);
  dlclose(core);
  qunsetenv("CORE_STANDIN_FPS");
}

}  // namespace
}  // namespace host
