// The peer record's JSON forms and the peer lists fed by the global event
// stream.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "bridge/platform_ffi.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/peer_model.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Runs one table of JSON texts through Peer::fromJson. The reader is uneven by member: a number in
// note reads as empty while a number in rdpPort fails the whole record, so a change to one
// member's rule needs its own row here.
TEST(PeerRecordTest, FullFormReadingRules) {
  struct PeerReadCase {
    const char* name;
    const char* json;
    bool ok;
    // Run just for rows with ok set. Rows that expect a failure leave it null, and calling an
    // empty std::function would throw.
    std::function<void(const Peer&)> check;
  };
  const PeerReadCase cases[] = {
      {"id alone", R"({"id":"1"})", true,
       [](const Peer& p) {
         EXPECT_EQ(p.id, QStringLiteral("1"));
         EXPECT_TRUE(p.username.isEmpty() && p.hash.isEmpty() && p.note.isEmpty() && p.loginName.isEmpty());
         EXPECT_TRUE(p.tags.isEmpty());
         EXPECT_FALSE(p.forceAlwaysRelay);
         EXPECT_FALSE(p.online);
         EXPECT_FALSE(p.sameServer.has_value());
       }},
      {"relay boolean true reads false", R"({"forceAlwaysRelay":true})", true,
       [](const Peer& p) { EXPECT_FALSE(p.forceAlwaysRelay); }},
      {"relay text true", R"({"forceAlwaysRelay":"true"})", true,
       [](const Peer& p) {
         // The relay flag travels as text both ways: the text "true" sets it, the boolean true in
         // the row above does not, and toJson writes text again.
         EXPECT_TRUE(p.forceAlwaysRelay);
         EXPECT_EQ(p.toJson()["forceAlwaysRelay"], "true");
       }},
      {"rdpPort number fails", R"({"rdpPort":3389})", false, nullptr},
      {"note number reads empty", R"({"note":5})", true,
       [](const Peer& p) { EXPECT_TRUE(p.note.isEmpty()); }},
      {"same_server text fails", R"({"same_server":"true"})", false, nullptr},
      {"same_server null unset", R"({"same_server":null})", true,
       [](const Peer& p) {
         // sameServer has three states. Null reads as unset and is written back as null, so unset
         // stays distinct from false.
         EXPECT_FALSE(p.sameServer.has_value());
         EXPECT_TRUE(p.toJson()["same_server"].is_null());
       }},
      {"non-text tag fails", R"({"tags":["a",1]})", false, nullptr},
      {"tags not a list fails", R"({"tags":"a"})", false, nullptr},
      {"null text member reads empty", R"({"alias":null,"id":"x"})", true,
       [](const Peer& p) { EXPECT_TRUE(p.alias.isEmpty()); }},
      {"not a map fails", R"([1])", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Json::parse throws on malformed text, so each row must be well-formed JSON; the rows vary
    // the shape, not the syntax.
    auto r = Peer::fromJson(Json::parse(c.json));
    // Stops the whole test on a mismatch, because the code below reads either the error or the
    // value and must know which one is there.
    ASSERT_EQ(r.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().kind, zyk::ErrorKind::InvalidData);
      EXPECT_NE(r.error().text.find("type error"), std::string::npos);
    } else {
      // The first star unwraps the result, the second the peer pointer inside it.
      c.check(**r);
    }
  }
}

// Compares whole texts, so member names, their order and the empty defaults are all pinned. Adding
// or moving a member in a writer breaks this test on purpose.
TEST(PeerRecordTest, WritesTheThreeFormsExactly) {
  auto p = *Peer::fromJson(Json::parse(R"({"id":"1"})"));
  EXPECT_EQ(
      writeJson(p->toJson()),
      R"({"id":"1","hash":"","password":"","username":"","hostname":"","platform":"","alias":"","tags":[],)"
      R"("forceAlwaysRelay":"false","rdpPort":"","rdpUsername":"","loginName":"","device_group_name":"",)"
      R"("note":"","same_server":null})");
  // The custom form leaves the hash out unless asked for it. With true it grows from 6 to 7
  // members and the hash comes last, which can be checked because Json keeps members in insertion
  // order.
  const Json custom = p->toCustomJson(false);
  EXPECT_EQ(custom.size(), 6u);
  EXPECT_FALSE(custom.contains("hash"));
  const Json withHash = p->toCustomJson(true);
  ASSERT_EQ(withHash.size(), 7u);
  EXPECT_EQ(std::prev(withHash.end()).key(), "hash");
  // The group cache spells the login name login_name, while the full form above uses loginName.
  EXPECT_EQ(writeJson(p->toGroupCacheJson()),
            R"({"id":"1","username":"","hostname":"","platform":"","login_name":"","device_group_name":""})");
}

