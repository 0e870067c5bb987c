#include "ui/core/task.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"

namespace ui {
namespace {

// One turn of the window's event loop.
void turn() { QCoreApplication::sendPostedEvents(); }
void drain() {
  for (int i = 0; i < 20; ++i) turn();
}

struct TaskTest : ::testing::Test {
  VirtualClock clock;
  std::unique_ptr<TaskScope> scope = std::make_unique<TaskScope>(clock);
  std::vector<std::string> log;
};

Task<int> replyOf(std::vector<std::string>& log, std::string name, bridge::Future<int> f) {
  auto r = co_await std::move(f);
  log.push_back(name + "=" + std::to_string(r.value()));
  co_return r.value();
}

Task<void> sleeper(TaskScope& s, std::vector<std::string>& log, std::string name, int64_t ms) {
  co_await sleepFor(s, ms);
  log.push_back(name);
}

TEST_F(TaskTest, ResumesFromTheLoopInTheOrderOfRepliesAndTimers) {
  bridge::Promise<int> a;
  bridge::Promise<int> b;
  spawn(*scope, "a", replyOf(log, "a", a.future()));
  spawn(*scope, "b", replyOf(log, "b", b.future()));
  spawn(*scope, "t200", sleeper(*scope, log, "t200", 200));
  spawn(*scope, "t100", sleeper(*scope, log, "t100", 100));
  EXPECT_EQ(scope->pending(), 4u);

  b.settle(2);
  EXPECT_TRUE(log.empty());  // never inside the settling code
  a.settle(1);
  clock.advance(300);
  EXPECT_TRUE(log.empty());  // nor inside the timer
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"b=2", "a=1", "t100", "t200"}));
  EXPECT_EQ(scope->pending(), 0u);
}

TEST_F(TaskTest, ASettledFutureResumesOnTheNextTurn) {
  spawn(*scope, "ready", replyOf(log, "r", bridge::Future<int>::ready(7)));
  EXPECT_TRUE(log.empty());
  turn();
  EXPECT_EQ(log, (std::vector<std::string>{"r=7"}));
}

Task<int> failing() {
  throw std::runtime_error("boom");
  co_return 0;
}

Task<void> catcher(std::vector<std::string>& log) {
  try {
    co_await failing();
  } catch (const std::runtime_error& e) {
    log.push_back(std::string("caught ") + e.what());
  }
}

TEST_F(TaskTest, ExceptionsReachTheAwaiterAndDetachedOnesAreLogged) {
  test_support::LogCapture capture;
  spawn(*scope, "catcher", catcher(log));
  EXPECT_EQ(log, (std::vector<std::string>{"caught boom"}));

  spawn(*scope, "loadPeers", failing());
  EXPECT_EQ(capture.count_containing("loadPeers failed: boom"), 1u);
  EXPECT_EQ(scope->pending(), 0u);

  auto f = toFuture(*scope, failing());
  ASSERT_TRUE(f.isReady());
  f.then([&](bridge::Outcome<int> r) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, bridge::BridgeError::Kind::Exception);
    EXPECT_EQ(r.error().message, QStringLiteral("boom"));
    log.push_back("future failed");
  });
  EXPECT_EQ(log.back(), "future failed");
}

// Counts its live instances: a frame destroyed unresumed takes it along.
struct Witness {
  explicit Witness(int& live) : live_(live) { ++live_; }
  ~Witness() { --live_; }
  int& live_;
};

Task<int> heldReply(int& live, std::vector<std::string>& log, bridge::Future<int> f) {
  Witness w(live);
  auto r = co_await std::move(f);
  log.push_back("resumed after reply");
  co_return r.value();
}

Task<void> heldSleep(int& live, std::vector<std::string>& log, TaskScope& s) {
  Witness w(live);
  co_await sleepFor(s, 1000);
  log.push_back("resumed after sleep");
}

