/*
 * Runs the address book model against a fake account server, a hand-driven clock and recorded
 * toasts, and checks three outcomes: what the model holds, which requests went out, and what text
 * landed in abCache. A test first shapes the server's data or overrides a path's reply, signs in,
 * and pulls; only then does it edit or sync through the model or through a single book. Without an
 * override the server applies the writes it receives, so its data shows what really arrived. The
 * request and toast lists keep growing, so a test clears them or notes their size before it
 * counts. Timer work happens only when the clock is advanced, and the fixtures are then left to
 * settle before anything is compared.
 */
#include "ui/models/ab_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <test_support/log_capture.hpp>

#include <functional>

#include "ui/models/account_fixture.hpp"
#include "ui/models/formatting.hpp"
#include "ui/models/group_model.hpp"

namespace ui {
namespace {

using test::operator""_q;
using testing::FakeAccountServer;

// The request paths in the tests spell this guid out as plain text, as in
// "/api/ab/peer/update/personal-guid", so a new value here has to be carried into them too.
const QString kPersonalGuid = QStringLiteral("personal-guid");

// Derives the other fields from the ID, so "1" gives hash "h-1", username "u-1" and hostname
// "host-1"; expectations further down rely on exactly these forms. There is no password or note
// key, so a test that needs one adds it and can then look for it in what is sent or stored.
Json abPeer(const std::string& id, const std::string& alias = "") {
  return Json{{"id", id},
              {"hash", "h-" + id},
              {"username", "u-" + id},
              {"hostname", "host-" + id},
              {"platform", "Linux"},
              {"alias", alias},
              {"tags", Json::array()}};
}

struct AbModelTest : ::testing::Test, test::AccountFixture {
  // Both parts are forced because a plain pullAb() sends nothing once the list is there. The
  // quiet() afterwards matters as well: work can go on beside the awaited pull, such as the
  // personal book being read while a shared one is current.
  void pullAll() {
    settle(ab().pullAb(ForcePullAb::listAndCurrent));
    quiet();
  }
  // This is the server's copy of the book, not the model's. A write here shows in the model only
  // after another pull, and a read here tells what the server accepted.
  FakeAccountServer::BookData& personal() { return data().books[kPersonalGuid]; }
  // Announces the book only; its peers are set apart from it, in data().books under the same guid.
  // Rule 1 is treated as read-only by the recent sync, and rule 2 is described as Read/Write.
  void shareBook(const std::string& name, const std::string& guid, int rule) {
    data().sharedProfiles.push_back(Json{{"guid", guid}, {"name", name}, {"owner", "bob"}, {"rule", rule}});
  }
  QStringList names() const { return ffi->abModel.addressBookNames(); }
  std::shared_ptr<BaseAb> book(const QString& name) { return ab().book(name); }
  std::shared_ptr<BaseAb> book(const char* name) { return ab().book(QString::fromUtf8(name)); }
  // Reads the list behind the tab, whereas peerIds reads a book's own list. The two are filled
  // separately, so tests of what the user sees have to ask this one.
  static QStringList tabIds(const Peers& list) {
    QStringList out;
    for (const auto& p : list.peers()) out.push_back(p->id);
    return out;
  }
  QStringList peerIds(const BaseAb& b) const {
    QStringList out;
    for (const auto& p : b.peers.get()) out.push_back(p->id);
    return out;
  }
  QStringList toasts() const { return w.toasts->toasts; }
  std::vector<bool> toastErrors() const {
    std::vector<bool> out;
    for (const auto& n : w.toasts->notices) out.push_back(n.options.error);
    return out;
  }
};

// --- books and pulls ---

TEST_F(AbModelTest, LegacyServerThenPersonalBooks) {
  signIn();
  // Without a personal guid the server counts as a legacy one, and the model then offers a single
  // legacy book. The settings request belongs to the newer kind of server, which is why none may
  // be sent here.
  data().personalGuid.reset();
  pullAll();
  EXPECT_EQ(names(), QStringList{kLegacyAddressBookName});
  EXPECT_EQ(ab().currentName.get(), kLegacyAddressBookName);
  EXPECT_TRUE(ab().legacyMode.get());
  EXPECT_EQ(server.requestsTo("/api/ab/settings").size(), 0u);

  // The same signed-in model now meets a server with personal books. The legacy book has to leave
  // the list and the current name has to move along with it, since the old name no longer stands
  // for a book.
  data().personalGuid = kPersonalGuid;
  personal().peers = {abPeer("1")};
  pullAll();
  EXPECT_EQ(names(), QStringList{kPersonalAddressBookName});
  EXPECT_EQ(ab().currentName.get(), kPersonalAddressBookName);
  EXPECT_FALSE(ab().legacyMode.get());
  EXPECT_EQ(peerIds(ab().current()), QStringList{"1"_q});
  EXPECT_TRUE(ab().current().initialized);
  // The tab's list shows the book.
  EXPECT_EQ(tabIds(ab().peersModel()), QStringList{"1"_q});

  // A reply without "guid" is legacy mode as well.
  server.setOverride("/api/ab/personal", FakeAccountServer::Override::reply(200, "{}"));
  pullAll();
  EXPECT_EQ(names(), QStringList{kLegacyAddressBookName});
}

// Paging follows the reply's total: 250 profiles at 100 a page take three requests, the last with
// current=3. The list then has 251 names, because the personal book is put in front of the shared
// ones.
TEST_F(AbModelTest, SharedProfilesPagingReplacementAndRemoval) {
  signIn();
  for (int i = 0; i < 250; ++i) shareBook("s" + std::to_string(i), "g" + std::to_string(i), 1);
  pullAll();
  const auto pages = server.requestsTo("/api/ab/shared/profiles");
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[2].target, "/api/ab/shared/profiles?current=3&pageSize=100");
  EXPECT_EQ(names().size(), 251u);
  EXPECT_EQ(names()[0], kPersonalAddressBookName);

  // No total: page 1 only. A later profile of the same name replaces the
  // earlier in place; a vanished book goes.
  server.clearRequests();
  // The server still has its 250 profiles, yet after this reply only the personal book is left: a
  // page without a total contributes no books, and the books of the earlier pull are dropped.
  server.setTotalOverride("/api/ab/shared/profiles", -1);
  pullAll();
  EXPECT_EQ(server.requestsTo("/api/ab/shared/profiles").size(), 1u);
  EXPECT_EQ(names(), QStringList{kPersonalAddressBookName});

  server.setTotalOverride("/api/ab/shared/profiles", 3);
  // Names are the key of the list. The second "A" overwrites the first with guid a2 and rule 3 but
  // keeps its place, so the order is A, B and not B, A.
  data().sharedProfiles = {Json{{"guid", "a1"}, {"name", "A"}, {"rule", 1}},
                           Json{{"guid", "b"}, {"name", "B"}, {"rule", 1}},
                           Json{{"guid", "a2"}, {"name", "A"}, {"rule", 3}}};
  pullAll();
  EXPECT_EQ(names(), (QStringList{kPersonalAddressBookName, "A"_q, "B"_q}));
  // book() hands out the base type, and the profile exists only on Ab, so the cast also proves
  // that "A" is a shared or personal book and not a legacy one.
  auto* a = dynamic_cast<Ab*>(book("A").get());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->profile.guid, QStringLiteral("a2"));
  EXPECT_EQ(a->profile.rule, 3);
}