TEST(PeerRecordTest, RoundTripsCopiesAndTheGroupCache) {
  auto p = *Peer::fromJson(Json::parse(
      R"({"id":"7","hash":"h","password":"pw","username":"u","hostname":"host","platform":"Linux","alias":"a",)"
      R"("tags":["t1","t2"],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"r","loginName":"ln",)"
      R"("device_group_name":"g","note":"n","same_server":true})"));
  // The full form has no member for online, so a record read back from it starts offline. The
  // equality of the two JSON values could not show that loss, hence the separate check on back.
  p->online = true;
  auto back = *Peer::fromJson(p->toJson());
  EXPECT_EQ(back->toJson(), p->toJson());
  EXPECT_FALSE(back->online);

  // Unlike a trip through JSON, copy() keeps the online flag. The tags must be independent: the
  // third tag goes to the copy and the source still counts two.
  auto c = p->copy();
  EXPECT_NE(c.get(), p.get());
  EXPECT_TRUE(c->online);
  c->tags.push_back(QStringLiteral("t3"));
  EXPECT_EQ(p->tags.size(), 2);

  // The cache form carries six members, so alias, hash and tags come back empty although p has
  // them set.
  auto cached = *Peer::fromGroupCacheJson(p->toGroupCacheJson());
  EXPECT_EQ(cached->loginName, QStringLiteral("ln"));
  EXPECT_EQ(cached->deviceGroupName, QStringLiteral("g"));
  EXPECT_EQ(cached->username, QStringLiteral("u"));
  EXPECT_TRUE(cached->alias.isEmpty() && cached->hash.isEmpty() && cached->tags.isEmpty());
  // The cache reader also accepts the loginName spelling, so a text without login_name still
  // yields the name.
  auto older = *Peer::fromGroupCacheJson(Json::parse(R"({"id":"7","loginName":"old"})"));
  EXPECT_EQ(older->loginName, QStringLiteral("old"));

  // getId prefers the alias and falls back to the id just when the alias is empty. Nothing is
  // trimmed: a single space counts as an alias.
  EXPECT_EQ(p->getId(), QStringLiteral("a"));
  p->alias.clear();
  EXPECT_EQ(p->getId(), QStringLiteral("7"));
  p->alias = QStringLiteral(" ");
  EXPECT_EQ(p->getId(), QStringLiteral(" "));

  auto ph = Peer::placeholder();
  EXPECT_TRUE(ph->id.isEmpty() && ph->tags.isEmpty() && !ph->online && !ph->sameServer);

  // GoogleTest calls PrintTo when an expectation on a peer fails, so its text ends up in test logs
  // and must hide the password and hash. The hash is searched with its quotes because a bare h
  // would also match other words, such as the host name.
  std::ostringstream printed;
  PrintTo(*p, &printed);
  EXPECT_EQ(printed.str().find("pw"), std::string::npos);
  EXPECT_EQ(printed.str().find("\"h\""), std::string::npos);
  EXPECT_NE(printed.str().find("<set>"), std::string::npos);
}

