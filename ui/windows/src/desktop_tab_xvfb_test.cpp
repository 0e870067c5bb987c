// A session window's drawn tab frame on a real X server (Xvfb, label xvfb):
// the frame as a top-level window, light and dark, grabbed from the screen.
// Skipped on any other platform.

#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <memory>

#include "ui/models/theme.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/desktop_tab.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

// The frame's picture shows something when it holds more than one colour
// and is not all transparent.
bool xvfbFrameShotIsDrawn(const QImage& image) {
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      const QRgb c = image.pixel(x, y);
      colours.insert(c);
      opaque = opaque || qAlpha(c) != 0;
    }
  }
  return colours.size() > 1 && opaque;
}

// Runs the real event loop until `done` holds (at most about 20 s).
bool xvfbFrameWaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

TEST(DesktopTabXvfbTest, SessionWindowTabFrameOnScreen) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    GTEST_SKIP() << "needs an X server: run under xvfb-run with QT_QPA_PLATFORM=xcb (label xvfb)";
  }
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const QString suffix = toShortString(mode);
    SCOPED_TRACE(suffix.toStdString());
    // A remote-desktop session window (window 1) with three peers' tabs.
    test::WindowFixture w(bridge::DesktopType::remote, 1);
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    themeMode(*w.ctx).set(mode);
    DesktopTabController controller(*w.ctx, DesktopTabType::remoteScreen);
    for (const char* peer : {"123456789", "987654321", "555 000 111"}) {
      TabInfo tab;
      tab.key = QString::fromLatin1(peer);
      tab.label = tab.key;
      controller.add(tab);
    }
    controller.jumpTo(1, false);
    DesktopTab frame(*w.ctx, controller, DesktopTabOptions{});
    new ThemeApplier(*w.ctx, &frame);
    frame.resize(1300, 740);
    frame.show();
    w.run(500);
    ASSERT_TRUE(xvfbFrameWaitFor([&] { return frame.windowHandle() != nullptr && frame.windowHandle()->isExposed(); }));
    EXPECT_EQ(frame.titleBar()->height(), 28);
    QScreen* screen = frame.screen();
    ASSERT_NE(screen, nullptr);
    QImage shot;
    EXPECT_TRUE(xvfbFrameWaitFor([&] {
      shot = screen->grabWindow(frame.winId()).toImage();
      // The title bar band holds the tabs' labels: more than its ground.
      return xvfbFrameShotIsDrawn(shot) && xvfbFrameShotIsDrawn(shot.copy(0, 0, shot.width(), 28));
    }));
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.size(), QSize(1300, 740));
    const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/session-tab-frame-xvfb-") + suffix + QStringLiteral(".png")));
  }
}

}  // namespace
}  // namespace ui