// A "total" that never ends stops at the page limit with the list's error;
// the limit is lowered here to keep the request count small.
TEST_F(AbModelTest, PagedFetchPastThePageLimitFails) {
  // Pins the default before it is lowered, so that the production limit cannot change unnoticed
  // while the test runs with 3.
  EXPECT_EQ(ab().maxPages, kMaxAbPages);
  EXPECT_EQ(kMaxAbPages, 10'000);
  signIn();
  ab().maxPages = 3;
  for (int i = 0; i < 250; ++i) personal().peers.push_back(abPeer(std::to_string(i)));

  // Exactly at the limit: three full pages end the fetch.
  server.setTotalOverride("/api/ab/peers", 300);
  pullAll();
  EXPECT_EQ(server.requestsTo("/api/ab/peers").size(), 3u);
  EXPECT_EQ(ab().current().pullError.get(), QString());
  EXPECT_EQ(ab().current().peers.get().size(), 250u);

  // One page more is refused before it is asked for.
  server.clearRequests();
  // 301 entries would need a fourth page. The three permitted requests still go out, and the error
  // appears in their wake instead of a fourth request.
  server.setTotalOverride("/api/ab/peers", 301);
  pullAll();
  EXPECT_EQ(server.requestsTo("/api/ab/peers").size(), 3u);
  EXPECT_EQ(ab().current().pullError.get(), QStringLiteral("pull_ab_failed_tip: too many pages"));

  // The shared book list fails the same way, through the list's error.
  server.clearRequests();
  // Takes the peers request out of the way: without a total it asks for one page and cannot reach
  // the limit, so an error seen now must come from the shared list. That list has five real
  // entries under a total of a billion.
  server.setTotalOverride("/api/ab/peers", -1);
  for (int i = 0; i < 5; ++i) shareBook("s" + std::to_string(i), "g" + std::to_string(i), 1);
  server.setTotalOverride("/api/ab/shared/profiles", 1'000'000'000);
  pullAll();
  EXPECT_EQ(server.requestsTo("/api/ab/shared/profiles").size(), 3u);
  EXPECT_EQ(ab().listPullError.get(), QStringLiteral("pull_ab_failed_tip: too many pages"));
}

// Covers the optional parts of a list pull. A server that answers 404 for shared profiles or for
// settings simply lacks them, so the pull goes on with what it has and listPullError stays empty.
TEST_F(AbModelTest, SettingsProfilesAndCurrentName) {
  signIn();
  data().maxPeerOneAb = 3;
  shareBook("S", "sg", 2);
  server.setOverride("/api/ab/shared/profiles", FakeAccountServer::Override::reply(404, "{}"));
  pullAll();
  EXPECT_EQ(ab().listPullError.get(), QString());
  EXPECT_EQ(ab().maxPeerOneAb, 3);
  EXPECT_EQ(names(), QStringList{kPersonalAddressBookName});
  server.clearOverride("/api/ab/shared/profiles");

  // Settings asked only while the limit is 0; a 404 there is no error.
  pullAll();
  // One settings request over two pulls: the first brought the limit 3, and a limit other than 0
  // is not asked for again. Setting it back to 0 below is what makes the third pull ask and meet
  // the 404.
  EXPECT_EQ(server.requestsTo("/api/ab/settings").size(), 1u);
  EXPECT_EQ(names(), (QStringList{kPersonalAddressBookName, "S"_q}));
  ab().maxPeerOneAb = 0;
  server.setOverride("/api/ab/settings", FakeAccountServer::Override::reply(404, "{}"));
  pullAll();
  EXPECT_EQ(ab().listPullError.get(), QString());

  // The remembered book comes back at the next list pull; a stale one does not.
  struct NameCase {
    const char* remembered;
    QString current;
  };
  // "S" is in the pulled list and becomes current; "gone" is not, so the personal book takes over.
  // The reset is needed because the remembered name is taken up when the list is built anew, not
  // while a current book is already chosen.
  for (const auto& c : {NameCase{"S", QStringLiteral("S")}, NameCase{"gone", kPersonalAddressBookName}}) {
    SCOPED_TRACE(c.remembered);
    settle(ab().reset());
    uiOptions["current-ab-name"] = c.remembered;
    pullAll();
    EXPECT_EQ(ab().currentName.get(), c.current);
    EXPECT_TRUE(ab().current().initialized);
    // The personal book is pulled beside a shared current one.
    EXPECT_TRUE(book(kPersonalAddressBookName)->initialized);
  }

  // Nothing at all: the placeholder.
  settle(ab().reset());
  EXPECT_EQ(ab().currentName.get(), QString());
  // current() gives a placeholder book when there is none, so callers can use its result without a
  // check for null. "dummpy" is the literal name and also the error text of its addPeers, so the
  // spelling must stay the same in both.
  EXPECT_EQ(ab().current().name(), QStringLiteral("dummpy"));
  // A rule without a description of its own is shown as its number.
  EXPECT_EQ(shareRuleDesc(*w.ctx, 4), QStringLiteral("4"));
  EXPECT_EQ(shareRuleDesc(*w.ctx, 2), QStringLiteral("Read/Write"));
}

// Shows the three guards in turn: a loaded list makes a plain pull do nothing, a forced pull of
// the current book leaves the list requests out, and a book that is already loading refuses a
// second pull.
TEST_F(AbModelTest, PullGuards) {
  signIn();
  personal().peers = {abPeer("1")};
  shareBook("S", "sg", 1);
  pullAll();
  server.clearRequests();
  settle(ab().pullAb());
  EXPECT_TRUE(server.requests().empty());
  // Only the current book, when the list is there.
  settle(ab().pullAb(ForcePullAb::current));
  for (const auto& r : server.requests()) {
    EXPECT_TRUE(r.target.startsWith("/api/ab/peers") || r.target.startsWith("/api/ab/tags/"))
        << r.target.toStdString();
  }
  // One page of peers and one request for tags; the list requests are absent.
  EXPECT_EQ(server.requests().size(), 2u);
  // A second pull of a book while one runs returns at once.
  server.clearRequests();
  // The held reply keeps the first pull open. It is started as a future and the test waits until
  // the server really holds the request, since the second call would otherwise not meet a running
  // pull and the guard would go untested.
  server.setOverride("/api/ab/peers", FakeAccountServer::Override::held());
  auto first = toFuture(*w.ctx, book(kPersonalAddressBookName)->pullAb(false));
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  run(book(kPersonalAddressBookName)->pullAb(false));
  // The second call has returned, but the loading flag must still be up: it belongs to the first
  // pull, which alone may lower it.
  EXPECT_TRUE(book(kPersonalAddressBookName)->abLoading.get());
  server.releaseHeld();
  settle(std::move(first));
  EXPECT_FALSE(book(kPersonalAddressBookName)->abLoading.get());
  EXPECT_EQ(server.requestsTo("/api/ab/peers").size(), 1u);
  // Idle until a reset.
  settle(ab().reset());
  server.clearRequests();
  settle(ab().pullAb());
  EXPECT_FALSE(server.requests().empty());
}

// Checks how requests are written when the guid is full of characters that mean something in a URL
// and the API address has a path of its own. The prefix is given to both the server and the
// address, as they have to agree.
TEST_F(AbModelTest, RequestForms) {
  signIn();
  data().personalGuid = QStringLiteral("a/b?c&d=e#f ..");
  data().books[*data().personalGuid].peers = {abPeer("1")};
  server.setPathPrefix("/acct");
  apiServer += "/acct";
  pullAll();
  EXPECT_EQ(peerIds(ab().current()), QStringList{"1"_q});
  for (const auto& r : server.requests()) {
    SCOPED_TRACE(r.target.toStdString());
    EXPECT_TRUE(r.target.startsWith("/acct/api/"));
    if (r.method == "POST") {
      // A POST without a body still has to state its length as 0.
      EXPECT_EQ(r.headers.at("content-length"), "0");
    }
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
  const auto peers = server.requestsTo("/api/ab/peers");
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_TRUE(peers[0].target.startsWith("/acct/api/ab/peers?current=1&pageSize=100&ab="))
      << peers[0].target.toStdString();
  // An unescaped '#' would start the fragment and cut the guid off there. The single peer read
  // back above shows that the guid arrived whole.
  EXPECT_FALSE(peers[0].target.contains('#'));
  // The tags request names the book in one segment.
  bool tagsSeen = false;
  // The flag keeps the loop from passing with no tags request in it. The five slashes are those of
  // "/acct/api/ab/tags/" and no more, so the slash and the question mark within the guid must have
  // been escaped.
  for (const auto& r : server.requests()) {
    if (!r.target.startsWith("/acct/api/ab/tags/")) continue;
    tagsSeen = true;
    EXPECT_EQ(r.target.count('/'), 5) << r.target.toStdString();
    EXPECT_FALSE(r.target.contains('?'));
  }
  EXPECT_TRUE(tagsSeen);
  EXPECT_TRUE(ab().current().initialized);

  // A plain-http address nobody chose sends nothing.
  test::AccountFixture refused;
  refused.signIn();
  refused.apiServer = "http://example.invalid";
  refused.settle(refused.ab().pullAb(ForcePullAb::listAndCurrent));
  EXPECT_TRUE(refused.server.requests().empty());
  EXPECT_EQ(refused.ab().listPullError.get(),
            QStringLiteral("pull_ab_failed_tip: Refused insecure API server address"));
}

// Whichever request is answered as unauthorized, the outcome is the same: signed out, no books and
// an empty cache. Each round signs in and pulls first, and the assertion on names() makes sure
// there was something to lose.
TEST_F(AbModelTest, UnauthorizedSignsOut) {
  for (const char* path : {"/api/ab/personal", "/api/ab/settings", "/api/ab/shared/profiles"}) {
    SCOPED_TRACE(path);
    signIn();
    personal().peers = {abPeer("1")};
    pullAll();
    ASSERT_FALSE(names().isEmpty());
    // Settings are requested only while the limit is 0. Without this the settings round would
    // never send the request that is to be refused.
    ab().maxPeerOneAb = 0;
    server.setUnauthorizedFrom(path, 1);
    pullAll();
    EXPECT_FALSE(user().isLogin());
    EXPECT_TRUE(names().isEmpty());
    EXPECT_EQ(abCache, "");
    // Moves the threshold out of reach, so the next round can sign in and pull normally.
    server.setUnauthorizedFrom(path, 1 << 30);
  }
  // A book pull with an error text.
  signIn();
  pullAll();
  server.setUnauthorizedFrom("/api/ab/peers", 1);
  settle(ab().pullAb(ForcePullAb::current));
  quiet();
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(names().isEmpty());
}

// Books are found by name, and a later profile replaces an earlier one of that name. A share
// called like the personal or the legacy book, or one that carries the personal guid, would
// therefore stand in its place and receive its password hashes; such profiles are skipped while
// the ordinary "S" is kept.
TEST_F(AbModelTest, SharedBookCannotTakeThePersonalPlace) {
  signIn();
  personal().peers = {abPeer("1")};
  shareBook("My address book", "evil", 3);
  shareBook("Legacy address book", "evil2", 3);
  shareBook("Same guid", "personal-guid", 3);
  shareBook("S", "sg", 3);
  data().books["sg"_q].peers = {abPeer("1")};
  test_support::LogCapture log;
  pullAll();
  EXPECT_EQ(names(), (QStringList{kPersonalAddressBookName, "S"_q}));
  auto* mine = dynamic_cast<Ab*>(book(kPersonalAddressBookName).get());
  ASSERT_NE(mine, nullptr);
  EXPECT_TRUE(mine->personal);
  EXPECT_EQ(mine->profile.guid, kPersonalGuid);
  // The text is the start of both "evil" and "evil2", hence two matches for the two reserved
  // names.
  EXPECT_EQ(log.count_containing("_getSharedAbProfiles skip reserved: evil"), 2u);

  // Hashes reach only the personal book, by the hash event and by the sync.
  settle(ab().changePersonalHashPassword(QStringLiteral("1"), QStringLiteral("new-hash")));
  settle(ab().setCurrentName(QStringLiteral("S")));
  quiet();
  local["sync-ab-with-recent-sessions"] = "Y";
  Json rec = abPeer("1");
  rec["hash"] = "recent-hash";
  rec["hostname"] = "moved";
  recent = {rec};
  // Zero makes the very next tick a syncing one, so a single advance of 500 ms is enough.
  ab().timerCounter = 0;
  w.clock->advance(500);
  quiet();
  for (const auto& r : server.requests()) {
    if (r.method != "PUT") continue;
    SCOPED_TRACE(r.target.toStdString());
    if (!r.target.endsWith("/personal-guid")) {
      EXPECT_FALSE(r.body.contains("hash"));
    }
  }
  // The new hostname proves that the sync did run on the shared book, without which the missing
  // hash would mean nothing. The personal book keeps "new-hash" because the sync works on the
  // current book and so "recent-hash" is not offered to it.
  EXPECT_EQ(data().books["sg"_q].peers[0]["hostname"], "moved");
  EXPECT_EQ(personal().peers[0]["hash"], "new-hash");
}

// --- changes of a book ---

TEST_F(AbModelTest, ChangesSendOneRequestEachAndStopAtTheFirstFailure) {
  signIn();
  personal().peers = {abPeer("1"), abPeer("2")};
  personal().tags = {Json{{"name", "a"}, {"color", 1}}};
  pullAll();
  auto mine = std::dynamic_pointer_cast<Ab>(book(kPersonalAddressBookName));
  ASSERT_TRUE(mine);
  // One row for each kind of change, with the exact bodies expected. The number of bodies is also
  // the number of requests, so rows with two of them show both the one-by-one sending and the stop
  // after a failure.
  struct ChangeCase {
    const char* name;
    std::function<Task<bool>()> call;
    QByteArray method;
    QByteArray path;
    std::vector<std::string> bodies;
  };
  const QByteArray guid = "personal-guid";
  // Tag "b" is added without a colour, so one is derived from its name. The list {1u} holds the
  // colour already stored in the book, which the derivation takes into account; the 5 given for
  // "a" in the same call is not part of it.
  const uint32_t derived = str2color2(QStringLiteral("b"), {1u}).rgba();
  // The calls go to the book itself and not through ab(), which would read the book again after
  // each change. With the replies overridden too, the book keeps peers "1" and "2" and tag "a" for
  // the rows that follow.
  const ChangeCase cases[] = {
      {"changeTagForPeers",
       [&] {
         return mine->changeTagForPeers({"1"_q, "2"_q}, {"a"_q});
       },
       "PUT",
       "/api/ab/peer/update/",
       {R"({"id":"1","tags":["a"]})", R"({"id":"2","tags":["a"]})"}},
      {"changeAlias",
       [&] { return mine->changeAlias("1"_q, "x"_q); },
       "PUT",
       "/api/ab/peer/update/",
       {R"({"id":"1","alias":"x"})"}},
      {"changeNote",
       [&] { return mine->changeNote("1"_q, "n"_q); },
       "PUT",
       "/api/ab/peer/update/",
       {R"({"id":"1","note":"n"})"}},
      {"changePersonalHashPassword",
       [&] { return mine->changePersonalHashPassword("1"_q, "hh"_q); },
       "PUT",
       "/api/ab/peer/update/",
       {R"({"id":"1","hash":"hh"})"}},
      {"deletePeers",
       [&] {
         return mine->deletePeers({"1"_q, "2"_q});
       },
       "DELETE",
       "/api/ab/peer/",
       {R"(["1","2"])"}},
      {"addTags",
       [&] {
         return mine->addTags({"a"_q, "b"_q}, TagColorMap{{{"a"_q, 5u}}});
       },
       "POST",
       "/api/ab/tag/add/",
       {R"({"name":"a","color":5})", R"({"name":"b","color":)" + std::to_string(derived) + "}"}},
      {"renameTag",
       [&] { return mine->renameTag("a"_q, "z"_q); },
       "PUT",
       "/api/ab/tag/rename/",
       {R"({"old":"a","new":"z"})"}},
      {"setTagColor",
       [&] { return mine->setTagColor("a"_q, 0xFF00FF00u); },
       "PUT",
       "/api/ab/tag/update/",
       {R"({"name":"a","color":4278255360})"}},
      {"deleteTag", [&] { return mine->deleteTag("a"_q); }, "DELETE", "/api/ab/tag/", {R"(["a"])"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray path = c.path + guid;
    // Success: 200 with an empty body.
    server.clearRequests();
    server.setOverride(path, FakeAccountServer::Override::reply(200, ""));
    EXPECT_TRUE(run(c.call()));
    auto sent = server.requestsTo(path);
    ASSERT_EQ(sent.size(), c.bodies.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].method, c.method);
      EXPECT_EQ(sent[i].body.toStdString(), c.bodies[i]);
      EXPECT_EQ(sent[i].headers.at("content-type"), "application/json");
    }
    // A failure text: a red toast, and the rest not sent.
    server.clearRequests();
    w.toasts->notices.clear();
    server.setOverride(path, FakeAccountServer::Override::reply(500, "oops"));
    EXPECT_FALSE(run(c.call()));
    // Holds for the two-body rows as well: the second peer or tag is not sent once the first has
    // failed.
    EXPECT_EQ(server.requestsTo(path).size(), 1u);
    ASSERT_EQ(w.toasts->notices.size(), 1u);
    EXPECT_EQ(w.toasts->notices[0].text, QStringLiteral("HTTP 500, oops"));
    EXPECT_TRUE(w.toasts->notices[0].options.error);
    // A drop: the prefix in the log, no toast.
    w.toasts->notices.clear();
    test_support::LogCapture log;
    // A lost connection gives no answer to show, so it is logged and returns false without a
    // toast; a reply with a failure text is shown in red.
    server.setOverride(path, FakeAccountServer::Override::dropped());
    EXPECT_FALSE(run(c.call()));
    EXPECT_TRUE(w.toasts->notices.empty());
    // changePersonalHashPassword logs under the name changeSharedPassword, so the expected prefix
    // has to be mapped for that row.
    const std::string prefix =
        std::string(c.name == std::string("changePersonalHashPassword") ? "changeSharedPassword" : c.name) +
        " err: ";
    EXPECT_EQ(log.count_containing(prefix), 1u) << prefix;
    server.clearOverride(path);
  }

  // A 200 with a body is a failure with that body as its text.
  server.setOverride("/api/ab/peer/update/" + guid, FakeAccountServer::Override::reply(200, "{}"));
  w.toasts->notices.clear();
  EXPECT_FALSE(run(mine->changeAlias("1"_q, "y"_q)));
  EXPECT_EQ(w.toasts->notices.back().text, QStringLiteral("{}"));
  server.clearOverride("/api/ab/peer/update/" + guid);

  // Rules without requests.
  server.clearRequests();
  w.toasts->notices.clear();
  EXPECT_FALSE(run(mine->renameTag("x"_q, "a"_q)));
  EXPECT_EQ(w.toasts->notices.back().text, QStringLiteral("Tag a already exists"));
  // A personal book takes no shared password, so this is refused with false. A hash for an ID the
  // book does not hold is true instead: there is nothing to change, and that counts as done.
  EXPECT_FALSE(run(mine->changeSharedPassword("1"_q, "pw"_q)));
  EXPECT_TRUE(run(mine->changePersonalHashPassword("absent"_q, "hh"_q)));
  EXPECT_TRUE(server.requests().empty());
}

// The limit is compared with the number of peers last pulled, not with a running count. It also
// covers which secret each kind of book accepts: the personal one gets the hash, the shared one
// the password.
TEST_F(AbModelTest, AddPeersLimitAndStripping) {
  signIn();
  data().maxPeerOneAb = 3;
  personal().peers = {abPeer("1"), abPeer("2")};
  shareBook("S", "sg", 2);
  data().books["sg"_q].peers = {abPeer("9")};
  pullAll();
  auto mine = book(kPersonalAddressBookName);
  // Five records go in, but "1" is already in the book and is passed over, which leaves four
  // requests. With two peers pulled and a limit of 3, each of the four finds 2 < 3 and goes out.
  std::vector<Json> four;
  for (const char* id : {"1", "3", "4", "5", "6"}) {
    Json p = abPeer(id);
    p["password"] = "pw";
    four.push_back(p);
  }
  // The pulled count does not grow within the call: all four new ones go.
  EXPECT_EQ(run(mine->addPeers(four)), std::nullopt);
  const auto sent = server.requestsTo("/api/ab/peer/add/personal-guid");
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& r : sent) {
    EXPECT_FALSE(r.body.contains("password"));
    EXPECT_TRUE(r.body.contains("\"hash\""));
  }
  // Three pulled: the first new one is refused.
  run(mine->pullAb(true));
  EXPECT_EQ(run(mine->addPeers({abPeer("7")})), std::optional<QString>(QStringLiteral("exceed_max_devices")));
  // A known ID is dropped before the limit is looked at, so a full book still reports success for
  // it.
  EXPECT_EQ(run(mine->addPeers({abPeer("1")})), std::nullopt);  // already there: nothing sent

  // A shared book keeps the password and drops the hash.
  Json p = abPeer("8");
  p["password"] = "pw";
  EXPECT_EQ(run(book("S")->addPeers({p})), std::nullopt);
  const auto shared = server.requestsTo("/api/ab/peer/add/sg");
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_TRUE(shared[0].body.contains("\"password\":\"pw\""));
  EXPECT_FALSE(shared[0].body.contains("hash"));
  // A failure text comes back without a toast.
  server.setOverride("/api/ab/peer/add/sg", FakeAccountServer::Override::reply(200, R"({"error":"no"})"));
  w.toasts->notices.clear();
  EXPECT_EQ(run(book("S")->addPeers({abPeer("10")})), std::optional<QString>(QStringLiteral("no")));
  EXPECT_TRUE(w.toasts->notices.empty());

  // The placeholder sends nothing.
  server.clearRequests();
  EXPECT_EQ(run(ab().dummyAb->addPeers({abPeer("1")})), std::optional<QString>(QStringLiteral("dummpy")));
  EXPECT_FALSE(run(ab().dummyAb->setTagColor("a"_q, 1)));
  EXPECT_FALSE(run(ab().dummyAb->deleteTag("a"_q)));
  EXPECT_FALSE(run(ab().dummyAb->pullAbImpl(false)));
  EXPECT_TRUE(server.requests().empty());
}

// Checks what one recent record may change in one stored peer. Only fields that differ and are not
// empty go into the body, next to the ID.
TEST_F(AbModelTest, TrySyncOnePeer) {
  signIn();
  Json same = abPeer("2");
  same["same_server"] = true;
  personal().peers = {abPeer("1"), same, abPeer("3")};
  shareBook("S", "sg", 2);
  data().books["sg"_q].peers = {abPeer("1")};
  pullAll();
  auto mine = std::dynamic_pointer_cast<Ab>(book(kPersonalAddressBookName));
  auto shared = std::dynamic_pointer_cast<Ab>(book("S"));
  // pullAll read the personal book, which is current, but not the shared one. Its peers have to be
  // fetched here or the last row would have none to work on.
  run(shared->pullAb(false));
  ASSERT_EQ(mine->peers.get().size(), 3u);
  ASSERT_EQ(shared->peers.get().size(), 1u);
  // The username matches the one abPeer makes, so it does not count as a difference. The platform
  // stays empty, and the bodies below show that an empty value is not sent as a change.
  const auto record = [](const char* id, const char* host, const char* hash) {
    auto p = std::make_shared<Peer>();
    p->id = QString::fromLatin1(id);
    p->hostname = QString::fromLatin1(host);
    p->hash = QString::fromLatin1(hash);
    p->username = QStringLiteral("u-") + p->id;
    return p;
  };
  // The return value tells whether a request went out and hashChanged tells about the hash
  // separately, because the caller uses the latter to decide about storing the cache.
  struct SyncCase {
    std::shared_ptr<Ab> book;
    PeerPtr peer;
    PeerPtr record;
    std::string body;  // "" : nothing sent
    bool hashChanged;
  };
  const SyncCase cases[] = {
      // An empty host name never clears; an equal record sends nothing.
      {mine, mine->peers.get()[0], record("1", "", "h-1"), "", false},
      {mine, mine->peers.get()[0], record("1", "moved", ""), R"({"hostname":"moved","id":"1"})", false},
      // Same server: only the hash.
      {mine, mine->peers.get()[1], record("2", "elsewhere", "nh"), R"({"hash":"nh","id":"2"})", true},
      // A shared book never gets a hash.
      {shared, shared->peers.get()[0], record("1", "host-1", "nh"), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.clearRequests();
    bool hashChanged = false;
    const bool sent = run(c.book->trySyncOnePeer(c.peer, c.record, hashChanged));
    EXPECT_EQ(sent, !c.body.empty());
    EXPECT_EQ(hashChanged, c.hashChanged);
    if (c.body.empty()) {
      EXPECT_TRUE(server.requests().empty());
    } else {
      ASSERT_EQ(server.requests().size(), 1u);
      EXPECT_EQ(server.requests()[0].body.toStdString(), c.body);
    }
  }
  // The record for this peer said "elsewhere", but a peer marked same_server takes nothing but the
  // hash, so the stored name stays.
  EXPECT_EQ(mine->peers.get()[1]->hostname, QStringLiteral("host-2"));

  // A hash change writes the cache even when its request failed; a host
  // name alone does not.
  server.setOverride("/api/ab/peer/update/personal-guid", FakeAccountServer::Override::reply(500, ""));
  // Starts from an empty cache so that a write can be told from none. The first sync differs only
  // in the hostname, the second also in the hash, while the server refuses the update in both.
  abCache.clear();
  run(mine->syncFromRecent({record("3", "again", "")}));
  EXPECT_EQ(abCache, "");
  run(mine->syncFromRecent({record("3", "again", "nh3")}));
  EXPECT_NE(abCache, "");
  EXPECT_EQ(mine->peers.get()[2]->hash, QStringLiteral("nh3"));  // kept though the PUT failed
}

// --- the legacy book ---

// The legacy sync: each record against the first stored peer of its ID;
// non-empty values replace, an alias only fills an empty one, an unknown ID
// is appended (a later record of it merges into that one).
TEST(MergeLegacyRecentTest, MergesAppendsAndReportsChanges) {
  // Host and hash are set after parsing because abPeer would fill them from the ID; the cases need
  // to choose them, empty ones included.
  auto peer = [](const char* id, const char* host, const char* alias, const char* hash) {
    PeerPtr p = std::move(Peer::fromJson(abPeer(id, alias))).value();
    p->hostname = QString::fromLatin1(host);
    p->hash = QString::fromLatin1(hash);
    return p;
  };
  struct Case {
    const char* what;
    PeerPtr record;
    bool changed;
    QString host, alias, hash;
  };
  const Case cases[] = {
      {"same values", peer("1", "h", "a", "x"), false, "h"_q, "a"_q, "x"_q},
      {"empty values never clear", peer("1", "", "", ""), false, "h"_q, "a"_q, "x"_q},
      {"new host and hash", peer("1", "h2", "", "y"), true, "h2"_q, "a"_q, "y"_q},
      {"an alias is kept", peer("1", "h", "b", "x"), false, "h"_q, "a"_q, "x"_q},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new list for each case, as the merge edits the list it is given. The result tells whether
    // anything changed, and that is what decides if a legacy sync has something to push.
    PeerList list{peer("1", "h", "a", "x")};
    EXPECT_EQ(mergeLegacyRecent(list, {c.record}), c.changed);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->hostname, c.host);
    EXPECT_EQ(list[0]->alias, c.alias);
    EXPECT_EQ(list[0]->hash, c.hash);
  }
  // An empty alias takes the record's; an unknown ID is appended once.
  PeerList list{peer("1", "h", "", "x")};
  EXPECT_TRUE(mergeLegacyRecent(list, {peer("1", "h", "b", "x")}));
  EXPECT_EQ(list[0]->alias, "b"_q);
  // The first record is appended and the second finds it there and overwrites the host, so the
  // list grows by one and ends with "second".
  EXPECT_TRUE(mergeLegacyRecent(list, {peer("2", "first", "", ""), peer("2", "second", "", "")}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->hostname, "second"_q);
}


// Taking the guid away in the constructor lets the first pull already find a legacy server. The
// whole book is then one JSON document, read and written in one piece, instead of separate
// requests for peers and tags.
struct LegacyAbTest : AbModelTest {
  LegacyAbTest() { data().personalGuid.reset(); }
  // Gives null when the list has no legacy book, for instance before the first pull, so tests
  // assert it where that is in question.
  std::shared_ptr<LegacyAb> legacy() {
    return std::dynamic_pointer_cast<LegacyAb>(book(kLegacyAddressBookName));
  }
  void setDocument(const Json& doc) { data().legacyData = QByteArray::fromStdString(doc.dump()); }
  // A server without a document is read as JSON null, since parsing an empty text would throw.
  Json document() { return Json::parse(data().legacyData.value_or("null").toStdString()); }
};

// Follows one document through both directions: pulled in compressed form, edited, and pushed
// back. The note of the stored peer is not among the pushed keys.
TEST_F(LegacyAbTest, DocumentReadAndPushed) {
  signIn();
  Json p1 = abPeer("1", "one");
  p1["note"] = "kept out";
  setDocument(Json{{"tags", {"red", "b"}}, {"peers", {p1}}});
  // The reply comes compressed, so the client has to offer gzip and unpack the body before it can
  // parse it.
  server.setGzipLegacy(true);
  pullAll();
  ASSERT_TRUE(legacy());
  EXPECT_TRUE(legacy()->initialized);
  EXPECT_TRUE(server.requestsTo("/api/ab")[0].headers.at("accept-encoding").contains("gzip"));
  EXPECT_EQ(peerIds(*legacy()), QStringList{"1"_q});
  // No stored colours: palette colours, distinct; "red" is the palette's red.
  const uint32_t red = str2color2("red"_q).rgba();
  const TagColorMap colors = legacy()->tagColors.get();
  ASSERT_EQ(colors.size(), 2u);
  EXPECT_EQ(*colors.get("red"_q), red);
  EXPECT_NE(*colors.get("red"_q), *colors.get("b"_q));

  EXPECT_TRUE(run(legacy()->changeAlias("1"_q, "uno"_q)));
  EXPECT_EQ(toasts().back(), QStringLiteral("Successful"));
  const auto push = server.requestsTo("/api/ab").back();
  EXPECT_EQ(push.method, "POST");
  const Json doc = document();
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // The order of the keys is part of the check: "tags" before "peers" is not alphabetical, so it
  // shows the order in which the document was written.
  EXPECT_EQ(keys, (std::vector<std::string>{"tags", "peers", "tag_colors"}));
  std::vector<std::string> peerKeys;
  for (auto it = doc["peers"][0].begin(); it != doc["peers"][0].end(); ++it) peerKeys.push_back(it.key());
  EXPECT_EQ(peerKeys,
            (std::vector<std::string>{"id", "username", "hostname", "platform", "alias", "tags", "hash"}));
  EXPECT_EQ(doc["peers"][0]["alias"], "uno");
  // The colours are a string that itself contains JSON, which is why they need a second parse here
  // and an inner literal in setDocument elsewhere.
  EXPECT_TRUE(doc["tag_colors"].is_string());
  EXPECT_EQ(Json::parse(doc["tag_colors"].get<std::string>())["red"], red);
}

// Edits to a legacy book change the local lists and then push the entire document, so the results
// are read from the server's document. Refused or empty changes are recognised by a request count
// that stands still.
TEST_F(LegacyAbTest, EditsMergeAndRefuse) {
  signIn();
  setDocument(Json{{"tags", {"a"}}, {"peers", {abPeer("1", "mine")}}, {"tag_colors", R"({"a":7})"}});
  pullAll();
  auto l = legacy();
  // An ID already there keeps its alias and takes the new values; no password.
  Json again = abPeer("1", "theirs");
  again["hostname"] = "new-host";
  again["hash"] = "";
  again["password"] = "secret";
  Json fresh = abPeer("2");
  fresh["password"] = "secret";
  fresh["username"] = "";
  // The group list knows a username for "2" while the added record has an empty one. The empty
  // name in the document shows that it is not filled in from there.
  auto inGroup = std::make_shared<Peer>();
  inGroup->id = "2"_q;
  inGroup->username = "from-group"_q;
  group().peers.set({inGroup});
  EXPECT_EQ(run(l->addPeers({again, fresh})), std::nullopt);
  const Json doc = document();
  EXPECT_EQ(doc["peers"][0]["alias"], "mine");
  EXPECT_EQ(doc["peers"][0]["hostname"], "new-host");
  EXPECT_EQ(doc["peers"][0]["hash"], "h-1");
  EXPECT_FALSE(server.requestsTo("/api/ab").back().body.contains("secret"));
  EXPECT_EQ(doc["peers"][1]["username"], "");  // a new peer is appended as it came

  // Renaming onto an existing tag: a red toast, nothing sent.
  run(l->addTags({"b"_q}, {}));
  // Taken after the push for "b", which has to exist for the rename to collide with it.
  const auto before = server.requests().size();
  w.toasts->notices.clear();
  EXPECT_FALSE(run(l->renameTag("a"_q, "b"_q)));
  EXPECT_EQ(w.toasts->notices.back().text, QStringLiteral("Tag b already exists"));
  EXPECT_TRUE(w.toasts->notices.back().options.error);
  EXPECT_EQ(server.requests().size(), before);
  // Puts tag "a" on the peer so that the rename has to reach three places: the tag list, the
  // peer's own tags, and the colour 7, which moves from "a" to "c".
  run(l->changeTagForPeers({"1"_q}, {"a"_q}));
  EXPECT_TRUE(run(l->renameTag("a"_q, "c"_q)));
  EXPECT_EQ(l->peers.get()[0]->tags, QStringList{"c"_q});
  EXPECT_EQ(l->tagColors.get().get("c"_q), 7u);
  EXPECT_FALSE(l->tagColors.get().contains("a"_q));
  // Notes and shared passwords have no place: false, nothing sent, no toast.
  const auto sentBefore = server.requests().size();
  const auto toastsBefore = w.toasts->notices.size();
  EXPECT_FALSE(run(l->changeNote("1"_q, "n"_q)));
  EXPECT_FALSE(run(l->changeSharedPassword("1"_q, "p"_q)));
  EXPECT_EQ(server.requests().size(), sentBefore);
  EXPECT_EQ(w.toasts->notices.size(), toastsBefore);
  // The hash event pushes without toasts; an equal hash sends nothing.
  w.toasts->notices.clear();
  EXPECT_TRUE(run(l->changePersonalHashPassword("1"_q, "h-1"_q)));
  EXPECT_EQ(server.requests().size(), sentBefore);
  EXPECT_TRUE(run(l->changePersonalHashPassword("1"_q, "h-new"_q)));
  EXPECT_TRUE(w.toasts->notices.empty());
  EXPECT_EQ(document()["peers"][0]["hash"], "h-new");
}

// Separates the replies that empty the book, those that leave it as it was, and those that make a
// push fail.
TEST_F(LegacyAbTest, PullAndPushReplies) {
  signIn();
  setDocument(Json{{"tags", {"a"}}, {"peers", {abPeer("1")}}});
  pullAll();
  auto l = legacy();
  ASSERT_EQ(peerIds(*l), QStringList{"1"_q});
  // "NULL" with 200 empties the book and reports no document.
  server.setOverride("/api/ab", FakeAccountServer::Override::reply(200, "NULL"));
  EXPECT_FALSE(run(l->pullAbImpl(false)));
  EXPECT_TRUE(l->peers.get().empty());
  EXPECT_TRUE(l->tags.get().isEmpty());
  server.clearOverride("/api/ab");
  // Brings the emptied lists back, since the next check is about a reply that must leave them
  // alone.
  run(l->pullAb(false));
  ASSERT_EQ(peerIds(*l), QStringList{"1"_q});
  // A "null" with 500 is read like any body and leaves the lists.
  server.setOverride("/api/ab", FakeAccountServer::Override::reply(500, "null"));
  EXPECT_FALSE(run(l->pullAbImpl(false)));
  EXPECT_EQ(peerIds(*l), QStringList{"1"_q});
  EXPECT_EQ(l->pullError.get(), QStringLiteral("pull_ab_failed_tip: HTTP 500, null"));
  server.clearOverride("/api/ab");

  // The error text depends on the reply: a JSON object without an error gives the status alone, a
  // body that cannot be parsed is quoted itself, and "null" with 500 gives the status and the
  // body.
  struct PushCase {
    int status;
    QByteArray body;
    QString error;
  };
  const PushCase cases[] = {
      {500, "{}", QStringLiteral("push_ab_failed_tip: HTTP 500")},
      {200, "this is not JSON!!!!", QStringLiteral("push_ab_failed_tip: this is not JSON!!!!")},
      {500, "null", QStringLiteral("push_ab_failed_tip: HTTP 500, null")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    server.setOverride("/api/ab", FakeAccountServer::Override::reply(c.status, c.body));
    w.toasts->notices.clear();
    // The caller gets the same general text for every kind of failure. The detail goes to
    // pushError, and one red toast is shown.
    EXPECT_EQ(run(l->addPeers({abPeer("2")})),
              std::optional<QString>(QStringLiteral("Failed to push to server")));
    EXPECT_EQ(l->pushError.get(), c.error);
    ASSERT_EQ(w.toasts->notices.size(), 1u);
    EXPECT_TRUE(w.toasts->notices[0].options.error);
  }
  server.clearOverride("/api/ab");
  // A sync that changes nothing sends nothing; a change pushes quietly.
  server.clearRequests();
  w.toasts->notices.clear();
  // A copy, because changing the stored peer itself would leave no difference between the record
  // and the book for the second sync to find.
  auto same = l->peers.get()[0]->copy();
  run(l->syncFromRecent({same}));
  EXPECT_TRUE(server.requests().empty());
  same->hostname = QStringLiteral("elsewhere");
  run(l->syncFromRecent({same}));
  EXPECT_EQ(server.requestsTo("/api/ab").size(), 1u);
  EXPECT_TRUE(w.toasts->notices.empty());
}

// A push replaces the server's whole document. If it were made from lists that did not come from
// the server, everything stored there would be lost, so serverLoaded has to be true before an edit
// may be sent.
TEST_F(LegacyAbTest, NoUploadBeforeTheBookLoaded) {
  signIn();
  const Json serverDoc{{"tags", {"keep"}}, {"peers", {abPeer("1")}}, {"tag_colors", "{}"}};
  setDocument(serverDoc);
  const QByteArray original = *data().legacyData;
  // The pull fails: the lists hold nothing of the server's book.
  server.setOverride("/api/ab", FakeAccountServer::Override::reply(502, "<html>bad gateway</html>"));
  pullAll();
  auto l = legacy();
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->serverLoaded);
  server.clearOverride("/api/ab");
  // Counts pushes only, as the pull uses the same path with another method.
  const auto posts = [&] {
    std::size_t n = 0;
    for (const auto& r : server.requestsTo("/api/ab")) n += r.method == "POST" ? 1 : 0;
    return n;
  };
  w.toasts->notices.clear();
  EXPECT_EQ(run(ab().addIdToCurrent("9"_q, ""_q, ""_q, {}, ""_q)),
            std::optional<QString>(QStringLiteral("Failed to push to server")));
  QStringList newTags{"t"_q};
  EXPECT_FALSE(run(ab().addTags(newTags)));
  // Lists that came from the cache are not the server's book either.
  ASSERT_TRUE(l->deserialize(serverDoc).ok());
  EXPECT_FALSE(settle(ab().changePersonalHashPassword(QStringLiteral("1"), QStringLiteral("h"))).value());
  EXPECT_FALSE(run(l->changeAlias("1"_q, "x"_q)));
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(*data().legacyData, original);
  EXPECT_EQ(l->pushError.get(), QStringLiteral("push_ab_failed_tip: Address book not loaded"));
  ASSERT_FALSE(w.toasts->notices.empty());
  EXPECT_TRUE(w.toasts->notices[0].options.error);

  // After a good pull the change goes.
  run(l->pullAb(false));
  EXPECT_TRUE(l->serverLoaded);
  EXPECT_EQ(run(ab().addIdToCurrent("9"_q, ""_q, ""_q, {}, ""_q)), std::nullopt);
  // "1" from the server and the newly added "9". The pull replaced the local lists, so the refused
  // "9" is not in the book twice and the refused tag "t" does not appear below.
  EXPECT_EQ(document()["peers"].size(), 2u);
  EXPECT_EQ(document()["tags"], Json({"keep"}));

  // An account without a book ("null" with 200) may get its first one.
  test::AccountFixture empty;
  empty.signIn();
  empty.data().personalGuid.reset();
  empty.settle(empty.ab().pullAb(ForcePullAb::listAndCurrent));
  empty.quiet();
  auto fresh = std::dynamic_pointer_cast<LegacyAb>(empty.ab().book(kLegacyAddressBookName));
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->serverLoaded);
  EXPECT_EQ(empty.run(fresh->addPeers({abPeer("5")})), std::nullopt);
  EXPECT_TRUE(empty.data().legacyData.has_value());
}

// --- cache and sync ---

TEST_F(AbModelTest, CacheRecordHoldsThePersonalAndCurrentBooks) {
  signIn();
  Json p1 = abPeer("1");
  p1["password"] = "secret";
  p1["note"] = "note";
  personal().peers = {p1};
  personal().tags = {Json{{"name", "a"}, {"color", 5}}};
  // Three books are in the list, but the record takes the personal one and the current one only,
  // so "T" is expected to be missing from the two entries.
  shareBook("S", "sg", 2);
  shareBook("T", "tg", 2);
  data().books["sg"_q].peers = {abPeer("2")};
  uiOptions["current-ab-name"] = "S";
  pullAll();
  ASSERT_EQ(ab().currentName.get(), QStringLiteral("S"));
  const Json record = Json::parse(abCache);
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "ab_entries"}));
  // The token itself is not stored, only a mark made from it. Loading compares that mark, so a
  // record of another sign-in is not used.
  EXPECT_EQ(record["access_token"], ownerMark(QString::fromStdString(local["access_token"])).toStdString());
  const Json& entries = record["ab_entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["name"], "My address book");
  EXPECT_EQ(entries[0]["guid"], "personal-guid");
  EXPECT_EQ(entries[0]["tag_colors"], R"({"a":5})");
  EXPECT_EQ(entries[0]["peers"][0]["hash"], "h-1");
  EXPECT_EQ(entries[1]["name"], "S");
  EXPECT_FALSE(entries[1]["peers"][0].contains("hash"));
  EXPECT_EQ(abCache.find("secret"), std::string::npos);
  EXPECT_EQ(abCache.find("note"), std::string::npos);

  // The stored text is written directly: byte for byte writeJson of the
  // record, escapes and non-ASCII text included.
  auto& odd = *ab().book(kPersonalAddressBookName)->peers.get()[0];
  // Mixes characters with short escapes, control characters without one, DEL, multi-byte text and
  // a lone surrogate, which has no valid UTF-8 form. The direct writer and writeJson have to treat
  // all of them alike.
  odd.alias = QStringLiteral("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 😀 ") + QChar(0xD800);
  odd.tags = QStringList{QStringLiteral("t\"1"), QString()};
  ab().book(kPersonalAddressBookName)->tags.set(QStringList{QStringLiteral("\x02")});
  const QString token = QString::fromStdString(local["access_token"]);
  // Built after the edits above, because serializeCache reads the books as they are at the time of
  // the call.
  const Json tree{{"access_token", ownerMark(token).toStdString()}, {"ab_entries", ab().serializeCache()}};
  EXPECT_EQ(ab().cacheRecordText(token), writeJson(tree));
  ab().saveCache();
  quiet();
  EXPECT_EQ(abCache, writeJson(tree));

  // Another window of the same account, offline: the same books, the shared
  // one read-only until the next list pull; the stored record stays.
  test::AccountFixture next;
  // The copied settings carry the same access token, so the owner mark in the record matches and
  // the books are accepted.
  next.local = local;
  next.uiOptions = uiOptions;
  next.abCache = abCache;
  int listened = 0;
  next.ab().addPeerUpdateListener([&] { ++listened; });
  next.settle(next.ab().loadCache());
  EXPECT_EQ(next.ab().addressBookNames(), (QStringList{kPersonalAddressBookName, "S"_q}));
  EXPECT_EQ(next.ab().currentName.get(), QStringLiteral("S"));
  // The server gave rule 2, but the loaded book has 1: until a list pull confirms the rule, the
  // book must not be written to. It also stays uninitialized, as cached content does not count as
  // a pull.
  EXPECT_EQ(dynamic_cast<Ab&>(*next.ab().book("S"_q)).profile.rule, 1);
  EXPECT_FALSE(next.ab().current().initialized);
  EXPECT_EQ(tabIds(next.ab().peersModel()), QStringList{"2"_q});
  EXPECT_EQ(listened, 1);
  EXPECT_EQ(next.w.fake->countOf("main_clear_ab"), 0u);
  EXPECT_EQ(next.abCache, abCache);
  EXPECT_EQ(next.ab().current().tags.get(), QStringList());
  EXPECT_EQ(next.ab().book(kPersonalAddressBookName)->tagColors.get().get("a"_q), 5u);
  // Sign-out still clears it.
  next.settle(next.ab().reset());
  EXPECT_EQ(next.abCache, "");
}