// A window with its event stream running and the lists under test.
class PeersListTest : public ::testing::Test {
 protected:
  // Tests build their lists after this, when the event stream is already up. A failed assertion
  // here keeps the test body from running.
  void SetUp() override {
    bool done = false;
    w.ctx->platformFFI().init(QStringLiteral("main")).then([&](bridge::Outcome<void>) { done = true; });
    test::drain();
    ASSERT_TRUE(done);
  }
  // Draining before returning means the lists have handled the event, so tests can check results
  // on the next line.
  void push(const Json& event) {
    w.fake->pushStream("start_global_event_stream", QString::fromStdString(event.dump()));
    test::drain();
  }
  // The peers travel as JSON text inside the JSON event, hence the inner dump(). Without ids the
  // member is left out altogether, which is not the same as sending an empty text.
  void load(const char* event, const Json& peers, std::optional<const char*> ids = std::nullopt) {
    Json e{{"name", event}, {"peers", peers.dump()}};
    if (ids) e["ids"] = *ids;
    push(e);
  }
  // Both arguments are comma-separated ids, and an empty text names none.
  void online(const char* onlines, const char* offlines) {
    push(Json{{"name", "callback_query_onlines"}, {"onlines", onlines}, {"offlines", offlines}});
  }
  // One flag per record in list order, so records sharing an id each show up.
  static std::vector<bool> flags(const Peers& p) {
    std::vector<bool> out;
    for (const auto& r : p.peers()) out.push_back(r->online);
    return out;
  }

  test::TestWindow w;
};

