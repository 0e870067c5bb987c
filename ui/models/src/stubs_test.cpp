// The stand-ins that reach the core or keep state the foundation reads.
#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/stubs/connection_type.hpp"
#include "ui/stubs/models.hpp"

namespace ui {
namespace {

TEST(StubsTest, ServerModelStartsTheCoresServiceAndConnectionTypeStartsInvalid) {
  test::TestWindow w;
  ServerModel server(*w.ctx);
  bool done = false;
  server.startService().then([&](bridge::Outcome<void> r) { done = r.ok(); });
  test::drain();
  EXPECT_TRUE(done);
  EXPECT_TRUE(server.serviceStarted);
  // The ID field's first text is translated at construction.
  EXPECT_EQ(w.fake->countOf("main_start_service"), 1u);
  EXPECT_EQ(w.fake->callNames().back(), "main_start_service");

  ConnectionType t;
  EXPECT_EQ(t.secure.get(), QStringLiteral("InvalidValueStr"));
  EXPECT_FALSE(t.isValid());
  t.secure.set(QStringLiteral("secure"));
  t.direct.set(QString());
  t.streamType.set(QStringLiteral("TCP"));
  EXPECT_TRUE(t.isValid());
}

}  // namespace
}  // namespace ui
