/*
 * Tests the tab controller against a fake window: which tab is selected after a removal, what
 * adding and jumping report, when the delayed follow-ups fire, how lookups by key stay correct,
 * and how closing a connection reaches a tab. A small fixture records every onSelected and
 * onRemoved call, so the tests can compare callbacks with the resulting list. Time moves only when
 * a test advances the window's clock, which makes the follow-up delay exact.
 */
#include "ui/models/tab_controller.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <test_support/log_capture.hpp>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct TabControllerWindow {
  explicit TabControllerWindow(DesktopTabType type = DesktopTabType::remoteScreen) : tabs(*w.ctx, type) {
    tabs.onRemoved = [this](int index, const QString& key) { removed.push_back({index, key}); };
    tabs.onSelected = [this](const QString& key) { selected.push_back(key); };
  }
  void addAll(std::initializer_list<const char*> keys) {
    for (const char* raw : keys) {
      const QString k = QString::fromLatin1(raw);
      // Each add also selects the tab, so the last new key is the selected one afterwards.
      tabs.add(TabInfo{k, k + QStringLiteral(" label"), {}, {}, true, {}, {}, {}});
    }
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& t : tabs.state().tabs) out.push_back(t.key);
    return out;
  }
  // Declared before tabs, because the controller is built from its context and on destruction
  // still cancels timers through it.
  test::TestWindow w;
  DesktopTabController tabs;
  std::vector<std::pair<int, QString>> removed;
  QStringList selected;
};

