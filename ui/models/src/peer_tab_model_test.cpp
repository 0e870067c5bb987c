// The peer tab model: stored tab choices, reordering, visibility and the
// multi-selection.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/peer_tab_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Scripts the local UI options and the build flags of a window.
void scriptTabOptions(test::TestWindow& w, std::map<std::string, std::string> ui,
                      std::map<std::string, std::string> local = {}) {
  // The maps are captured by value because the handlers outlive this call. A key that was not
  // scripted answers with an empty text, which the model reads as not stored.
  w.fake->setHandler("get_local_ui_option", [ui](const FakeJson& a) -> bridge::FakeAnswer {
    auto it = ui.find(a["k"].get<std::string>());
    return FakeJson(it == ui.end() ? "" : it->second);
  });
  w.fake->setHandler("main_get_local_option", [local](const FakeJson& a) -> bridge::FakeAnswer {
    // This call names its argument "key", while the one above uses "k".
    auto it = local.find(a["key"].get<std::string>());
    return FakeJson(it == local.end() ? "" : it->second);
  });
}

std::vector<int> tabOrderOf(const PeerTabModel& m) { return {m.tabOrder().begin(), m.tabOrder().end()}; }

// Ids equal positions, so "4" is the peer at index 4 and ranges can be checked by number.
PeerList tabPeers(int n) {
  PeerList out;
  for (int i = 0; i < n; ++i) {
    auto p = std::make_shared<Peer>();
    p->id = QString::number(i);
    out.push_back(p);
  }
  return out;
}

