/*
 * Checks the order in which the event loop handles events, using a virtual clock and callbacks
 * that stay unfinished until the test settles them. Hooks and callbacks write to one shared trace,
 * so a single list shows how they interleave.
 */
#include "ui/models/event_loop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

struct Trace {
  std::vector<std::string> lines;
  std::map<std::string, bridge::Promise<void>> pending;  // callbacks still running
  std::function<void()> fromCallback;                    // run by the next callback, once
};

class TestEvent final : public BaseEvent {
 public:
  TestEvent(Trace& trace, QString type, Json data)
      : BaseEvent(std::move(type), std::move(data)), trace_(trace) {}
  // "none" yields an empty callback, so consume returns without running anything. Otherwise the
  // promise is kept in pending under the event's name, and the batch stays suspended on its future
  // until finish settles it.
  Callback findCallback(const QString& type) const override {
    if (type == QStringLiteral("none")) return {};
    Trace* t = &trace_;
    return [t](const Json& data) {
      const std::string name = data.at("n").get<std::string>();
      t->lines.push_back("consume " + name);
      // Emptied before it is called, so a callback that pushes more events does so only once.
      if (auto f = std::exchange(t->fromCallback, nullptr)) f();
      bridge::Promise<void> p;
      t->pending[name] = p;
      return p.future();
    };
  }

 private:
  Trace& trace_;
};

class TestLoop final : public BaseEventLoop {
 public:
  TestLoop(Timers& timers, Trace& trace) : BaseEventLoop(timers), trace_(trace) {}

 protected:
  Task<void> onPreConsume(BaseEvent& e) override {
    trace_.lines.push_back("pre " + e.data().value("n", std::string()));
    co_return;
  }
  Task<void> onEventsClear() override {
    trace_.lines.push_back("clear");
    co_return;
  }

 private:
  Trace& trace_;
};

struct EventLoopTest : ::testing::Test {
  VirtualClock clock;
  Trace trace;
  TestLoop loop{clock, trace};
  void push(const char* type, const char* n) {
    loop.pushEvent(std::make_unique<TestEvent>(trace, QString::fromLatin1(type), Json{{"n", n}}));
  }
  // Settling makes the waiting batch ready to resume, and draining runs it up to the next
  // unfinished callback. The event must have been consumed already, as at() throws for a name not
  // in pending.
  void finish(const char* n) {
    trace.pending.at(n).settle({});
    test::drain();
  }
};

TEST_F(EventLoopTest, EventsRunOneAfterAnotherThenOneClear) {
  loop.onReady();
  push("t", "1");
  push("none", "skipped");
  push("t", "2");
  clock.advance(100);
  test::drain();
  // Event 1 is still pending, so nothing of the later events may show up yet.
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"pre 1", "consume 1"}));
  trace.fromCallback = [&] { push("t", "3"); };  // pushed from inside callback 2: joins the batch
  finish("1");
  EXPECT_EQ(trace.lines.back(), "consume 2");
  finish("2");
  finish("3");
  // The skipped event still gets its "pre" line, and "clear" comes once, after the event added
  // during the batch.
  EXPECT_EQ(trace.lines, (std::vector<std::string>{"pre 1", "consume 1", "pre skipped", "pre 2", "consume 2",
                                                   "pre 3", "consume 3", "clear"}));
  // Idle again: the next event waits for the next poll.
  push("t", "4");
  // Draining alone does not move the clock, so the poll timer cannot fire and event 4 stays
  // queued.
  test::drain();
  EXPECT_EQ(trace.lines.back(), "clear");
  clock.advance(100);
  test::drain();
  EXPECT_EQ(trace.lines.back(), "consume 4");
}

TEST_F(EventLoopTest, NothingIsHandledAfterClose) {
  loop.onReady();
  push("t", "1");
  loop.close();
  clock.advance(1000);
  test::drain();
  EXPECT_TRUE(trace.lines.empty());
  // Closing stops the polling but does not empty the queue.
  EXPECT_EQ(loop.queued(), 1u);
}

}  // namespace
}  // namespace ui
