/*
 * Checks the queued hub's rules by turning the event loop by hand: when a call is delivered, when
 * its reply arrives, and what the caller gets if the target is unknown, has no handler, throws or
 * goes away. Calls are sent first and looked at before and after a drain, which tells immediate
 * failures from queued answers.
 */
#include "ui/windows/window_hub.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <optional>
#include <stdexcept>
#include <vector>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using Json = nlohmann::ordered_json;

struct Received {
  std::string method;
  Json argument;
  int from;
};

struct HubTest : testing::Test {
  QueuedWindowHub hub;
  std::vector<Received> received;

  // The call is recorded before the method is looked at, so one that throws is recorded too.
  // Methods other than the two named get null.
  void echoOn(int windowId) {
    hub.addWindow(windowId);
    hub.setMethodHandler(windowId, [this](const std::string& method, const Json& argument, int from) {
      received.push_back({method, argument, from});
      if (method == "echo") return bridge::Future<Json>::ready(argument);
      if (method == "throw") throw std::runtime_error("boom");
      return bridge::Future<Json>::ready(Json());
    });
  }
  // `out` stays empty until the reply comes, which lets a test see that none has; it is held by
  // reference and must outlive the future.
  static void collect(bridge::Future<Json> f, std::optional<bridge::Outcome<Json>>& out) {
    f.then([&out](bridge::Outcome<Json> r) { out.emplace(std::move(r)); });
  }
};

TEST_F(HubTest, ArgumentIsCopiedAndDeliveryAndReplyAreQueued) {
  echoOn(0);
  hub.addWindow(1);
  Json argument = {{"dx", 3}, {"dy", -4}};
  std::optional<bridge::Outcome<Json>> reply;
  collect(hub.invokeMethod(1, 0, "echo", argument), reply);
  // A hub that kept a reference to the argument would deliver 99 here, not 3.
  argument["dx"] = 99;  // after sending
  EXPECT_TRUE(received.empty());
  QCoreApplication::sendPostedEvents();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].argument, (Json{{"dx", 3}, {"dy", -4}}));
  EXPECT_EQ(received[0].from, 1);
  EXPECT_FALSE(reply) << "the reply waits for a later turn";
  test::drain();
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value(), (Json{{"dx", 3}, {"dy", -4}}));
  EXPECT_EQ(hub.pendingCalls(), 0u);
}

TEST_F(HubTest, SelfCallAnswersAfterTheCallReturns) {
  echoOn(2);
  std::optional<bridge::Outcome<Json>> reply;
  collect(hub.invokeMethod(2, 2, "echo", "me"), reply);
  EXPECT_TRUE(received.empty());
  EXPECT_FALSE(reply);
  test::drain();
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value(), "me");
}

TEST_F(HubTest, AnswersOfUnknownTargetsMethodsAndFailingHandlers) {
  echoOn(0);
  hub.addWindow(5);  // no handler
  std::optional<bridge::Outcome<Json>> unknownWindow, noHandler, unknownMethod, failing;
  collect(hub.invokeMethod(0, 9, "echo", 1), unknownWindow);
  collect(hub.invokeMethod(0, 5, "echo", 1), noHandler);
  collect(hub.invokeMethod(5, 0, "nothing", 1), unknownMethod);
  collect(hub.invokeMethod(5, 0, "throw", 1), failing);
  // Not drained yet: the failure for window 9 is there as soon as invokeMethod returns.
  ASSERT_TRUE(unknownWindow);
  EXPECT_FALSE(unknownWindow->ok());
  EXPECT_EQ(unknownWindow->error().message, QStringLiteral("no window 9"));
  test::drain();
  ASSERT_TRUE(noHandler && unknownMethod && failing);
  EXPECT_TRUE(noHandler->ok() && noHandler->value().is_null());
  EXPECT_TRUE(unknownMethod->ok() && unknownMethod->value().is_null());
  ASSERT_FALSE(failing->ok());
  EXPECT_EQ(failing->error().message, QStringLiteral("boom"));
}

TEST_F(HubTest, AWindowThatGoesAnswersNullAndItsOwnCallsAreDropped) {
  hub.addWindow(0);
  hub.addWindow(1);
  // Window 1 answers later than it is asked.
  bridge::Promise<Json> later;
  // The future stays open until the test settles `later`, so the call is delivered but unanswered
  // when the window goes.
  hub.setMethodHandler(1, [&](const std::string&, const Json&, int) { return later.future(); });
  echoOn(0);
  std::optional<bridge::Outcome<Json>> toGone;
  collect(hub.invokeMethod(0, 1, "slow", nullptr), toGone);
  bool fromGoneRan = false;
  hub.invokeMethod(1, 0, "echo", 1).then([&](bridge::Outcome<Json>) { fromGoneRan = true; });
  QCoreApplication::sendPostedEvents();  // both delivered
  hub.removeWindow(1);
  // The null posted by removeWindow is ahead in the queue, so this answer finds no entry left.
  later.settle(Json("too late"));
  test::drain();
  ASSERT_TRUE(toGone && toGone->ok());
  EXPECT_TRUE(toGone->value().is_null());
  EXPECT_FALSE(fromGoneRan);
  EXPECT_EQ(hub.pendingCalls(), 0u);
  std::optional<bridge::Outcome<Json>> after;
  // Once removed, the window is unknown, so a new call fails at once instead of answering null.
  collect(hub.invokeMethod(0, 1, "x", nullptr), after);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->error().message, QStringLiteral("no window 1"));
}

TEST_F(HubTest, ACallNotYetDeliveredWhenItsWindowGoesAnswersNull) {
  hub.addWindow(0);
  echoOn(3);
  std::optional<bridge::Outcome<Json>> reply;
  collect(hub.invokeMethod(0, 3, "echo", "x"), reply);
  // Two nulls follow: one posted by removeWindow, one by deliver when it finds no handler. The
  // first settles the reply, the second is ignored.
  hub.removeWindow(3);  // before the event loop turns
  test::drain();
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_TRUE(reply->value().is_null());
  EXPECT_EQ(hub.pendingCalls(), 0u);
}

}  // namespace
}  // namespace ui
