/*
 * Tests the queued hub by itself, without frames or a host process. Windows are just ids added to
 * the hub, a handler is set for an id, and each call returns a future that a Reply collects. Since
 * calls and answers pass through the event loop, each test runs some turns before it looks at the
 * result.
 */
#include "host/queued_hub.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace host {
namespace {

using Json = nlohmann::ordered_json;

void turns(int n = 5) {
  for (int i = 0; i < n; ++i) QCoreApplication::processEvents();
}

// The callback points back at this object, so it must outlive the call it waits for.
struct Reply {
  std::optional<bridge::Outcome<Json>> value;
  void take(bridge::Future<Json> f) {
    f.then([this](bridge::Outcome<Json> r) { value = std::move(r); });
  }
};

TEST(QueuedHubTest, ArgumentsAreCopiedAndRepliesQueued) {
  QueuedHub hub;
  hub.addWindow(0);
  hub.addWindow(1);
  Json seen;
  hub.setMethodHandler(0, [&](const std::string& method, const Json& arg, int from) {
    seen = {{"method", method}, {"arg", arg}, {"from", from}};
    // The answer is worked out from the caller's id, so a reply of 10 proves that window 1 was
    // passed on as the caller.
    return bridge::Future<Json>::ready(Json(from * 10));
  });
  Json argument = {{"dx", 1}};
  Reply reply;
  reply.take(hub.invokeMethod(1, 0, "bump_mouse", argument));
  argument["dx"] = 99;  // changed after sending
  EXPECT_FALSE(reply.value);
  EXPECT_TRUE(seen.is_null());
  turns();
  EXPECT_EQ(seen, (Json{{"method", "bump_mouse"}, {"arg", {{"dx", 1}}}, {"from", 1}}));
  ASSERT_TRUE(reply.value && *reply.value);
  EXPECT_EQ(reply.value->value(), Json(10));

  // A self-call answers after the call has returned.
  Reply self;
  self.take(hub.invokeMethod(0, 0, "x", Json()));
  EXPECT_FALSE(self.value);
  turns();
  ASSERT_TRUE(self.value && *self.value);
}

TEST(QueuedHubTest, MissingHandlersWindowsAndWindowsThatGo) {
  QueuedHub hub;
  hub.addWindow(0);
  hub.addWindow(2);
  Reply noHandler;
  // A window that exists but has no handler answers null as a success; only an unknown id, as
  // below, is an error.
  noHandler.take(hub.invokeMethod(0, 2, "m", Json()));
  turns();
  ASSERT_TRUE(noHandler.value && *noHandler.value);
  EXPECT_TRUE(noHandler.value->value().is_null());

  Reply unknown;
  unknown.take(hub.invokeMethod(0, 9, "m", Json()));
  turns();
  ASSERT_TRUE(unknown.value);
  ASSERT_FALSE(*unknown.value);
  EXPECT_EQ(unknown.value->error().message, QStringLiteral("no window 9"));

  // A call whose handler never answers answers null when the window goes.
  bridge::Promise<Json> never;
  // The handler keeps its own copy of the promise, so the promise is still alive when the window
  // is removed.
  hub.setMethodHandler(2, [never](const std::string&, const Json&, int) { return never.future(); });
  Reply pending;
  pending.take(hub.invokeMethod(0, 2, "m", Json()));
  turns();
  EXPECT_FALSE(pending.value);
  hub.removeWindow(2);
  turns();
  ASSERT_TRUE(pending.value && *pending.value);
  EXPECT_TRUE(pending.value->value().is_null());
}

}  // namespace
}  // namespace host