TEST_F(PeersListTest, ReloadKeepsOnlineStatesByIdAndAnswersFlipEveryRecordOfAnId) {
  Peers recent(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
  Peers lan(*w.ctx, QStringLiteral("discovered peer"), QStringLiteral("load_lan_peers"));
  int notified = 0;
  // Only recent is listened to, so the count leaves out changes in lan.
  auto sub = recent.listen([&] { ++notified; });

  load("load_recent_peers", Json::parse(R"([{"id":"a"},{"id":"b"},{"id":"a"}])"));
  EXPECT_EQ(notified, 1);
  load("load_lan_peers", Json::parse(R"([{"id":"c"}])"));
  // One answer reaches both lists. In recent it flips two records yet notifies once, taking the
  // count from 1 to 2.
  online("a,c", "");
  EXPECT_EQ(flags(recent), (std::vector<bool>{true, false, true}));  // both "a" records
  EXPECT_EQ(recent.event(), UpdateEvent::online);
  EXPECT_EQ(flags(lan), std::vector<bool>{true});
  EXPECT_EQ(notified, 2);

  // Nothing to change: nobody is told and the event stays.
  online("a", "b");
  EXPECT_EQ(notified, 2);
  EXPECT_EQ(recent.event(), UpdateEvent::online);

  // Reload: "a" keeps its state, "c" is new here (online in another list).
  load("load_recent_peers", Json::parse(R"([{"id":"a"},{"id":"c"}])"));
  EXPECT_EQ(flags(recent), (std::vector<bool>{true, false}));
  EXPECT_EQ(recent.event(), UpdateEvent::load);
  EXPECT_TRUE(recent.index().matches(recent.peers()));

  // A later duplicate's state wins.
  online("", "a");
  load("load_recent_peers", Json::parse(R"([{"id":"a"}])"));
  EXPECT_EQ(flags(recent), std::vector<bool>{false});
  EXPECT_EQ(updateEventText(recent.event()), QStringLiteral("UpdateEvent.load"));
  EXPECT_EQ(peerTabIndexText(PeerTabIndex::recent), QStringLiteral("PeerTabIndex.recent"));
}

TEST_F(PeersListTest, OddOnlineAnswersApplyWhatTheyCan) {
  Peers fav(*w.ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"));
  load("load_fav_peers", Json::parse(R"([{"id":""},{"id":"x"},{"id":"y"}])"));
  int notified = 0;
  auto sub = fav.listen([&] { ++notified; });
  push(Json{{"name", "callback_query_onlines"}, {"offlines", "x"}});  // no onlines: nothing
  push(Json{{"name", "callback_query_onlines"}, {"onlines", 5}, {"offlines", ""}});
  EXPECT_EQ(notified, 0);
  // A missing offlines member does not stop the onlines from being applied. Of the pieces, just
  // "x" names a record; the empty piece and the unknown ids are skipped, and y is left as it was.
  push(Json{{"name", "callback_query_onlines"}, {"onlines", "x,,\xF0\x9F\x98\x80,zz"}});  // no offlines
  EXPECT_EQ(flags(fav), (std::vector<bool>{false, true, false}));  // the empty id stays offline
  EXPECT_EQ(notified, 1);
  online("", "");
  EXPECT_EQ(notified, 1);
}

TEST_F(PeersListTest, BadLoadEventsAndTheDecodingLine) {
  Peers recent(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
  // The ids text is split with empty pieces kept, so "a,,b" gives three entries, and they need not
  // match the loaded peers.
  load("load_recent_peers", Json::parse(R"([{"id":"keep"}])"), "a,,b");
  EXPECT_EQ(recent.ids(), (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")}));
  int notified = 0;
  auto sub = recent.listen([&] { ++notified; });

  // Without a "peers" text: rejected before any change.
  push(Json{{"name", "load_recent_peers"}});
  push(Json{{"name", "load_recent_peers"}, {"peers", 3}});
  EXPECT_EQ(notified, 0);
  ASSERT_EQ(recent.peers().size(), 1u);

  test_support::LogCapture capture;
  // An empty peers text is a valid way to clear the list: the ids go too, listeners are told, and
  // nothing is logged.
  push(Json{{"name", "load_recent_peers"}, {"peers", ""}});
  EXPECT_TRUE(recent.peers().empty());
  EXPECT_TRUE(recent.ids().isEmpty());
  EXPECT_EQ(capture.count_containing("peers(): "), 0u);
  EXPECT_EQ(notified, 1);

  // Each text fails at a different depth: not a list, a bad member in a later record, an element
  // that is not a map, a wrongly typed id, cut-off JSON and no JSON at all.
  const char* const bad[] = {
      "{}",
      R"([{"id":"s3cret-id","password":"hunter2"},{"id":"x","tags":["ok",7]}])",
      R"([{"id":"a"},"hunter2"])",
      R"([{"password":"hunter2", "id": 1}])",
      "[{\"id\":\"hunter2\"",
      R"(hunter2)",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    capture.clear();
    // Refills the list first, so the emptiness checked below comes from this bad text and not from
    // the previous row. One bad record drops the whole list, including good records before it.
    load("load_recent_peers", Json::parse(R"([{"id":"keep"}])"));
    push(Json{{"name", "load_recent_peers"}, {"peers", text}});
    EXPECT_TRUE(recent.peers().empty());
    ASSERT_EQ(capture.count_containing("peers(): "), 1u);
    // The log line may tell what failed but must not repeat peer data, so the planted words may
    // not appear in any captured message.
    for (const auto& m : capture.messages()) {
      EXPECT_EQ(m.find("hunter2"), std::string::npos) << m;
      EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
    }
  }
}

TEST_F(PeersListTest, OwnersListsAndASecondListOfTheSameName) {
  PeerList owned{*Peer::fromJson(Json::parse(R"({"id":"g1"})")),
                 *Peer::fromJson(Json::parse(R"({"id":"g2"})"))};
  // The callback supplies the records in place of the event's text. It captures owned by
  // reference, so later changes to owned are seen at the next load, and the list is filled at
  // construction without any event.
  Peers group(*w.ctx, QStringLiteral("group peer"), QStringLiteral("load_group_peers"),
              [&]() -> std::optional<PeerList> { return owned; });
  EXPECT_EQ(group.peers().size(), 2u);
  online("g2", "");
  // The list shares the owner's records, so a flag flipped through the list is visible in owned.
  EXPECT_TRUE(owned[1]->online);
  // A fresh record of the owner gets its flag back by id.
  owned[1] = *Peer::fromJson(Json::parse(R"({"id":"g2"})"));
  owned.push_back(*Peer::fromJson(Json::parse(R"({"id":"g3"})")));
  // No peers member is needed here, because the callback provides the records. g2 regains its flag
  // and the new g3 starts offline.
  push(Json{{"name", "load_group_peers"}});
  EXPECT_EQ(flags(group), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(owned[1]->online);

  // Both lists use the same name and event. While the first exists, it alone receives the load, so
  // the second stays empty.
  Peers first(*w.ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"));
  Peers second(*w.ctx, QStringLiteral("fav peer"), QStringLiteral("load_fav_peers"));
  load("load_fav_peers", Json::parse(R"([{"id":"f"}])"));
  online("f", "");
  EXPECT_EQ(first.peers().size(), 1u);
  EXPECT_TRUE(second.peers().empty());
}

}  // namespace
}  // namespace ui