TEST(TabControllerTest, RemovalMovesTheSelectionByTheRule) {
  struct RemovalCase {
    const char* name;
    int selected;
    int removed;
    int expected;
  };
  // The expected index refers to the list after the removal. With C selected, removing A or B
  // expects 1, which is C again in the shorter list; removing C itself expects 0.
  const RemovalCase cases[] = {
      {"C selected, remove C", 2, 2, 0},   {"C selected, remove D", 2, 3, 1}, {"C selected, remove A", 2, 0, 1},
      {"C selected, remove B", 2, 1, 1},   {"B selected, remove C", 1, 2, 0}, {"B selected, remove D", 1, 3, 0},
      {"A selected, remove A", 0, 0, 0},   {"out of range", 1, 4, 1},         {"negative", 1, -1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TabControllerWindow t;
    t.addAll({"A", "B", "C", "D"});
    // Selects without the callback, so that only the removal can add to the recorded selections.
    ASSERT_TRUE(t.tabs.jumpTo(c.selected, false));
    t.selected.clear();
    // Read before the removal, while the index still points to the tab. The empty key marks the
    // two cases where nothing may change.
    const QString key = c.removed >= 0 && c.removed < 4 ? t.keys()[c.removed] : QString();
    t.tabs.remove(c.removed);
    EXPECT_EQ(t.tabs.selected(), c.expected);
    if (key.isEmpty()) {
      EXPECT_EQ(t.tabs.length(), 4);
      EXPECT_TRUE(t.removed.empty());
      EXPECT_TRUE(t.selected.isEmpty());
      continue;
    }
    EXPECT_EQ(t.tabs.length(), 3);
    EXPECT_EQ(t.tabs.stripItemCount(), 3);
    ASSERT_EQ(t.removed.size(), 1u);
    EXPECT_EQ(t.removed[0], std::make_pair(c.removed, key));
    // onSelected runs for the new selection, before onRemoved.
    EXPECT_EQ(t.selected, QStringList{t.keys()[c.expected]});
  }
}

TEST(TabControllerTest, RemovingTheOnlyTabSelectsZeroOfAnEmptyList) {
  TabControllerWindow t;
  t.addAll({"A"});
  // Index 0 is also the last one, so the next selection is max(0, -1) = 0. The jump stores it, but
  // the empty list has no key for onSelected.
  t.tabs.closeBy(std::nullopt);
  EXPECT_EQ(t.tabs.length(), 0);
  EXPECT_EQ(t.tabs.selected(), 0);
  EXPECT_TRUE(t.selected.isEmpty());
  ASSERT_EQ(t.removed.size(), 1u);
  EXPECT_EQ(t.removed[0], std::make_pair(0, QStringLiteral("A")));
  // Selected 0 is not below the length 0, so closeBy returns early; the unknown key in the next
  // call becomes -1 and is ignored by remove.
  t.tabs.closeBy(std::nullopt);  // nothing selected any more
  t.tabs.closeBy(QStringLiteral("nope"));
  EXPECT_EQ(t.removed.size(), 1u);
}

TEST(TabControllerTest, AddSelectsAndKeepsAnExistingRecord) {
  TabControllerWindow t;
  QObject page;
  t.tabs.add(TabInfo{QStringLiteral("A"), QStringLiteral("first"), {}, {}, true, {}, {}, &page});
  t.addAll({"B"});
  EXPECT_EQ(t.tabs.selected(), 1);
  // Same key, different label and no page: the checks below show that the first record stays and
  // is merely selected.
  t.tabs.add(TabInfo{QStringLiteral("A"), QStringLiteral("second"), {}, {}, true, {}, {}, {}});
  EXPECT_EQ(t.tabs.length(), 2);
  EXPECT_EQ(t.tabs.selected(), 0);
  EXPECT_EQ(t.tabs.state().tabs[0].label, QStringLiteral("first"));
  EXPECT_EQ(t.tabs.pageOf(QStringLiteral("A")), &page);
  EXPECT_EQ(t.tabs.pageOf(QStringLiteral("C")), nullptr);
  EXPECT_TRUE(t.selected.isEmpty());  // add never calls onSelected in a standard build
}

TEST(TabControllerTest, JumpAnswersAndCallbacks) {
  TabControllerWindow t;
  t.addAll({"A", "B"});
  int notified = 0;
  // Subscribed after the adds, so that their notifications are not counted.
  auto sub = t.tabs.listen([&] { ++notified; });
  EXPECT_FALSE(t.tabs.jumpTo(-1));
  EXPECT_EQ(notified, 0);
  // A missing key gives index -1 and returns before the notification; only the jumps to "A" and to
  // 5 are counted.
  EXPECT_FALSE(t.tabs.jumpToByKey(QStringLiteral("C")));
  EXPECT_TRUE(t.tabs.jumpToByKey(QStringLiteral("A")));
  EXPECT_EQ(t.selected, QStringList{QStringLiteral("A")});
  // Past the last tab: stored, true, no callback.
  EXPECT_TRUE(t.tabs.jumpTo(5));
  EXPECT_EQ(t.tabs.selected(), 5);
  EXPECT_EQ(t.selected.size(), 1);
  EXPECT_EQ(notified, 2);
}

TEST(TabControllerTest, IncomingOrOutgoingOnlyBuildsCallOnSelectedOnAdd) {
  for (const char* op : {"is_incoming_only", "is_outgoing_only"}) {
    SCOPED_TRACE(op);
    TabControllerWindow t;
    // One flag is true in each pass, which shows that either of them alone makes add report its
    // selection.
    t.w.fake->setHandler(op, [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    t.addAll({"Home", "Settings"});
    EXPECT_EQ(t.selected, (QStringList{QStringLiteral("Home"), QStringLiteral("Settings")}));
  }
}

TEST(TabControllerTest, AFailingSelectionInAddIsLoggedAndTheTabStays) {
  test_support::LogCapture log;
  TabControllerWindow t;
  // Without this flag add would not call onSelected at all, and the throwing handler would never
  // run.
  t.w.fake->setHandler("is_incoming_only", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  t.tabs.onSelected = [](const QString&) { throw std::runtime_error("boom"); };
  t.addAll({"A"});
  EXPECT_EQ(t.tabs.length(), 1);
  EXPECT_EQ(log.count_containing("Failed to jumpTo: boom"), 1u);
}

TEST(TabControllerTest, FollowUpMovesPageAndStripAfter100Ms) {
  TabControllerWindow t;
  std::vector<int> pages;
  std::vector<int> reveals;
  t.tabs.attachViews({[&](int i) { pages.push_back(i); }, [&](int i) { reveals.push_back(i); }});
  // All three adds happen at the same clock time, so their follow-ups fall due together and run in
  // the order they were made.
  t.addAll({"A", "B", "C"});
  t.w.clock->advance(99);
  EXPECT_TRUE(pages.empty());
  t.w.clock->advance(1);
  EXPECT_EQ(pages, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(reveals, (std::vector<int>{0, 1, 2}));
  pages.clear();
  reveals.clear();
  // Removal before the selection: the follow-up runs for the new one; a
  // follow-up whose index is past the strip's item count moves only the
  // page.
  t.tabs.jumpTo(7);
  // The list has three tabs and 7 is selected. Removing the last one selects 7 - 1 = 6, and both
  // indexes lie past the two tabs that remain.
  t.tabs.remove(2);
  t.w.clock->advance(100);
  EXPECT_EQ(pages, (std::vector<int>{7, 6}));
  EXPECT_TRUE(reveals.empty());
  // The controller going first cancels its follow-ups.
  {
    DesktopTabController gone(*t.w.ctx, DesktopTabType::main);
    gone.attachViews({[](int) { FAIL(); }, {}});
    gone.add(TabInfo{QStringLiteral("Home"), QStringLiteral("Home"), {}, {}, false, {}, {}, {}});
  }
  // Goes well past the delay: a follow-up that had survived its controller would reach the FAIL
  // above.
  t.w.clock->advance(200);
}

// Derives from both types because the controller stores the page as a QObject and finds the
// session interface by dynamic_cast.
struct TabDisplayPage final : QObject, DisplaySessionPage {
  TabDisplayPage(int d, bool cam) : display(d), camera(cam) {}
  int currentDisplay() const override { return display; }
  bool isCameraPage() const override { return camera; }
  int display;
  bool camera;
};

TEST(TabControllerTest, JumpToByKeyAndDisplayReadsThePagesSession) {
  TabControllerWindow t;
  TabDisplayPage first(0, false), second(1, false), camera(1, true);
  for (QObject* p : {static_cast<QObject*>(&first), static_cast<QObject*>(&second)}) {
    // Two tabs of one peer are possible: one per display window.
    TabInfo tab{QStringLiteral("peer"), QStringLiteral("peer"), {}, {}, true, {}, {}, p};
    // The second add finds the key "peer" taken, so only the page showing display 0 gets into the
    // list.
    t.tabs.add(tab);
  }
  t.tabs.add(TabInfo{QStringLiteral("cam"), QStringLiteral("cam"), {}, {}, true, {}, {}, &camera});
  EXPECT_TRUE(t.tabs.jumpToByKeyAndDisplay(QStringLiteral("peer"), 0));
  // The page with display 1 was never stored, so there is no match.
  EXPECT_FALSE(t.tabs.jumpToByKeyAndDisplay(QStringLiteral("peer"), 1));
  // The key and display fit, but a camera page is matched only when the caller asks for one.
  EXPECT_FALSE(t.tabs.jumpToByKeyAndDisplay(QStringLiteral("cam"), 1));
  EXPECT_TRUE(t.tabs.jumpToByKeyAndDisplay(QStringLiteral("cam"), 1, true));
  // One "peer" tab is at index 0, which puts "cam" at 1.
  EXPECT_EQ(t.tabs.selected(), 1);
}

// Lookups by key follow the list through removals, clearing and re-adding.
TEST(TabControllerTest, KeysAreFoundWhereTheirTabsNowAre) {
  TabControllerWindow t;
  t.addAll({"A", "B", "C", "D"});
  // C and D move from 2 and 3 to 1 and 2, and the key lookup has to move with them.
  t.tabs.remove(1);
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("A")), 0);
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("B")), -1);
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("C")), 1);
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("D")), 2);
  ASSERT_TRUE(t.tabs.jumpToByKey(QStringLiteral("D")));
  EXPECT_EQ(t.tabs.selected(), 2);
  // A removed key comes back at the end; adding an existing key only selects.
  t.addAll({"B", "A"});
  EXPECT_EQ(t.keys().join(QLatin1Char(',')), QStringLiteral("A,C,D,B"));
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("B")), 3);
  EXPECT_EQ(t.tabs.selected(), 0);
  // Closing index 1 shifts D to 1 and B from 3 to 2.
  t.tabs.closeBy(QStringLiteral("C"));
  EXPECT_EQ(t.keys().join(QLatin1Char(',')), QStringLiteral("A,D,B"));
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("B")), 2);
  t.tabs.clear();
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("A")), -1);
  // Starts again at index 0, so no position from before the clear may linger in the map.
  t.addAll({"D"});
  EXPECT_EQ(t.tabs.indexOf(QStringLiteral("D")), 0);
  EXPECT_EQ(t.tabs.pageOf(QStringLiteral("A")), nullptr);
}

