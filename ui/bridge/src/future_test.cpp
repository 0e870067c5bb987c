// The bridge's futures: one consumer each, and continuations tied to the
// lifetime of a context object.

#include "bridge/future.hpp"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

#include "bridge/pallorin_impl.hpp"
#include "bridge/window_context.hpp"
#include "harness.hpp"

namespace bridge {
namespace {

using nlohmann::json;
using test::settle;
using test::StandIn;
using test::waitUntil;

Future<int> awaitOnce(Future<int> f) {
  Outcome<int> r = co_await f;
  co_return r;
}

// A second consumer (then or co_await) of one future is a programming error
// that stops the process, rather than silently replacing the first.
TEST(FutureDeathTest, SecondConsumerIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto nothing = [](Outcome<int>) {};
  EXPECT_DEATH(
      {
        Promise<int> p;
        Future<int> f = p.future();
        f.then(nothing);
        f.then(nothing);
      },
      "one consumer");
  EXPECT_DEATH(
      {
        Promise<int> p;
        Future<int> f = p.future();
        Future<int> copy = f;
        f.then(nothing);
        static_cast<void>(awaitOnce(copy));
      },
      "one consumer");
  EXPECT_DEATH(
      {
        Future<int> f = Future<int>::ready(1);
        static_cast<void>(awaitOnce(f));
        f.then(nothing);
      },
      "one consumer");
}

// A continuation tied to a context runs while the context lives; after the
// context is destroyed the reply runs nothing and what the continuation and
// the reply hold is released.
TEST(Future, ContinuationTiedToAContextRunsOnlyWhileItLives) {
  const StandIn& standIn = StandIn::get();
  standIn.reset();
  WindowContext::Options o;
  o.lookup = standIn.lookup();
  WindowContext window(std::move(o));
  PallorinImpl impl(PallorinPlatform::create(window.runtime(), window.symbolLookup()).value());
  const SessionId session = SessionId::createV4();
  standIn.addSession(session);

  auto dialog = std::make_unique<QObject>();
  int ran = 0;
  impl.sessionGetCustomImageQuality(session).then(dialog.get(), [&](auto r) {
    EXPECT_TRUE(r.ok());
    ++ran;
  });
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return ran == 1;
  }));
  EXPECT_EQ(standIn.releases(), 1u);

  auto held = std::make_shared<int>(0);
  impl.sessionGetCustomImageQuality(session).then(dialog.get(), [&ran, held](auto) { ++ran; });
  dialog.reset();  // the dialog closes before the reply comes
  EXPECT_EQ(held.use_count(), 2);
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return held.use_count() == 1;
  }));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(standIn.releases(), 2u);
  EXPECT_EQ(standIn.liveExternals(), 0u);

  QObject open;
  Future<int>::ready(7).then(&open, [&](Outcome<int> r) { ran += r.value(); });  // settled: runs at once
  EXPECT_EQ(ran, 8);
}

}  // namespace
}  // namespace bridge
