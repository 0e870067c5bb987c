/*
 * Checks PaPlatformChannel against a fake host: which method names and arguments go out, how
 * replies are read, and which incoming messages reach the mouse handler. Replies and errors are
 * scripted by method name before the request is made, and the fake then answers at once. The
 * tables concentrate on replies that QVariant would gladly convert but the channel must refuse.
 */
#include "bridge/host_channel.hpp"

#include <gtest/gtest.h>
#include <test_support/log_capture.hpp>

#include <QVariantList>
#include <QVariantMap>

#include <stdexcept>
#include <vector>

#include "bridge/fake_host_channel.hpp"
#include "bridge/window_context.hpp"
#include "harness.hpp"

namespace bridge {
namespace {

using test::await;

// An invalid QVariant leaves its key out, so delta(1, QVariant()) is a map holding dx alone.
QVariantMap delta(QVariant dx, QVariant dy) {
  QVariantMap m;
  if (dx.isValid()) m.insert(QStringLiteral("dx"), dx);
  if (dy.isValid()) m.insert(QStringLiteral("dy"), dy);
  return m;
}

TEST(HostChannel, RequestsToTheHost) {
  auto host = std::make_shared<FakeHostChannel>();
  // Here the channel comes from the window itself, which shows that a host given in the options is
  // the one its requests reach.
  WindowContext w({DesktopType::main, {}, {}, host});
  PaPlatformChannel& channel = *w.paPlatformChannel();
  ASSERT_TRUE(await(channel.changeSystemWindowTheme(SystemWindowTheme::light)).ok());
  ASSERT_EQ(host->calls().size(), 1u);
  EXPECT_EQ(host->calls()[0].method, QStringLiteral("setWindowTheme"));
  // The whole map is compared, so an extra argument would fail the test as well.
  EXPECT_EQ(host->calls()[0].arguments.toMap(),
            (QVariantMap{{QStringLiteral("themeName"), QStringLiteral("light")}}));
  ASSERT_TRUE(await(channel.terminate()).ok());
  EXPECT_EQ(host->calls()[1].method, QStringLiteral("terminate"));
}

// The text "true" and the number 1 would both convert to true, yet must read as false. The error
// case also stores a true answer; the fake looks at errors first, so the false result has to come
// from the failure.
TEST(HostChannel, BumpMouseIsTrueOnlyForTrue) {
  struct Case {
    const char* name;
    QVariant answer;
    bool fails;
    bool expected;
  } cases[] = {
      {"null", QVariant(), false, false},       {"true", QVariant(true), false, true},
      {"false", QVariant(false), false, false}, {"text", QVariant(QStringLiteral("true")), false, false},
      {"one", QVariant(1), false, false},       {"error", QVariant(true), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostChannel host;
    host.answer(QStringLiteral("bumpMouse"), c.answer);
    if (c.fails)
      host.fail(QStringLiteral("bumpMouse"), BridgeError::bridge(QStringLiteral("E"), QStringLiteral("m")));
    PaPlatformChannel channel(host);
    EXPECT_EQ(await(channel.bumpMouse(3, -2)).value(), c.expected);
    // Also proves that a negative delta is passed through with its sign.
    EXPECT_EQ(host.calls()[0].arguments.toMap(), delta(3, -2));
  }
}

// Integers are accepted beside doubles and widened, so 1440 gives a width of 1440.0. A wrong
// element count, or a text where a number belongs, must leave the size empty.
TEST(HostChannel, WorkAreaNeedsTwoNumbers) {
  struct Case {
    const char* name;
    QVariant answer;
    bool some;
  } cases[] = {
      {"two doubles", QVariantList{1440.0, 875.5}, true},
      {"two integers", QVariantList{1440, 900}, true},
      {"one element", QVariantList{1440.0}, false},
      {"three elements", QVariantList{1.0, 2.0, 3.0}, false},
      {"text element", QVariantList{1.0, QStringLiteral("2")}, false},
      {"null", QVariant(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHostChannel host;
    host.answer(QStringLiteral("getMacOSWorkAreaSize"), c.answer);
    PaPlatformChannel channel(host);
    auto size = await(channel.getWorkAreaSize()).value();
    EXPECT_EQ(size.has_value(), c.some);
    if (size) {
      EXPECT_EQ(size->width, c.answer.toList()[0].toDouble());
    }
  }
  // A host error must also arrive as a successful outcome without a size, which is why value() is
  // read here and not error().
  FakeHostChannel host;
  host.fail(QStringLiteral("getMacOSWorkAreaSize"),
            BridgeError::bridge(QStringLiteral("E"), QStringLiteral("m")));
  EXPECT_FALSE(await(PaPlatformChannel(host).getWorkAreaSize()).value().has_value());
}

TEST(HostChannel, RelativeMouseModeAnswers) {
  FakeHostChannel host;
  PaPlatformChannel channel(host);
  // Nothing is scripted yet, so the fake replies with an invalid QVariant, and that reads as
  // false.
  EXPECT_FALSE(await(channel.enableNativeRelativeMouseMode()).value());
  host.answer(QStringLiteral("enableNativeRelativeMouseMode"), true);
  EXPECT_TRUE(await(channel.enableNativeRelativeMouseMode()).value());
  // The error takes precedence over the true answer stored above. It is kept for this method name
  // alone, so the disable call below still succeeds.
  host.fail(QStringLiteral("enableNativeRelativeMouseMode"),
            BridgeError::bridge(QStringLiteral("E"), QStringLiteral("no")));
  EXPECT_EQ(await(channel.enableNativeRelativeMouseMode()).error().message, QStringLiteral("no"));
  EXPECT_TRUE(await(channel.disableNativeRelativeMouseMode()).ok());
}

// Only the first two deltas after the handler is set may arrive. The second carries a 64-bit
// integer, which is accepted and narrowed to 5. Each later message breaks one condition, and had
// it been let through, seen would hold an extra pair.
TEST(HostChannel, MouseDeltasReachTheWindowsHandler) {
  FakeHostChannel host;
  PaPlatformChannel channel(host);
  std::vector<std::pair<int, int>> seen;
  EXPECT_FALSE(host.deliver(QStringLiteral("onMouseDelta"), delta(3, -2)));  // no handler: nothing happens
  channel.setMouseDeltaHandler([&](int dx, int dy) { seen.emplace_back(dx, dy); });
  host.deliver(QStringLiteral("onMouseDelta"), delta(3, -2));
  host.deliver(QStringLiteral("onMouseDelta"), delta(QVariant(qlonglong(5)), 0));
  host.deliver(QStringLiteral("onMouseDelta"), QVariantList{1, 2});             // not a map
  host.deliver(QStringLiteral("onMouseDelta"), delta(1, QVariant()));           // dy missing
  host.deliver(QStringLiteral("onMouseDelta"), delta(1.5, 2));                  // not an integer
  host.deliver(QStringLiteral("onMouseDelta"), delta(QStringLiteral("1"), 2));  // text
  host.deliver(QStringLiteral("somethingElse"), delta(1, 1));                   // unknown method
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{3, -2}, {5, 0}}));
}

// The first delta, with dx 0, makes the handler throw; the second, with dx 7, must still be
// recorded. The count of 1 shows that the failure was logged once and the good delta not at all.
TEST(HostChannel, FailingMouseDeltaHandlerIsLoggedAndTheNextDeltaArrives) {
  test_support::LogCapture log;
  FakeHostChannel host;
  PaPlatformChannel channel(host);
  std::vector<int> seen;
  channel.setMouseDeltaHandler([&](int dx, int) {
    if (dx == 0) throw std::runtime_error("delta broke");
    seen.push_back(dx);
  });
  host.deliver(QStringLiteral("onMouseDelta"), delta(0, 0));
  host.deliver(QStringLiteral("onMouseDelta"), delta(7, 0));
  EXPECT_EQ(seen, std::vector<int>{7});
  EXPECT_EQ(log.count_containing("onMouseDelta handler failed: delta broke"), 1u);
}

}  // namespace
}  // namespace bridge
