// What a peer list shows (filter, sort, search, at most 1000) and its online
// polling, on virtual time.
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

QStringList viewTexts(const std::vector<const char*>& items) {
  QStringList out;
  for (const char* s : items) out.push_back(QString::fromUtf8(s));
  return out;
}
QSet<QString> viewTextsSet(const std::vector<const char*>& items) {
  const QStringList list = viewTexts(items);
  return QSet<QString>(list.begin(), list.end());
}

using bridge::FakeJson;

// One peer record as the load events carry it; fields left out of the call are sent as empty
// texts.
Json viewPeer(const char* id, const char* username = "", const char* hostname = "", const char* alias = "",
              const char* note = "") {
  return Json{{"id", id}, {"username", username}, {"hostname", hostname}, {"alias", alias}, {"note", note}};
}

QStringList viewIdsOf(const PeerList& list) {
  QStringList out;
  for (const auto& p : list) out.push_back(p->id);
  return out;
}

// Runs views against a fake bridge and a virtual clock. Tests push backend events as JSON into the
// global event stream, let the event loop drain, and then look at the views and at the calls the
// fake has recorded.
class PeersViewStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    test::drain();
  }
  void push(const Json& event) {
    w.fake->pushStream("start_global_event_stream", QString::fromStdString(event.dump()));
    test::drain();
  }
  // The peers travel as a JSON text inside the JSON event, hence the dump of a dump.
  void load(const char* event, const Json& peers) { push(Json{{"name", event}, {"peers", peers.dump()}}); }
  // Virtual time in loop-sized steps, letting each step's task resume.
  void runFor(int64_t ms) {
    // Rounded up to whole steps: 250 would advance by 300.
    for (int64_t t = 0; t < ms; t += 100) {
      w.clock->advance(100);
      test::drain();
    }
  }
  std::vector<FakeJson> queries() const { return w.fake->callsOf("query_onlines"); }

  // Comes first because the members below take its context when they are built, and it is
  // destroyed after them.
  test::TestWindow w;
  PeerTabModel tabs{*w.ctx};
  Peers recent{*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")};
  Peers fav{*w.ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers")};
};

// Both views get the same records, so a difference between them comes from the rule that the
// recent list is not sorted.
TEST_F(PeersViewStateTest, SortsBySortKeyButNeverTheRecentList) {
  const Json list = Json::array({viewPeer("b2", "bob", "Zeta"), viewPeer("B1", "Alice", "alpha"),
                                 viewPeer("a3", "carl", "Mid", "Zed"), viewPeer("a0", "", "beta")});
  load("load_fav_peers", list);
  load("load_recent_peers", list);
  // Marks a0 and b2 as online for the "Status" case.
  push(Json{{"name", "callback_query_onlines"}, {"onlines", "a0,b2"}, {"offlines", ""}});
  PeersViewState favView(*w.ctx, fav, tabs, PeerTabIndex::fav);
  PeersViewState recentView(*w.ctx, recent, tabs, PeerTabIndex::recent);
  struct SortCase {
    const char* key;
    std::vector<const char*> fav;
  };
  // The order of the rows counts: the list is sorted in place and stably, so "Status" starts from
  // the "Username" order a0, B1, b2, a3 and only moves the online b2 ahead of B1.
  const SortCase cases[] = {
      {"Remote ID", {"B1", "Zed", "a0", "b2"}},  // capitals first; the alias stands for a3
      {"Remote Host", {"B1", "a0", "Zed", "b2"}},
      {"Username", {"a0", "B1", "b2", "Zed"}},  // capital A before small b
      {"Status", {"a0", "b2", "B1", "Zed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    peerSort(*w.ctx).set(QString::fromLatin1(c.key));
    QStringList shown;
    for (const auto& p : favView.shown()) shown.push_back(p->alias.isEmpty() ? p->id : p->alias);
    EXPECT_EQ(shown, viewTexts(c.fav));
    EXPECT_EQ(viewIdsOf(recentView.shown()), (viewTexts({"b2", "B1", "a3", "a0"})));
  }
  // An unknown key sorts by ID and writes "Remote ID" at every matching.
  w.fake->clearCalls();
  peerSort(*w.ctx).set(QStringLiteral("Size"));
  peerSearchText(*w.ctx).set(QStringLiteral("a"));
  EXPECT_EQ(peerSort(*w.ctx).get(), QStringLiteral("Size"));
  // Two views, each refreshed by the new sort key and by the new search text, make four writes.
  // The recent view writes too, because the key is checked before its sort is skipped.
  EXPECT_EQ(w.fake->callsOf("set_local_ui_option"),
            (std::vector<FakeJson>(4, FakeJson{{"k", "peer-sorting"}, {"v", "Remote ID"}})));
}

TEST_F(PeersViewStateTest, SearchTrimsAndNotesMatchOnlyOnAbAndGroup) {
  load("load_fav_peers",
       Json::array({viewPeer("1", "ann lee", "h1"), viewPeer("2", "bo", "h2", "", "ann lee"),
                    viewPeer("3", "annlee", "h3")}));
  PeersViewState view(*w.ctx, fav, tabs, PeerTabIndex::fav);
  // Only blanks trim to an empty search, which keeps all peers.
  peerSearchText(*w.ctx).set(QStringLiteral("   "));
  EXPECT_EQ(view.shown().size(), 3u);
  // Trimmed and lower-cased to "ann lee", which "annlee" does not contain.
  peerSearchText(*w.ctx).set(QStringLiteral("  ANN LEE "));
  EXPECT_EQ(viewIdsOf(view.shown()), viewTexts({"1"}));  // inner blank kept; the note does not count here
  for (auto tab : {PeerTabIndex::ab, PeerTabIndex::group}) {
    // Called directly, past the trimming and lowering in matchPeers(), so the text is given in its
    // final form.
    EXPECT_EQ(viewIdsOf(searchPeers(fav.peers(), QStringLiteral("ann lee"), tab)), (viewTexts({"1", "2"})));
  }
  EXPECT_EQ(view.emptyTip(), QStringLiteral("empty_favorite_tip"));
}

TEST_F(PeersViewStateTest, ShowsAtMostAThousandAndReportsThemToTheTabModel) {
  Json many = Json::array();
  for (int i = 0; i < 1500; ++i) many.push_back(viewPeer(std::to_string(10000 + i).c_str()));
  // Loaded before the view exists, so the refresh in the constructor does the cutting and sends
  // the one query.
  load("load_fav_peers", many);
  PeersViewState view(*w.ctx, fav, tabs, PeerTabIndex::fav);
  w.clock->advance(0);
  EXPECT_EQ(view.shown().size(), 1000u);
  EXPECT_EQ(tabs.currentTabCachedPeers().size(), 1000u);
  EXPECT_EQ(tabs.currentTabCachedPeers()[0].get(), view.shown()[0].get());
  ASSERT_EQ(queries().size(), 1u);
  // The query goes by the cut list, not by all 1500.
  EXPECT_EQ(queries()[0]["ids"].size(), 1000u);
}

TEST(PeerSortTest, NonAsciiNamesSortByTheirLowerCase) {
  PeerList list;
  // The literals are split because a hex escape takes in all hex digits that follow: an "a" right
  // after A9 would join the escape. The three ASCII names fill the sort buffer up to offset 9 of
  // 16, and the two others are added from 16 on.
  for (const char* name : {"\xC3\x89"
                           "mile",
                           "Zoe", "eve",
                           "\xC3\xA9"
                           "a",
                           "ZOE"}) {
    auto p = std::make_shared<Peer>();
    p->username = QString::fromUtf8(name);
    // Both fields alike, so one expected order serves both keys.
    p->hostname = p->username;
    list.push_back(p);
  }
  for (const char* key : {"Username", "Remote Host"}) {
    SCOPED_TRACE(key);
    sortPeers(list, QString::fromLatin1(key));
    QStringList names;
    for (const auto& p : list) names.push_back(p->username);
    // In lower case é comes after z, and "éa" before "émile"; "Zoe" and "ZOE" are equal and keep
    // their order.
    EXPECT_EQ(names, viewTexts({"eve", "Zoe", "ZOE",
                                "\xC3\xA9"
                                "a",
                                "\xC3\x89"
                                "mile"}));
  }
}

// In the "Untagged and x" row a peer with only y fails: it has tags, and the one real tag left to
// compare is x.
TEST(PeerFilterTest, TagFilter) {
  struct TagCase {
    const char* name;
    std::vector<const char*> selected;
    bool intersection;
    std::vector<bool> hits;  // for: no tags, {x}, {y}, {x,y}
  };
  const TagCase cases[] = {
      {"nothing selected", {}, false, {true, true, true, true}},
      {"Untagged alone", {"Untagged"}, false, {true, false, false, false}},
      {"Untagged and x", {"Untagged", "x"}, false, {true, true, false, true}},
      {"x and y, any", {"x", "y"}, false, {false, true, true, true}},
      {"x and y, all", {"x", "y"}, true, {false, false, false, true}},
  };
  const QStringList tagSets[] = {{}, viewTexts({"x"}), viewTexts({"y"}), viewTexts({"x", "y"})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(hitTag(viewTexts(c.selected), c.intersection, tagSets[i]), c.hits[i]) << i;
  }
}

TEST(PeerFilterTest, DeviceGroupFilter) {
  test::TestWindow w;
  GroupModel group(*w.ctx);
  UserPayload alice, bob;
  alice.name = QStringLiteral("alice");
  alice.displayName = QStringLiteral("Alice Wong");
  bob.name = QStringLiteral("bob");
  group.users.set({alice, bob});
  group.deviceGroups.set({{QStringLiteral("Office")}});
  const auto make = [](const char* login, const char* dg) {
    Peer p;
    p.loginName = QString::fromLatin1(login);
    p.deviceGroupName = QString::fromLatin1(dg);
    return p;
  };
  // The carol record lies in a group that is not in the known list, so the search "offi" finds bob
  // alone.
  const Peer peers[] = {make("alice", ""), make("bob", "Office"), make("carol", "office2"), make("", "")};
  struct GroupCase {
    const char* name;
    const char* search;
    const char* selected;
    bool isGroup;
    std::vector<bool> hits;
  };
  const GroupCase cases[] = {
      {"nothing", "", "", false, {true, true, true, true}},
      {"user name", "ALI", "", false, {true, false, false, false}},
      {"display name", "wong", "", false, {true, false, false, false}},
      {"group name of a known group", "offi", "", false, {false, true, false, false}},
      {"selected user", "", "bob", false, {false, true, false, false}},
      {"selected group", "", "Office", true, {false, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three values are set for each case, so none is left from the case before.
    group.searchAccessibleItemNameText.set(QString::fromLatin1(c.search));
    group.selectedAccessibleItemName.set(QString::fromLatin1(c.selected));
    group.isSelectedDeviceGroup.set(c.isGroup);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(groupPeerFilter(group, peers[i]), c.hits[i]) << i;
  }
}

TEST(PeerViewOptionsTest, CardTypeAndSortKeyFromTheStoredOptions) {
  // Each window starts on small tiles, as if chosen earlier: a text that is
  // no number keeps that.
  struct CardTypeCase {
    const char* stored;
    PeerUiType want;
  };
  // Empty, "x" and "1.0" are no integers and keep the tile; 2, 5 and -1 all end as list.
  const CardTypeCase cases[] = {{"", PeerUiType::tile},  {"0", PeerUiType::grid},  {"1", PeerUiType::tile},
                                {"2", PeerUiType::list}, {"5", PeerUiType::list},  {"-1", PeerUiType::list},
                                {"x", PeerUiType::tile}, {"1.0", PeerUiType::tile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    test::TestWindow w;
    const std::string stored = c.stored;
    // Answers each other key with "Username", which is what the sort key reads below.
    w.fake->setHandler("get_local_ui_option", [stored](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(a["k"] == "peer-card-ui-type" ? stored : std::string("Username"));
    });
    peerCardUiType(*w.ctx).set(PeerUiType::tile);
    loadPeerCardUiType(*w.ctx);
    EXPECT_EQ(peerCardUiType(*w.ctx).get(), c.want);
    EXPECT_EQ(peerSort(*w.ctx).get(), QStringLiteral("Username"));  // read at first use
  }
  test::TestWindow fresh;
  EXPECT_EQ(peerCardUiType(*fresh.ctx).get(), PeerUiType::grid);
  EXPECT_EQ(peerUiTypeText(PeerUiType::tile), QStringLiteral("PeerUiType.tile"));
  EXPECT_EQ(PeerSortType::values(), viewTexts({"Remote ID", "Remote Host", "Username", "Status"}));
}

TEST_F(PeersViewStateTest, PublicServerPollsThreeTimesThenWaitsForFocus) {
  // Queued before the view is made, since its polling loop starts with this question.
  w.fake->push("main_is_using_public_server", FakeJson(true));
  PeersViewState view(*w.ctx, fav, tabs, PeerTabIndex::fav);
  EXPECT_EQ(w.fake->countOf("main_load_fav_peers"), 1u);
  runFor(1000);
  load("load_fav_peers", Json::array({viewPeer("a"), viewPeer("b")}));
  ASSERT_EQ(queries().size(), 1u);  // the load queries all shown ids at once
  EXPECT_EQ(queries()[0]["ids"], (FakeJson{"a", "b"}));
  // The load did not move the time of the last periodic query, so 20 s still count from the
  // creation.
  runFor(20'000);
  EXPECT_EQ(queries().size(), 2u);  // 20 s after creation
  runFor(100'000);
  EXPECT_EQ(queries().size(), 4u);  // three periodic ones, then none
  // More than 20 s have passed since the last query, so the next turn sends one.
  stateGlobal(*w.ctx).isFocused.set(true);
  runFor(600);
  EXPECT_EQ(queries().size(), 5u);
  stateGlobal(*w.ctx).isFocused.set(false);
  runFor(60'000);
  EXPECT_EQ(queries().size(), 5u);
  // The count starts anew: one query at the next turn, then at 20 s and 40 s, then the limit
  // holds.
  stateGlobal(*w.ctx).isFocused.set(true);
  runFor(60'000);
  EXPECT_EQ(queries().size(), 8u);
  load("load_fav_peers", Json::array({viewPeer("a"), viewPeer("b")}));
  EXPECT_EQ(queries().size(), 9u);
  // The loop has to end at its next turn, so no task stays pending.
  view.stop();
  runFor(300);
  EXPECT_EQ(w.ctx->tasks().pending(), 0u);
}

TEST_F(PeersViewStateTest, OtherServerPollsEverySixSecondsAndScrollsAreQueriedWhenSettled) {
  load("load_fav_peers", Json::array({viewPeer("a"), viewPeer("b"), viewPeer("c")}));
  PeersViewState view(*w.ctx, fav, tabs, PeerTabIndex::fav);
  // The view finds the load as the last event and queries while it is built.
  ASSERT_EQ(queries().size(), 1u);
  runFor(6'300);  // the loop's first turn comes with the first turn of the event loop
  EXPECT_EQ(queries().size(), 2u);
  runFor(30'000);
  EXPECT_EQ(queries().size(), 7u);

  // A scroll: "a" leaves, the rest stays; queried 1 s after it settles.
  view.onVisibilityChanged(view.cardId(QStringLiteral("a")), 0.0);
  // The id itself starts with the list name, which must be taken off only once.
  view.onVisibilityChanged(view.cardId(QStringLiteral("fav peerX")), 0.5);
  EXPECT_EQ(view.visibleIds(), (viewTextsSet({"b", "c", "fav peerX"})));
  const auto before = queries().size();
  runFor(900);
  // The set differs from the one last queried, so the periodic queries rest as well until it
  // settles.
  EXPECT_EQ(queries().size(), before);
  runFor(400);
  ASSERT_EQ(queries().size(), before + 1);
  EXPECT_EQ(queries().back()["ids"], (FakeJson{"b", "c", "fav peerX"}));
  runFor(300);
  EXPECT_EQ(queries().size(), before + 2);  // and again at the next turn
}

}  // namespace
}  // namespace ui
