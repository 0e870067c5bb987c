// The stand-ins that reach the core or keep state the foundation reads.
#include <gtest/gtest.h>

#include "ui/stubs/connection_type.hpp"

namespace ui {
namespace {

TEST(StubsTest, ConnectionTypeStartsInvalid) {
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