// Goes through records that are refused whole, skipped in part, or cut short at a bad entry.
TEST_F(AbModelTest, CacheRecordsThatAreIgnoredOrCut) {
  const std::string token = "tok";
  local["access_token"] = token;
  const std::string mark = ownerMark(QString::fromStdString(token)).toStdString();
  struct CacheCase {
    const char* name;
    Json record;
    QStringList books;
    int listened;
  };
  const Json good{{"guid", "g"},
                  {"name", "My address book"},
                  {"tags", {"a"}},
                  {"peers", {abPeer("1")}},
                  {"tag_colors", "{}"}};
  // The listener count separates a record that was refused outright, 0, from one that was read, 1,
  // even if reading gave no book, as with the bad colours. An entry without a guid is skipped and
  // the next one is still read, but a bad peer ends the load and keeps only the books before it.
  const CacheCase cases[] = {
      {"other owner", Json{{"access_token", "x"}, {"ab_entries", {good}}}, {}, 0},
      {"empty list", Json{{"access_token", mark}, {"ab_entries", Json::array()}}, {}, 0},
      {"no guid",
       Json{{"access_token", mark}, {"ab_entries", {Json{{"name", "S"}}, good}}},
       {kPersonalAddressBookName},
       1},
      {"legacy without guid",
       Json{{"access_token", mark}, {"ab_entries", {Json{{"name", "Legacy address book"}}}}},
       {kLegacyAddressBookName},
       1},
      {"bad peer ends the load",
       Json{{"access_token", mark},
            {"ab_entries", {good, Json{{"guid", "h"}, {"name", "S"}, {"peers", {1}}}}}},
       {kPersonalAddressBookName},
       1},
      {"bad colours",
       Json{{"access_token", mark},
            {"ab_entries", {Json{{"guid", "h"}, {"name", "S"}, {"tag_colors", R"({"a":"red"})"}}}}},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::AccountFixture f;
    f.local = local;
    f.abCache = c.record.dump();
    int listened = 0;
    f.ab().addPeerUpdateListener([&] { ++listened; });
    f.settle(f.ab().loadCache());
    EXPECT_EQ(f.ab().addressBookNames(), c.books);
    EXPECT_EQ(listened, c.listened);
    EXPECT_EQ(f.ab().legacyMode.get(), c.books == QStringList{kLegacyAddressBookName});
  }
  // Loaded once; a pull that began meanwhile wins.
  test::AccountFixture f;
  f.local = local;
  f.abCache = Json{{"access_token", mark}, {"ab_entries", {good}}}.dump();
  // Holding the reply leaves the first load open, so the second call meets it and must not ask
  // again. abPulling has to be set before the release, because the load looks at it once its data
  // is there; the cached books are then thrown away.
  f.w.fake->hold("main_load_ab");
  auto load = f.ab().loadCache();
  f.settle(f.ab().loadCache());
  f.ab().abPulling = true;
  f.w.fake->release("main_load_ab");
  f.settle(std::move(load));
  EXPECT_TRUE(f.ab().addressBookNames().isEmpty());
  EXPECT_EQ(f.w.fake->countOf("main_load_ab"), 1u);
}

// Starts with the personal book current, one shared book that is read-only and one that can be
// written. Of the two recent records only "1" differs from what is stored, so a sync has exactly
// one change to send.
struct AbSyncTest : AbModelTest {
  AbSyncTest() {
    signIn();
    personal().peers = {abPeer("1"), abPeer("2")};
    shareBook("RO", "ro", 1);
    shareBook("RW", "rw", 2);
    data().books["ro"_q].peers = {abPeer("1")};
    data().books["rw"_q].peers = {abPeer("1")};
    pullAll();
    local["sync-ab-with-recent-sessions"] = "Y";
    Json moved = abPeer("1");
    moved["hostname"] = "moved";
    recent = {moved, abPeer("2")};
  }
  // Advances the timer by `ms` in ticks, letting each sync finish.
  void tick(int count = 1) {
    // Each tick settles before the next, since a sync that is still running would block the one
    // after it.
    for (int i = 0; i < count; ++i) {
      w.clock->advance(500);
      quiet();
    }
  }
  std::size_t recentAsks() const { return w.fake->countOf("main_load_recent_peers_for_ab"); }
  // Each sync asks the core for something first.
  std::size_t coreAsks() const { return recentAsks() + w.fake->countOf("main_get_new_stored_peers"); }
};

// With ticks of 500 ms, syncs at ticks 1, 7 and 13 are six ticks apart, which makes three seconds.
// Setting the counter to 0 is how the tests make the next tick a syncing one.
TEST_F(AbSyncTest, TicksEveryThreeSecondsUnderItsConditions) {
  ab().timerCounter = 0;
  std::vector<int> syncedAt;
  for (int i = 1; i <= 14; ++i) {
    const auto before = coreAsks();
    tick();
    if (coreAsks() != before) syncedAt.push_back(i);
  }
  EXPECT_EQ(syncedAt, (std::vector<int>{1, 7, 13}));
  // The first sync asked for everything, the later ones for what was stored since.
  const auto asks = w.fake->callsOf("main_load_recent_peers_for_ab");
  // An empty filter stands for all recent peers. Later syncs pass the newly stored IDs instead, as
  // with ["2"] below.
  EXPECT_EQ(asks[0]["filter"], "[]");
  EXPECT_EQ(personal().peers[0]["hostname"], "moved");

  newStored = {"2"};
  ab().timerCounter = 0;
  tick();
  EXPECT_EQ(w.fake->callsOf("main_load_recent_peers_for_ab").back()["filter"], R"(["2"])");

  // A book change asks for all again.
  settle(ab().setCurrentName(QStringLiteral("RW")));
  quiet();
  ab().timerCounter = 0;
  tick();
  EXPECT_EQ(w.fake->callsOf("main_load_recent_peers_for_ab").back()["filter"], "[]");
  EXPECT_EQ(data().books["rw"_q].peers[0]["hostname"], "moved");

  // A read-only shared book, the placeholder, or nobody signed in: nothing.
  struct Idle {
    const char* name;
    std::function<void()> setUp;
  };
  // The set-ups are not undone between rows, so the sign-out has to stay last; nothing signs in
  // again after it.
  const Idle idle[] = {
      {"read-only", [&] { settle(ab().setCurrentName(QStringLiteral("RO"))); }},
      {"placeholder", [&] { ab().currentName.set(QStringLiteral("none")); }},
      {"signed out", [&] { user().userName.set(QString()); }},
  };
  for (const auto& c : idle) {
    SCOPED_TRACE(c.name);
    c.setUp();
    quiet();
    // Read after quiet(), so that whatever the set-up itself started is not counted as a sync.
    const auto before = coreAsks();
    ab().timerCounter = 0;
    tick();
    EXPECT_EQ(coreAsks(), before);
  }
}

// Looks at the option that switches the sync on and at the lock that keeps two syncs from
// overlapping.
TEST_F(AbSyncTest, OptionOffAndHeldRequests) {
  local["sync-ab-with-recent-sessions"] = "";
  ab().syncAllFromRecent = true;
  ab().timerCounter = 0;
  tick();
  EXPECT_EQ(recentAsks(), 0u);
  // A skipped sync must not use the flag up; the full sync is still due when the option comes back
  // on.
  EXPECT_TRUE(ab().syncAllFromRecent);

  // setShouldAsync: the value written, and the next tick syncs everything.
  for (bool custom : {false, true}) {
    test::AccountFixture f;
    f.customClient = custom;
    f.run(f.ab().setShouldAsync(false));
    // Off is stored as an empty value, but a custom client stores "N".
    EXPECT_EQ(f.local["sync-ab-with-recent-sessions"], custom ? "N" : "");
  }
  // A counter of 3 is in the middle of a period, and the cleared flag would ask for new IDs only.
  // That the next tick syncs, and with an empty filter, shows that setShouldAsync resets both.
  ab().timerCounter = 3;
  ab().syncAllFromRecent = false;
  run(ab().setShouldAsync(true));
  EXPECT_EQ(local["sync-ab-with-recent-sessions"], "Y");
  tick();
  ASSERT_EQ(recentAsks(), 1u);
  EXPECT_EQ(w.fake->callsOf("main_load_recent_peers_for_ab")[0]["filter"], "[]");

  // A PUT held over ticks: no second sync meanwhile.
  Json again = abPeer("2");
  again["hostname"] = "again";
  recent = {again};
  server.setOverride("/api/ab/peer/update/personal-guid", FakeAccountServer::Override::held());
  ab().syncAllFromRecent = true;
  ab().timerCounter = 0;
  w.clock->advance(500);
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  // Twelve ticks are six seconds, two full periods in which a sync would be due. The count of 2 is
  // the sync from before plus the one now waiting for its PUT.
  for (int i = 0; i < 12; ++i) w.clock->advance(500);
  test::drain();
  EXPECT_EQ(recentAsks(), 2u);
  EXPECT_TRUE(ab().syncFromRecentLock);
  server.releaseHeld();
  quiet();
  EXPECT_FALSE(ab().syncFromRecentLock);
}

// --- editing ---

struct AbEditTest : AbModelTest {
  AbEditTest() {
    signIn();
    personal().peers = {abPeer("1"), abPeer("2")};
    personal().tags = {Json{{"name", "a"}, {"color", 5}}, Json{{"name", "Work"}, {"color", 6}}};
    pullAll();
    // The pull has already written the cache, so it is emptied to let a test see whether its own
    // edit stores it.
    abCache.clear();
  }
  std::size_t repulls() const { return server.requestsTo("/api/ab/peers").size(); }
};

// Edits made through ab() are followed by a re-read of the book; whether the peers listeners are
// told and the cache is written depends on the kind of change.
TEST_F(AbEditTest, WhatFollowsEachChange) {
  struct EditCase {
    const char* name;
    std::function<Task<bool>()> call;
    bool peersNotified;
    bool cacheStored;
  };
  // The rows work on one book and on real server data, so their order counts: "Work" is deleted
  // before it is used as a new name below, and the last row leaves the tag "b" behind. A note does
  // not trigger a cache write, in keeping with the cache record, which leaves notes out.
  const EditCase cases[] = {
      {"changeTagForPeers", [&] { return ab().changeTagForPeers({"1"_q}, {"a"_q}); }, true, true},
      {"changeAlias", [&] { return ab().changeAlias("1"_q, "x"_q); }, true, true},
      {"changeNote", [&] { return ab().changeNote("1"_q, "n"_q); }, true, false},
      {"setTagColor", [&] { return ab().setTagColor("a"_q, 9); }, false, true},
      {"deleteTag", [&] { return ab().deleteTag("Work"_q); }, false, true},
      {"renameTag", [&] { return ab().renameTag("a"_q, "b"_q); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int notified = 0;
    auto sub = ab().current().peers.listen([&] { ++notified; });
    const auto pulls = repulls();
    abCache.clear();
    EXPECT_TRUE(run(c.call()));
    EXPECT_EQ(repulls(), pulls + 1);            // re-read quietly
    // The re-read accounts for one call in every row, so only a second one shows that the change
    // itself gave notice.
    EXPECT_EQ(notified >= 2, c.peersNotified);  // the re-read's own set, then the notice
    EXPECT_EQ(!abCache.empty(), c.cacheStored);
    EXPECT_FALSE(ab().current().abLoading.get());
  }
  // The selection follows the rename whatever its result.
  ab().current().selectedTags.set({"b"_q, "c"_q});
  run(ab().renameTag("b"_q, "Work"_q));
  EXPECT_EQ(ab().current().selectedTags.get(), (QStringList{"Work"_q, "c"_q}));
}

// Covers the refusals that send nothing and the clean-up of tags before a peer is sent.
TEST_F(AbEditTest, AddingPeers) {
  EXPECT_EQ(run(ab().addIdToCurrent("1"_q, ""_q, ""_q, {}, ""_q)),
            std::optional<QString>(QStringLiteral("1 already exists in address book My address book")));
  EXPECT_TRUE(server.requestsTo("/api/ab/peer/add/personal-guid").empty());
  EXPECT_EQ(run(ab().addPeersTo({abPeer("3")}, "x"_q)),
            std::optional<QString>(QStringLiteral("no such addressbook: x")));
  EXPECT_EQ(abCache, "");

  // Cleared so that the value true further down can only come from the successful add, which asks
  // for a full sync to fill in the new peer from recent sessions.
  ab().syncAllFromRecent = false;
  // Only tags the book knows are kept, compared with case: "a" and "Work" stay, "work" and "none"
  // go. The empty arguments leave no keys in the body.
  EXPECT_EQ(run(ab().addIdToCurrent("3"_q, "al"_q, ""_q, {"a"_q, "work"_q, "Work"_q, "none"_q}, ""_q)),
            std::nullopt);
  const auto sent = server.requestsTo("/api/ab/peer/add/personal-guid");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body.toStdString(), R"({"id":"3","alias":"al","tags":["a","Work"]})");
  EXPECT_TRUE(ab().syncAllFromRecent);
  EXPECT_FALSE(abCache.empty());
  EXPECT_TRUE(tabIds(ab().peersModel()).contains("3"_q));  // re-read and the tab reloaded

  // Here the tags are a text and not a list. The key is dropped, and the peer is still added with
  // the rest.
  std::vector<Json> maps{Json{{"id", "4"}, {"tags", "a"}}};
  EXPECT_EQ(run(ab().addPeersTo(maps, kPersonalAddressBookName)), std::nullopt);
  EXPECT_EQ(server.requestsTo("/api/ab/peer/add/personal-guid").back().body.toStdString(), R"({"id":"4"})");

  // The list is passed by reference and edited: "Untagged" is taken out of the caller's own list,
  // and only "n" is sent.
  QStringList tags{"Untagged"_q, "n"_q};
  EXPECT_TRUE(run(ab().addTags(tags)));
  EXPECT_EQ(tags, QStringList{"n"_q});
  EXPECT_EQ(server.requestsTo("/api/ab/tag/add/personal-guid").size(), 1u);
}

TEST_F(AbEditTest, ColoursFullnessPasswordsAndDeletion) {
  EXPECT_EQ(ab().getCurrentAbTagColor(kUntaggedTag), 0xFFD71920u);
  EXPECT_EQ(ab().getCurrentAbTagColor("a"_q), 5u);
  // The book has no tag "red", so a colour is derived with the stored 5 and 6 given as the ones
  // already there.
  EXPECT_EQ(ab().getCurrentAbTagColor("red"_q), str2color2("red"_q, {5u, 6u}).rgba());
  EXPECT_FALSE(ab().isCurrentAbFull());
  ab().maxPeerOneAb = 2;
  w.toasts->notices.clear();
  // Two peers at a limit of 2 count as full. The question itself shows the red toast, so a caller
  // that gets true should not add one of its own.
  EXPECT_TRUE(ab().isCurrentAbFull());
  ASSERT_EQ(w.toasts->notices.size(), 1u);
  EXPECT_EQ(w.toasts->notices[0].text, QStringLiteral("exceed_max_devices"));
  EXPECT_TRUE(w.toasts->notices[0].options.error);
  ab().maxPeerOneAb = 0;

  EXPECT_FALSE(run(ab().changeSharedPassword("nobody"_q, "1"_q, "p"_q)));
  server.clearRequests();
  EXPECT_TRUE(settle(ab().changePersonalHashPassword("1"_q, "nh"_q)).value());
  EXPECT_EQ(server.requestsTo("/api/ab/peer/update/personal-guid").size(), 1u);
  EXPECT_FALSE(abCache.empty());

  // Neither a personal nor a legacy book: false, the cache still stored.
  test::AccountFixture none;
  // A token but no pull, so there is no book to take the hash. The cache is written all the same,
  // which shows that storing does not depend on the result.
  none.local["access_token"] = "t";
  EXPECT_FALSE(none.settle(none.ab().changePersonalHashPassword("1"_q, "h"_q)).value());
  EXPECT_FALSE(none.abCache.empty());

  int listened = 0;
  ab().addPeerUpdateListener([&] { ++listened; });
  EXPECT_TRUE(run(ab().deletePeers({"2"_q})));
  EXPECT_EQ(peerIds(ab().current()), QStringList{"1"_q});
  EXPECT_EQ(tabIds(ab().peersModel()), QStringList{"1"_q});
  // The deletion reaches the book, the tab and the listeners, and the listeners hear of it just
  // once.
  EXPECT_EQ(listened, 1);
}

// The legacy sync appends recent peers the book does not have, so deleted ones can return. Two of
// the three deleted IDs are recent, and a single notice has to cover both.
TEST_F(LegacyAbTest, ReaddedPeerNoticeOnce) {
  signIn();
  setDocument(Json{{"tags", Json::array()}, {"peers", {abPeer("1"), abPeer("2"), abPeer("3")}}});
  pullAll();
  local["sync-ab-with-recent-sessions"] = "Y";
  recent = {abPeer("2"), abPeer("3")};
  w.toasts->notices.clear();
  ab().syncAllFromRecent = false;
  EXPECT_TRUE(run(ab().deletePeers({"1"_q, "2"_q, "3"_q})));
  const auto after = w.toasts->notices.size();  // the "Successful" toast
  // Brackets the delay: nothing at 1999 ms, the notice at 2000 ms.
  w.clock->advance(1999);
  test::drain();
  EXPECT_EQ(w.toasts->notices.size(), after);
  w.clock->advance(1);
  quiet();
  ASSERT_EQ(w.toasts->notices.size(), after + 1);
  EXPECT_EQ(w.toasts->notices.back().text, QStringLiteral("synced_peer_readded_tip"));
  EXPECT_FALSE(w.toasts->notices.back().options.error);
  EXPECT_TRUE(ab().syncAllFromRecent);
}

}  // namespace
}  // namespace ui
