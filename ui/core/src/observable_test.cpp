/*
 * Exercises change notification at its edges: equal values, listeners that subscribe or
 * unsubscribe during a round, and a notifier destroyed by its own listener.
 */
#include "ui/core/observable.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ui {
namespace {

TEST(ObservableTest, NotifiesOncePerChangeAndNeverForAnEqualValue) {
  Observable<std::string> value("a");
  int calls = 0;
  std::string seen;
  auto sub = value.listen([&] {
    ++calls;
    seen = value.get();
  });
  EXPECT_FALSE(value.set("a"));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(value.set("b"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "b");
  value.set("b");
  EXPECT_EQ(calls, 1);
  // Dropping the subscription ends the calls, though the value still changes.
  sub.reset();
  value.set("c");
  EXPECT_EQ(calls, 1);
}

TEST(NotifierTest, SubscribingAndUnsubscribingDuringANotificationIsSafe) {
  Notifier n;
  std::vector<std::string> calls;
  Subscription second;
  Subscription added;
  Subscription first = n.listen([&] {
    calls.push_back("first");
    second.reset();  // removed before its turn: not called in this round
    // Without the active() test the second round would subscribe again, replacing the listener
    // just as its turn comes.
    if (!added.active()) added = n.listen([&] { calls.push_back("added"); });
  });
  second = n.listen([&] { calls.push_back("second"); });
  n.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));  // the added one waits for the next round
  calls.clear();
  n.notify();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
  // The removed listener is no longer counted, which leaves the first and the added one.
  EXPECT_EQ(n.listenerCount(), 2u);
}

TEST(NotifierTest, ListenerMayDestroyTheNotifierAndSubscriptionsMayOutliveIt) {
  auto n = std::make_unique<Notifier>();
  int after = 0;
  // The running lambda is stored in the notifier's core, so the core has to outlive the notifier
  // until this call returns.
  Subscription killer = n->listen([&] { n.reset(); });
  Subscription later = n->listen([&] { ++after; });
  n->notify();
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(after, 0);  // the notification stops with its notifier
  EXPECT_FALSE(later.active());
  later.reset();  // nothing left to unsubscribe from
}

TEST(ObservableMapTest, NotifiesOnNewChangedAndRemovedKeysOnly) {
  ObservableMap<std::string, int> map;
  int calls = 0;
  auto sub = map.listen([&] { ++calls; });
  map.set("a", 1);
  map.set("a", 1);
  map.set("a", 2);
  map.remove("b");
  map.remove("a");
  map.clear();
  // The new key, the changed value and the removal of "a" count. The repeated 1, the unknown "b"
  // and clearing an empty map do not.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(map.size(), 0u);
}

}  // namespace
}  // namespace ui
