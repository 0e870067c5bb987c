// The connect field's merged suggestions and their throttled online
// queries.
#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <nlohmann/json.hpp>

#include "bridge/platform_ffi.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/group_model.hpp"

namespace ui {
namespace {

QStringList loaderTexts(std::initializer_list<const char*> items) {
  QStringList out;
  for (const char* s : items) out.push_back(QString::fromUtf8(s));
  return out;
}
QSet<QString> loaderTextsSet(std::initializer_list<const char*> items) {
  const QStringList list = loaderTexts(items);
  return QSet<QString>(list.begin(), list.end());
}

using bridge::FakeJson;

// Each call makes a new shared record, so a test can tell a copy from its source by pointer and
// see whether a merge wrote to the source.
PeerPtr suggestion(const char* id, const char* alias = "", bool online = false) {
  auto p = std::make_shared<Peer>();
  p->id = QString::fromLatin1(id);
  p->alias = QString::fromLatin1(alias);
  p->online = online;
  return p;
}

QStringList suggestionIds(const PeerList& list) {
  QStringList out;
  for (const auto& p : list) out.push_back(p->id);
  return out;
}

// The sources are merged in argument order, and the first record of an id supplies its fields.
// Later ones can only raise `online`. Id "1" comes from the address book as "book" and offline, is
// skipped in the group, and is turned online by the recent record.
TEST(AutocompleteMergeTest, MergeRule) {
  const PeerList ab{suggestion("1", "book"), suggestion("", "no id")};
  const PeerList group{suggestion("1", "group"), suggestion("2", "group")};
  const PeerList lan{suggestion("3", "lan"), suggestion("2", "lan", true)};
  const PeerList recent{suggestion("1", "recent", true), suggestion("4", "recent")};
  // Of the five plain ids only "5" adds an entry: "4" and "1" already have records, the empty one
  // is dropped and the second "5" is a repeat.
  const auto merged = mergeAutocompletePeers(ab, group, lan, recent, loaderTexts({"4", "", "5", "1", "5"}));
  EXPECT_EQ(suggestionIds(merged), (loaderTexts({"1", "2", "3", "4", "5"})));
  EXPECT_EQ(merged[0]->alias, QStringLiteral("book"));  // the address book's fields
  EXPECT_TRUE(merged[0]->online);                       // online from the recent record
  EXPECT_EQ(merged[1]->alias, QStringLiteral("group"));
  EXPECT_TRUE(merged[1]->online);
  EXPECT_TRUE(merged[4]->alias.isEmpty());  // a recent id without a record
  EXPECT_NE(merged[0].get(), ab[0].get());  // copies
  // Raising `online` in the merged list must not reach the address book's own record.
  EXPECT_FALSE(ab[0]->online);

  // A later offline record never turns the stored one offline.
  const auto m2 = mergeAutocompletePeers({suggestion("9", "", true)}, {}, {}, {suggestion("9")}, {});
  EXPECT_TRUE(m2[0]->online);
}

TEST(AutocompleteMergeTest, QueryIdsAndOnlineStates) {
  PeerList shown;
  // Thirty entries give ids 0 to 24, with 0 to 4 repeated, and an empty id goes in front. Without
  // the empty one, the first twenty distinct ids are "0" to "19", which is the cap checked below.
  for (int i = 0; i < 30; ++i) shown.push_back(suggestion(std::to_string(i % 25).c_str()));
  shown.insert(shown.begin(), suggestion(""));
  const auto ids = autocompleteOnlineQueryIds(shown);
  EXPECT_EQ(ids.size(), 20);
  EXPECT_EQ(ids.front(), QStringLiteral("0"));
  EXPECT_EQ(ids.back(), QStringLiteral("19"));

  // The first set holds the offline ids and the second the online ones. So "a" goes online, "b"
  // goes offline, and "c", which is in both, ends online.
  const PeerList peers{suggestion("a"), suggestion("b", "", true), suggestion("c")};
  EXPECT_TRUE(
      updateAutocompletePeerOnlineStates(peers, loaderTextsSet({"b", "c"}), loaderTextsSet({"a", "c"})));
  EXPECT_TRUE(peers[0]->online && !peers[1]->online && peers[2]->online);  // in both: online
  // The peers already have these states. The result says whether something changed, not whether an
  // id was found.
  EXPECT_FALSE(updateAutocompletePeerOnlineStates(peers, loaderTextsSet({"b"}), loaderTextsSet({"a"})));
}

class AllPeersLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    test::drain();
  }
  // The callback has to run `change` itself, as a widget's rebuild would. Counting the calls lets
  // a test show that no rebuild was asked for.
  void start() {
    loader.init([this](std::function<void()> change) {
      change();
      ++rebuilds;
    });
  }
  // Draining after the event means its listeners have run by the time this returns, so a test can
  // check the lists at once.
  void push(const Json& event) {
    w.fake->pushStream("start_global_event_stream", QString::fromStdString(event.dump()));
    test::drain();
  }
  void after(int64_t ms) {
    w.clock->advance(ms);
    test::drain();
  }
  std::vector<FakeJson> queries() const { return w.fake->callsOf("query_onlines"); }