// Each row builds a model from scripted options and checks the shown tabs, the current tab and the
// log. Invalid input must fall back to defaults, and some of it does so silently.
TEST(PeerTabModelTest, ConstructionFromStoredOptions) {
  struct TabOptionCase {
    const char* name;
    std::map<std::string, std::string> ui;
    std::map<std::string, std::string> local;
    // The shown tabs in bar order, so hidden and disabled ones are missing from it.
    std::vector<int> bar;
    int current;
    // Part of the log line expected exactly once; null means no line about the stored tab lists
    // may appear.
    const char* line;
  };
  // The last two rows combine steps. Index 7 falls back to tab 0, which is hidden, so the first
  // shown tab of 0,3,1,2,4 becomes current, tab 3. A stored index 2 with discovery disabled moves
  // to tab 1, the first of the order.
  const TabOptionCase cases[] = {
      {"defaults", {}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"non-booleans leave tabs visible",
       {{"peer-tab-visible", R"([true,"x",false,3,true])"}},
       {},
       {0, 1, 3, 4},
       0,
       nullptr},
      {"four booleans ignored",
       {{"peer-tab-visible", "[false,false,false,false]"}},
       {},
       {0, 1, 2, 3, 4},
       0,
       nullptr},
      {"bad visible JSON",
       {{"peer-tab-visible", "[tru"}},
       {},
       {0, 1, 2, 3, 4},
       0,
       "failed to get peer tab visible list:not a JSON text"},
      {"visible not a list",
       {{"peer-tab-visible", "{}"}},
       {},
       {0, 1, 2, 3, 4},
       0,
       "failed to get peer tab visible list:"},
      {"order used as stored", {{"peer-tab-order", "[4,3,2,1,0]"}}, {}, {4, 3, 2, 1, 0}, 0, nullptr},
      {"repeated number ignored", {{"peer-tab-order", "[0,0,2,3,4]"}}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"four elements ignored", {{"peer-tab-order", "[3,2,1,0]"}}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"reals are not tab numbers",
       {{"peer-tab-order", "[0,1.0,2,3,4]"}},
       {},
       {0, 1, 2, 3, 4},
       0,
       "failed to get peer tab order list: "},
      {"mixed elements",
       {{"peer-tab-order", R"([0,"a",1,2,3])"}},
       {},
       {0, 1, 2, 3, 4},
       0,
       "failed to get peer tab order list: "},
      {"index 3", {{"peer-tab-index", "3"}}, {}, {0, 1, 2, 3, 4}, 3, nullptr},
      {"index 7", {{"peer-tab-index", "7"}}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"index -1", {{"peer-tab-index", "-1"}}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"index x", {{"peer-tab-index", "x"}}, {}, {0, 1, 2, 3, 4}, 0, nullptr},
      {"index 7 with tab 0 hidden",
       {{"peer-tab-index", "7"},
        {"peer-tab-visible", "[false,true,true,true,true]"},
        {"peer-tab-order", "[0,3,1,2,4]"}},
       {},
       {3, 1, 2, 4},
       3,
       nullptr},
      {"discovery disabled",
       {{"peer-tab-index", "2"}, {"peer-tab-order", "[1,2,0,3,4]"}},
       {{"disable-discovery-panel", "Y"}},
       {1, 0, 3, 4},
       1,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestWindow w;
    // Scripted before the model exists, because the constructor reads the options; the log capture
    // has to start before it for the same reason.
    scriptTabOptions(w, c.ui, c.local);
    test_support::LogCapture capture;
    PeerTabModel m(*w.ctx);
    EXPECT_EQ(m.visibleEnabledOrderedIndexs(), c.bar);
    EXPECT_EQ(m.currentTab(), c.current);
    if (c.line != nullptr) {
      EXPECT_EQ(capture.count_containing(c.line), 1u);
    } else {
      EXPECT_EQ(capture.count_containing("failed to get peer tab"), 0u);
    }
    // Even when a stored value is rejected or the current tab is corrected, construction must not
    // overwrite what is stored.
    EXPECT_EQ(w.fake->countOf("set_local_ui_option"), 0u);
  }
}

// One flag is set per window. The account flag removes tabs 3 and 4 together, the other two remove
// one tab each.
TEST(PeerTabModelTest, EnabledTabsFollowTheBuildFlags) {
  struct TabFlagCase {
    const char* op;
    std::vector<int> bar;
  };
  const TabFlagCase cases[] = {{"is_disable_ab", {0, 1, 2, 4}},
                               {"is_disable_group_panel", {0, 1, 2, 3}},
                               {"is_disable_account", {0, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    test::TestWindow w;
    w.fake->push(c.op, FakeJson(true));
    PeerTabModel m(*w.ctx);
    EXPECT_EQ(m.visibleEnabledOrderedIndexs(), c.bar);
  }
}

TEST(PeerTabModelTest, ReorderMovesTabsAmongHiddenOnes) {
  test::TestWindow w;
  scriptTabOptions(w, {{"peer-tab-visible", "[true,false,true,false,true]"}});
  PeerTabModel m(*w.ctx);
  int notified = 0;
  auto sub = m.listen([&] { ++notified; });
  // The bar shows 0, 2 and 4, so slot 3 is the end, behind tab 4. The hidden tabs 1 and 3 keep
  // their places relative to the rest.
  m.reorder(0, 3);
  EXPECT_EQ(tabOrderOf(m), (std::vector<int>{1, 2, 3, 4, 0}));
  // From the original order: tab 4 to the front of 0, 2, 4.
  test::TestWindow w2;
  scriptTabOptions(w2, {{"peer-tab-visible", "[true,false,true,false,true]"}});
  PeerTabModel m2(*w2.ctx);
  m2.reorder(2, 0);
  EXPECT_EQ(tabOrderOf(m2), (std::vector<int>{4, 0, 1, 2, 3}));
  // Both calls are out of range for a bar of three: position 5 does not exist, and slot 9 is still
  // 8 after the shift. Neither may store or notify, so the counts stay at one.
  m.reorder(5, 0);
  m.reorder(0, 9);
  EXPECT_EQ(notified, 1);
  auto stored = w.fake->callsOf("set_local_ui_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (FakeJson{{"k", "peer-tab-order"}, {"v", "[1,2,3,4,0]"}}));

  test::TestWindow w4;
  PeerTabModel swap(*w4.ctx);
  // A move to the left needs no slot correction: tab 1 goes straight to the place of tab 0.
  swap.reorder(1, 0);
  EXPECT_EQ(w4.fake->callsOf("set_local_ui_option").back(),
            (FakeJson{{"k", "peer-tab-order"}, {"v", "[1,0,2,3,4]"}}));

  test::TestWindow w3;
  scriptTabOptions(w3, {{"peer-tab-visible", "[false,true,false,false,false]"}});
  PeerTabModel one(*w3.ctx);
  int n3 = 0;
  auto sub3 = one.listen([&] { ++n3; });
  // With a single shown tab, slot 1 becomes 0 and the tab lands on itself. The order does not
  // change, yet it is stored and listeners are told.
  one.reorder(0, 1);
  EXPECT_EQ(n3, 1);
  EXPECT_EQ(w3.fake->callsOf("set_local_ui_option").back(),
            (FakeJson{{"k", "peer-tab-order"}, {"v", "[0,1,2,3,4]"}}));
}

TEST(PeerTabModelTest, ShowingAndHidingTabsMovesTheCurrentOne) {
  test::TestWindow w;
  scriptTabOptions(w, {{"peer-tab-order", "[1,0,2,3,4]"}});
  PeerTabModel m(*w.ctx);
  // Tab 2 is not the current one, so this changes just the stored list, which always holds a flag
  // for each of the five tabs.
  m.setTabVisible(2, false);
  EXPECT_EQ(w.fake->callsOf("set_local_ui_option").back(),
            (FakeJson{{"k", "peer-tab-visible"}, {"v", "[true,true,false,true,true]"}}));
  m.setTabVisible(0, false);  // the current one: the first visible of the bar
  EXPECT_EQ(m.currentTab(), 1);
  // Each step hides the current tab: from 1 it moves to 3, from 3 to 4, and after 4 there is no
  // shown tab to move to.
  for (int t : {1, 3, 4}) m.setTabVisible(t, false);
  EXPECT_TRUE(m.visibleEnabledOrderedIndexs().empty());
  EXPECT_EQ(m.currentTab(), 4);  // kept
  // As the single shown tab, 3 takes over from the hidden tab 4.
  m.setTabVisible(3, true);
  EXPECT_EQ(m.currentTab(), 3);
  const auto calls = w.fake->countOf("set_local_ui_option");
  // Three calls that must do nothing: the tab is already visible, and -1 and 5 are no tabs. An
  // unchanged store count proves that each returned early.
  m.setTabVisible(3, true);
  m.setTabVisible(-1, true);
  m.setTabVisible(5, false);
  EXPECT_EQ(w.fake->countOf("set_local_ui_option"), calls);
  m.setCurrentTab(3);
  EXPECT_EQ(m.currentTab(), 3);
}

TEST(PeerTabModelTest, ShiftClicksSelectAndDeselectRanges) {
  test::TestWindow w;
  PeerTabModel m(*w.ctx);
  const PeerList list = tabPeers(10);
  m.setCurrentTabCachedPeers(list);
  // The cached list is replaced by a zero-delay timer. Without running the clock, select would
  // find neither peer nor anchor and a range could not form.
  w.clock->advance(0);
  int notified = 0;
  auto sub = m.listen([&] { ++notified; });

  m.select(list[2]);  // outside the mode: nothing
  EXPECT_TRUE(m.selectedPeers().empty());
  EXPECT_EQ(notified, 0);
  m.setMultiSelectionMode(true);
  m.select(list[2]);
  m.setShiftDown(true);
  // The range runs from the anchor 2 to 7. Peer 2 is already selected and must not be added again,
  // so there are 6 records and not 7.
  m.select(list[7]);
  EXPECT_EQ(m.selectedPeers().size(), 6u);  // 2..7, 2 once
  for (int i = 2; i <= 7; ++i) EXPECT_TRUE(m.isPeerSelected(QString::number(i)));
  // The previous click moved the anchor to 7, and the clicked peer's own state decides the
  // direction for the whole range.
  m.select(list[4]);  // selected: deselects 4..7
  EXPECT_EQ(m.selectedPeers().size(), 2u);
  EXPECT_TRUE(m.isPeerSelected(QStringLiteral("2")) && m.isPeerSelected(QStringLiteral("3")));
  EXPECT_EQ(m.lastId(), QStringLiteral("4"));
  EXPECT_EQ(m.selectedPeers()[0].get(), list[2].get());  // the list's own records

  // Leaving the mode clears selection and anchor; a Shift-click then toggles.
  m.setMultiSelectionMode(false);
  m.setMultiSelectionMode(true);
  EXPECT_TRUE(m.selectedPeers().empty());
  EXPECT_TRUE(m.lastId().isEmpty());
  // Shift is still held, but without an anchor there is no range, so just the one peer is
  // selected.
  m.select(list[5]);
  EXPECT_EQ(m.selectedPeers().size(), 1u);
  // An anchor that left the list: a toggle too.
  m.setCurrentTabCachedPeers(PeerList(list.begin(), list.begin() + 4));
  w.clock->advance(0);
  m.select(list[1]);
  EXPECT_EQ(m.selectedPeers().size(), 2u);
  // Anchor and click are now the same peer, a range of one. It was selected, so it goes and peer 5
  // remains.
  m.select(list[1]);
  EXPECT_EQ(m.selectedPeers().size(), 1u);
}

TEST(PeerTabModelTest, SelectAllShiftAndTheCachedList) {
  test::TestWindow w;
  PeerTabModel m(*w.ctx);
  int notified = 0;
  auto sub = m.listen([&] { ++notified; });
  // Works outside the mode and on an empty list, and it notifies even though nothing was selected.
  m.selectAll();
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(m.selectedPeers().empty());

  m.setShiftDown(true);  // outside the mode: stored, nobody told
  EXPECT_TRUE(m.shiftDown());
  EXPECT_EQ(notified, 1);

  // The change waits for the timer, so right after the call the old empty list is still there and
  // nobody has been told.
  m.setCurrentTabCachedPeers(tabPeers(3));
  EXPECT_TRUE(m.currentTabCachedPeers().empty());  // next turn
  EXPECT_EQ(notified, 1);
  w.clock->advance(0);
  EXPECT_EQ(m.currentTabCachedPeers().size(), 3u);
  EXPECT_EQ(notified, 2);
  // From 3 to 5 peers the list stays filled, so the count holds at 2; emptying it below raises it
  // to 3.
  m.setCurrentTabCachedPeers(tabPeers(5));
  w.clock->advance(0);
  EXPECT_EQ(notified, 2);
  m.setCurrentTabCachedPeers({});
  w.clock->advance(0);
  EXPECT_EQ(notified, 3);

  // A long list checks that selecting everything also fills the lookup by id, down to the last
  // peer.
  m.setCurrentTabCachedPeers(tabPeers(1000));
  w.clock->advance(0);
  m.setMultiSelectionMode(true);
  m.selectAll();
  EXPECT_EQ(m.selectedPeers().size(), 1000u);
  EXPECT_TRUE(m.isPeerSelected(QStringLiteral("999")));
  m.setShiftDown(false);
  EXPECT_FALSE(m.shiftDown());
}

}  // namespace
}  // namespace ui