Task<void> parentOf(int& live, std::vector<std::string>& log, TaskScope& s, bridge::Future<int> f) {
  Witness w(live);
  std::vector<Task<void>> children;
  children.push_back(heldSleep(live, log, s));
  children.push_back(heldSleep(live, log, s));
  co_await whenAll(std::move(children));
  co_await heldReply(live, log, std::move(f));
  log.push_back("resumed parent");
}

TEST_F(TaskTest, ADyingScopeDestroysPendingTasksUnresumed) {
  int live = 0;
  bridge::Promise<int> held;
  bridge::Promise<int> nested;
  bridge::Promise<int> viaPromise;
  spawn(*scope, "sleep", heldSleep(live, log, *scope));
  spawn(*scope, "reply", heldReply(live, log, held.future()));
  spawn(*scope, "parent", parentOf(live, log, *scope, nested.future()));
  auto viaFuture = toFuture(*scope, heldReply(live, log, viaPromise.future()));
  bool futureRan = false;
  viaFuture.then([&](bridge::Outcome<int>) { futureRan = true; });
  EXPECT_EQ(live, 6);

  scope.reset();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(clock.pending(), 0u);  // the sleepers' timers went with them
  held.settle(1);
  nested.settle(2);
  viaPromise.settle(3);
  clock.advance(5000);
  drain();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(futureRan);  // abandoned, not settled
}

TEST_F(TaskTest, AReplyAfterItsTaskWasDestroyedResumesNothing) {
  int live = 0;
  bridge::Promise<int> p;
  spawn(*scope, "reply", heldReply(live, log, p.future()));
  p.settle(1);  // resumption queued on the loop
  scope.reset();
  drain();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(live, 0);
}

TEST_F(TaskTest, AnAbandonedFutureDestroysTheTaskThatAwaitsIt) {
  int live = 0;
  auto p = std::make_unique<bridge::Promise<int>>();
  spawn(*scope, "reply", heldReply(live, log, p->future()));
  EXPECT_EQ(live, 1);
  p.reset();
  drain();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(scope->pending(), 0u);
  EXPECT_TRUE(log.empty());
}

struct Session {
  int value = 0;
};

Task<void> touchSession(std::weak_ptr<Session> weak, std::vector<std::string>& log, bridge::Future<int> f) {
  auto r = co_await std::move(f);
  auto s = weak.lock();
  if (!s) co_return;
  s->value = r.value();
  log.push_back("touched");
}

TEST_F(TaskTest, ASessionGoneDuringAnAwaitStopsTheCoroutine) {
  auto session = std::make_shared<Session>();
  bridge::Promise<int> p;
  spawn(*scope, "touch", touchSession(session, log, p.future()));
  session.reset();
  p.settle(5);
  drain();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(scope->pending(), 0u);
}

Task<std::vector<int>> sideBySide(TaskScope& s, std::vector<std::string>& log, bridge::Future<int> a,
                                  bridge::Future<int> b) {
  std::vector<Task<int>> tasks;
  tasks.push_back(replyOf(log, "a", std::move(a)));
  tasks.push_back(replyOf(log, "b", std::move(b)));
  auto values = co_await whenAll(std::move(tasks));
  co_await sleepFor(s, 10);
  co_return values;
}

TEST_F(TaskTest, WhenAllRunsSideBySideAndToFutureSettlesWithTheResults) {
  bridge::Promise<int> a;
  bridge::Promise<int> b;
  auto f = toFuture(*scope, sideBySide(*scope, log, a.future(), b.future()));
  std::optional<std::vector<int>> got;
  f.then([&](bridge::Outcome<std::vector<int>> r) { got = r.value(); });
  b.settle(20);
  drain();
  EXPECT_EQ(log, (std::vector<std::string>{"b=20"}));  // b did not wait for a
  a.settle(10);
  drain();
  EXPECT_FALSE(got.has_value());
  clock.advance(10);
  drain();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (std::vector<int>{10, 20}));
}

}  // namespace
}  // namespace ui