  // Members are built in this order and destroyed in reverse: the window's context comes before
  // the models that take it, and the loader goes before the lists it was given.
  test::TestWindow w;
  Peers recent{*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers")};
  Peers lan{*w.ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers")};
  AbModel ab{*w.ctx};
  GroupModel group{*w.ctx};
  AllPeersLoader loader{*w.ctx, recent, lan, ab, group};
  int rebuilds = 0;
};

TEST_F(AllPeersLoaderTest, FirstLoadingLoadsEmptyListsOnceThenMerges) {
  // The LAN list is filled before loading starts, so only the empty recent list is requested; the
  // counts below are 1 and 0.
  push(Json{{"name", "load_lan_peers"}, {"peers", R"([{"id":"l"}])"}});
  auto book = std::make_shared<Ab>(AbProfile{}, true);
  book->peers.set({suggestion("b", "mine")});
  ab.addBook(book);
  ab.currentName.set(kPersonalAddressBookName);
  start();
  spawn(*w.ctx, "load", loader.getAllPeers());
  EXPECT_TRUE(loader.isPeersLoading());
  // This second call comes while the first is still loading and must not send another request for
  // the recent list.
  spawn(*w.ctx, "again", loader.getAllPeers());
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_load_recent_peers"), 1u);
  EXPECT_EQ(w.fake->countOf("main_load_lan_peers"), 0u);
  EXPECT_TRUE(loader.isPeersLoaded());
  EXPECT_FALSE(loader.isPeersLoading());
  EXPECT_EQ(suggestionIds(loader.peers()), (loaderTexts({"b", "l"})));

  // The recent answer merges again, ids without records last.
  push(Json{{"name", "load_recent_peers"}, {"peers", R"([{"id":"r"},{"id":"b"}])"}, {"ids", "r,x"}});
  EXPECT_EQ(suggestionIds(loader.peers()), (loaderTexts({"b", "l", "r", "x"})));
  // The group's id lands between the address book's and the LAN's although it came last: the order
  // follows the sources, not the time of arrival.
  group.peers.set({suggestion("g")});
  group.peersChanged();
  EXPECT_EQ(suggestionIds(loader.peers()), (loaderTexts({"b", "g", "l", "r", "x"})));
  EXPECT_TRUE(loader.peersIndex().matches(loader.peers()));
  spawn(*w.ctx, "loaded", loader.getAllPeers());
  test::drain();
  EXPECT_EQ(w.fake->countOf("main_load_recent_peers"), 1u);
}

TEST_F(AllPeersLoaderTest, QueriesAreDebouncedAndNotRepeatedWithinFiveSeconds) {
  start();
  PeerList shown{suggestion("a"), suggestion("b"), suggestion("a")};
  // Calls come at 0, 100 and 200 ms, and each restarts the 300 ms delay. The clock stands at 300
  // after the loop, so the query is due at 500: 199 ms more is too early, one further ms sends it.
  for (int i = 0; i < 3; ++i) {
    loader.queryOnlines(shown);
    after(100);
  }
  EXPECT_TRUE(queries().empty());
  after(199);
  EXPECT_TRUE(queries().empty());
  after(1);
  ASSERT_EQ(queries().size(), 1u);  // 300 ms after the last keystroke
  // The repeated "a" is sent once.
  EXPECT_EQ(queries()[0]["ids"], (FakeJson{"a", "b"}));

  // A different set is pending; the same set again cancels it and sends nothing.
  loader.queryOnlines({suggestion("c")});
  after(100);
  // The clock is at 600 and this set was queried at 500, so it is still within the five seconds.
  // The call also drops the pending "c", which would have gone out at 900.
  loader.queryOnlines(shown);
  after(1000);
  EXPECT_EQ(queries().size(), 1u);
  // 100 + 1000 + 3900 ms add up to exactly 5 s since the query at 500, from which point the same
  // set may be asked again.
  after(3900);  // 5 s after the query completed
  loader.queryOnlines(shown);
  after(300);
  EXPECT_EQ(queries().size(), 2u);

  // An answer with an id in both sets: online.
  push(Json{{"name", "callback_query_onlines"}, {"onlines", "a"}, {"offlines", "a,b"}});
  EXPECT_TRUE(loader.lastShownPeers()[0]->online);
  EXPECT_FALSE(loader.lastShownPeers()[1]->online);
  EXPECT_TRUE(loader.shownIndex().matches(loader.lastShownPeers()));
}

TEST_F(AllPeersLoaderTest, AFailingQueryIsLoggedAndRecordsNothing) {
  start();
  int calls = 0;
  loader.setQueryOnlinesFn([&](const QStringList&) {
    ++calls;
    return bridge::Future<void>::failed(
        bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("down")));
  });
  test_support::LogCapture capture;
  loader.queryOnlines({suggestion("a")});
  after(300);
  EXPECT_EQ(capture.count_containing("query autocomplete online state failed: "), 1u);
  loader.queryOnlines({suggestion("a")});  // not recorded: asked again
  after(300);
  // Both calls fall within five seconds for the same id, so the second one shows that only a
  // completed query holds back a repeat.
  EXPECT_EQ(calls, 2);
}

TEST_F(AllPeersLoaderTest, AfterClearNothingChanges) {
  start();
  push(Json{{"name", "load_recent_peers"}, {"peers", R"([{"id":"a"}])"}});
  spawn(*w.ctx, "load", loader.getAllPeers());
  test::drain();
  ASSERT_EQ(loader.peers().size(), 1u);
  EXPECT_EQ(ab.peerUpdateListeners.size(), 1u);

  // Holding the answer keeps the query in flight across clear(), so its completion reaches a
  // loader that has already stopped.
  w.fake->hold("query_onlines");
  loader.queryOnlines(loader.peers());
  after(300);
  ASSERT_EQ(w.fake->heldCount(), 1u);
  loader.clear();
  EXPECT_TRUE(ab.peerUpdateListeners.empty());
  EXPECT_TRUE(group.peerUpdateListeners.empty());
  const int before = rebuilds;
  w.fake->release("query_onlines");  // completes without recording
  test::drain();
  push(Json{{"name", "callback_query_onlines"}, {"onlines", "a"}, {"offlines", ""}});
  push(Json{{"name", "load_recent_peers"}, {"peers", R"([{"id":"a"},{"id":"z"}])"}});
  EXPECT_EQ(rebuilds, before);
  ASSERT_EQ(loader.peers().size(), 1u);
  // The loader keeps its own copy of "a" as it was at clear(), while the recent list's record went
  // online and stayed so through the reload.
  EXPECT_FALSE(loader.peers()[0]->online);
  EXPECT_TRUE(recent.peers()[0]->online);  // the list itself still listens

  // Listening again: the same ids count as never queried.
  loader.init({});
  loader.queryOnlines(loader.peers());
  after(300);
  // One is the held query and one is new. It is sent although far less than five seconds have
  // passed on the clock.
  EXPECT_EQ(queries().size(), 2u);
}

}  // namespace
}  // namespace ui