TEST(TabControllerTest, ClearEmptiesWithoutRemovalHookAndTabbarThemesBlend) {
  TabControllerWindow t;
  t.addAll({"A", "B"});
  t.tabs.clear();
  EXPECT_EQ(t.tabs.count(), 0);
  EXPECT_TRUE(t.removed.empty());

  const TabbarTheme light = TabbarTheme::light(), dark = TabbarTheme::dark();
  EXPECT_EQ(light.lerp(dark, 0), light);
  EXPECT_EQ(light.lerp(dark, 1), dark);
  // Halfway between 0xEE and 0x40 is (238 + 64) / 2 = 151, which is 0x97.
  EXPECT_EQ(light.lerp(dark, 0.5).dividerColor, QColor(0x97, 0x97, 0x97));
  // 54 percent of 255 is 137.7, rounded to 0x8A; in the dark theme 26 percent is 66.3, giving
  // 0x42.
  EXPECT_EQ(light.hoverColor, QColor::fromRgba(0x8AFFFFFF));
  EXPECT_EQ(dark.selectedTabBackgroundColor, QColor::fromRgba(0x42000000));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

// closeConnection reaches the controller registered as ConnectionTabs: a
// tab by key or the selected one; a terminal window's onCloseWindow instead.
TEST(TabControllerTest, CloseConnectionClosesATabThroughTheController) {
  TabControllerWindow t;
  t.addAll({"A", "B", "C"});
  // Non-owning: the controller outlives the registry entry here.
  t.w.ctx->registry().put<ConnectionTabs>(QString(),
                                          std::shared_ptr<ConnectionTabs>(std::shared_ptr<void>(), &t.tabs.connectionTabs()));
  EXPECT_FALSE(t.tabs.connectionTabs().isTerminal());
  // C is selected at index 2. Removing A before it selects index 1, which is C again, so the next
  // call without a key closes C.
  closeConnection(*t.w.ctx, QStringLiteral("A"));
  EXPECT_EQ(t.keys(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
  closeConnection(*t.w.ctx);  // the selected one
  EXPECT_EQ(t.keys(), QStringList{QStringLiteral("B")});
  ASSERT_EQ(t.removed.size(), 2u);
  EXPECT_EQ(t.removed[1].second, QStringLiteral("C"));

  TabControllerWindow terminal(DesktopTabType::terminal);
  terminal.addAll({"T"});
  terminal.w.ctx->registry().put<ConnectionTabs>(
      QString(), std::shared_ptr<ConnectionTabs>(std::shared_ptr<void>(), &terminal.tabs.connectionTabs()));
  closeConnection(*terminal.w.ctx);  // no onCloseWindow yet: closes the tab
  EXPECT_TRUE(terminal.keys().isEmpty());
  // The window needs a tab again, to show that the hook runs in place of closing one.
  terminal.addAll({"T"});
  int windowCloses = 0;
  terminal.tabs.onCloseWindow = [&windowCloses] {
    ++windowCloses;
    return bridge::Future<void>::ready({});
  };
  closeConnection(*terminal.w.ctx);
  EXPECT_EQ(windowCloses, 1);
  // The tab is still there: with onCloseWindow set, the request went to the window and not to the
  // list.
  EXPECT_EQ(terminal.keys(), QStringList{QStringLiteral("T")});
}

}  // namespace
}  // namespace ui
