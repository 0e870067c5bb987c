#include "host/host_frame.hpp"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

#include "host/host_channel.hpp"

namespace host {
namespace {

struct Events final : app::WindowEventListener {
  std::vector<app::WindowEvent> seen;
  void onWindowEvent(app::WindowEvent e) override { seen.push_back(e); }
};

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
  main.waitUntilReadyToShow(options, {});
  EXPECT_FALSE(main.testAttribute(Qt::WA_TranslucentBackground));
}

// App asks the main window for no size: it opens at the host's own size
// (not its content's hint), until a stored frame is restored.
TEST(HostFrameTest, TheMainWindowOpensAtAUsableSize) {
  HostFrame main(true);
  EXPECT_EQ(main.size(), QSizeF(800, 600));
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
  EXPECT_EQ(frame.position(),
            QPointF(area().x() + (area().width() - 300) / 2, area().y() + (area().height() - 200) / 2));

  frame.alignTopRight();
  EXPECT_EQ(frame.position(), QPointF(area().x() + area().width() - 300, area().y()));

  frame.setOpacity(0);
  EXPECT_EQ(frame.opacity(), 0);
  frame.setOpacity(3);
  EXPECT_EQ(frame.opacity(), 1);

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
  frame.setPreventClose(true);
  frame.close();
  EXPECT_TRUE(frame.isVisible());
  ASSERT_FALSE(events.seen.empty());
  EXPECT_EQ(events.seen.back(), app::WindowEvent::close);

  frame.setPreventClose(false);
  events.seen.clear();
  frame.close();
  EXPECT_FALSE(frame.isVisible());
  EXPECT_EQ(events.seen.back(), app::WindowEvent::close);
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
    frame.close();
    EXPECT_TRUE(frame.isVisible());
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
    if (r && r.value()) parsed = *r.value();
  });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, area().width());

  EXPECT_FALSE(answer(channel, "noSuchMethod"));
  EXPECT_TRUE(answer(channel, "terminate"));
  QCoreApplication::processEvents();
  EXPECT_EQ(terminated, 1);
}

}  // namespace
}  // namespace host
