// Delivery on the window thread when interface code runs a nested event
// loop (a modal dialog, a menu) inside a bridge continuation or handler.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <string>

#include "bridge/pallorin_impl.hpp"
#include "bridge/window_context.hpp"
#include "harness.hpp"

namespace bridge {
namespace {

using nlohmann::json;
using test::settle;
using test::StandIn;
using test::waitUntil;

struct RuntimeWindow {
  std::unique_ptr<WindowContext> context;
  std::unique_ptr<PallorinImpl> impl;

  RuntimeWindow() {
    WindowContext::Options o;
    o.lookup = StandIn::get().lookup();
    context = std::make_unique<WindowContext>(std::move(o));
    impl = std::make_unique<PallorinImpl>(
        PallorinPlatform::create(context->runtime(), context->symbolLookup()).value());
  }
  ~RuntimeWindow() {
    impl.reset();
    context.reset();
  }
};

// Runs a nested loop that handles what is queued now and then returns, as a
// dialog shown and closed at once would.
void spinNestedLoop() {
  QEventLoop loop;
  QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  loop.exec();
}

class NestedLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    standIn.reset();
    standIn.addSession(session);
  }
  const StandIn& standIn = StandIn::get();
  SessionId session = *SessionId::fromText(QStringLiteral("0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"));
};

// A continuation waits in a nested loop for another reply of its window,
// then ends the window: the delivery it runs in, and the objects that
// delivery uses, outlive it.
TEST_F(NestedLoops, ContinuationMayWaitForAnotherReplyThenEndTheWindow) {
  auto w = std::make_unique<RuntimeWindow>();
  bool nestedReply = false;
  bool ended = false;
  w->impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&](Outcome<void>) {
    QEventLoop loop;
    w->impl->setLocalUiOption(QStringLiteral("k"), QStringLiteral("w")).then([&](Outcome<void> r) {
      nestedReply = r.ok();
      loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);  // a bound, not a wait
    loop.exec();
    w.reset();
    ended = true;
  });
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return ended;
  }));
  EXPECT_TRUE(nestedReply);
  settle();
}

// Items of one stream arrive in order, and a handler still running (here in
// a nested loop) is not called again: its next items wait until it returns.
// Items of other ports are delivered in the nested loop, in order.
TEST_F(NestedLoops, StreamItemsKeepTheirOrderAndHandlersAreNotReentered) {
  RuntimeWindow w;
  std::string seen;
  int deepest = 0;  // calls of one stream's handler under way at once
  auto handler = [&](std::shared_ptr<int> running) {
    return [&, running](EventToUI item) {
      const auto* e = std::get_if<EventToUI::Event>(&item.value);
      ASSERT_NE(e, nullptr);
      deepest = std::max(deepest, ++*running);
      seen += e->field0.toStdString();
      if (e->field0 == QStringLiteral("a")) {
        standIn.post(*standIn.port("session_start", 0), json::array({0, json::array({0, "d"})}));
        standIn.waitIdle();
        spinNestedLoop();
      }
      --*running;
    };
  };
  auto first = w.impl->sessionStart(session, QStringLiteral("p")).listen(handler(std::make_shared<int>(0)));
  auto second = w.impl->sessionStart(session, QStringLiteral("q")).listen(handler(std::make_shared<int>(0)));
  const int64_t p1 = *standIn.port("session_start", 0);
  const int64_t p2 = *standIn.port("session_start", 1);
  for (auto [port, text] : {std::pair{p1, "a"}, {p2, "x"}, {p1, "b"}, {p2, "y"}, {p1, "c"}}) {
    standIn.post(port, json::array({0, json::array({0, text})}));
  }
  standIn.waitIdle();  // all five queued before the window delivers any
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return seen.size() == 6;
  }));
  EXPECT_EQ(seen, "axybcd");
  EXPECT_EQ(deepest, 1);
}

}  // namespace
}  // namespace bridge
