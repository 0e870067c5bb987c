#include "ui/models/group_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "ui/models/account_fixture.hpp"

namespace ui {
namespace {

using test::operator""_q;
using testing::FakeAccountServer;

Json groupUser(const char* name) { return Json{{"name", name}, {"display_name", std::string(name) + "!"}}; }
Json groupPeer(const std::string& id, const char* owner = "ann") {
  return Json{
      {"id", id}, {"info", {{"os", "Windows / 11"}, {"device_name", "host-" + id}}}, {"user_name", owner}};
}

struct GroupModelTest : ::testing::Test, test::AccountFixture {
  void pull(bool force = true) { settle(group().pull(force)); }
  std::vector<QString> userNames() const {
    std::vector<QString> out;
    for (const auto& u : ffi->groupModel.users.get()) out.push_back(u.name);
    return out;
  }
  std::vector<QString> peerIds() const {
    std::vector<QString> out;
    for (const auto& p : ffi->groupModel.peers.get()) out.push_back(p->id);
    return out;
  }
  std::size_t pages(const QByteArray& path) const { return server.requestsTo(path).size(); }
};

TEST_F(GroupModelTest, PagesFollowTheFirstTotal) {
  signIn();
  for (int i = 0; i < 250; ++i) data().peers.push_back(groupPeer("p" + std::to_string(i)));
  data().users.push_back(groupUser("ann"));
  struct PageCase {
    int64_t total;  // -1: no "total"
    std::size_t pages;
    std::size_t read;
  };
  // A total of 0 still reads its page; no total reads nothing.
  const PageCase cases[] = {{0, 1, 100}, {100, 1, 100}, {101, 2, 200}, {250, 3, 250}, {-1, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    server.clearRequests();
    server.setTotalOverride("/api/peers", c.total);
    pull();
    EXPECT_EQ(pages("/api/peers"), c.pages);
    EXPECT_EQ(group().peers.get().size(), c.read);
  }
  // Every page carries the queries and the bearer token.
  const auto sent = server.requestsTo("/api/peers");
  EXPECT_EQ(sent[0].target.toStdString(), "/api/peers?current=1&pageSize=100&accessible=&status=1");
  EXPECT_EQ(sent[0].headers.at("authorization"),
            "Bearer " + QByteArray::fromStdString(local["access_token"]));
  EXPECT_EQ(server.requestsTo("/api/device-group/accessible")[0].target,
            "/api/device-group/accessible?current=1&pageSize=100");
}

TEST_F(GroupModelTest, MergesByKeyPutsTheUserFirstAndSortsGroups) {
  signIn();
  data().users = {groupUser("bob"), groupUser("carl"), groupUser("ann")};
  // "bob" again on the second page: the later record, at the first place.
  for (int i = 0; i < 97; ++i) data().users.push_back(groupUser(("u" + std::to_string(i)).c_str()));
  Json bob2 = groupUser("bob");
  bob2["display_name"] = "Bob Two";
  data().users.push_back(bob2);
  data().deviceGroups = {{{"name", "beta"}}, {{"name", "Zed"}}, {{"name", "alpha"}}};
  // "beta" again on the second page of groups: kept once.
  for (int i = 0; i < 97; ++i) data().deviceGroups.push_back({{"name", "x" + std::to_string(i)}});
  data().deviceGroups.push_back({{"name", "beta"}});
  data().peers = {groupPeer("1"), groupPeer("2")};
  pull();
  ASSERT_EQ(pages("/api/device-group/accessible"), 2u);
  ASSERT_EQ(pages("/api/users"), 2u);
  const auto names = userNames();
  ASSERT_EQ(names.size(), 100u);
  EXPECT_EQ(names[0], QStringLiteral("ann"));
  EXPECT_EQ(names[1], QStringLiteral("bob"));
  EXPECT_EQ(group().users.get()[1].displayName, QStringLiteral("Bob Two"));
  std::vector<QString> groups;
  for (const auto& g : group().deviceGroups.get()) groups.push_back(g.name);
  ASSERT_EQ(groups.size(), 100u);
  EXPECT_EQ(std::vector<QString>(groups.begin(), groups.begin() + 4),
            (std::vector<QString>{"Zed"_q, "alpha"_q, "beta"_q, "x0"_q}));
  EXPECT_EQ(group().peers.get()[0]->platform, QStringLiteral("Windows"));
  EXPECT_EQ(group().peers.get()[0]->loginName, QStringLiteral("ann"));
  EXPECT_TRUE(group().groupInitialized);
  EXPECT_EQ(group().groupLoadError.get(), QString());
}

TEST_F(GroupModelTest, FailuresOfTheLists) {
  signIn();
  data().users = {groupUser("ann")};
  data().peers = {groupPeer("1")};
  data().deviceGroups = {{{"name", "g"}}};
  pull();
  ASSERT_EQ(peerIds(), (std::vector<QString>{"1"_q}));

  // An old server: the translated upgrade tip; the lists stay.
  server.setOverride("/api/users", FakeAccountServer::Override::reply(200, R"({"error":"Admin required!"})"));
  data().peers.push_back(groupPeer("2"));
  pull();
  EXPECT_EQ(group().groupLoadError.get(),
            QStringLiteral("pull_group_failed_tip: upgrade_pallorin_server_pro_to_{1.1.10}_tip"));
  EXPECT_EQ(peerIds(), (std::vector<QString>{"1"_q}));
  EXPECT_EQ(group().deviceGroups.get().size(), 1u);
  server.clearOverride("/api/users");

  // Peers that fail to read keep every list; the text names the reply.
  server.setOverride("/api/peers", FakeAccountServer::Override::reply(200, "oops"));
  pull();
  EXPECT_EQ(group().groupLoadError.get(), QStringLiteral("pull_group_failed_tip: oops"));
  EXPECT_EQ(peerIds(), (std::vector<QString>{"1"_q}));
  server.clearOverride("/api/peers");

  // No device groups on this server: no banner, the rest shown.
  server.setOverride("/api/device-group/accessible", FakeAccountServer::Override::reply(404, "{}"));
  pull();
  EXPECT_EQ(group().groupLoadError.get(), QString());
  EXPECT_TRUE(group().deviceGroups.get().empty());
  EXPECT_EQ(peerIds(), (std::vector<QString>{"1"_q, "2"_q}));
  server.clearOverride("/api/device-group/accessible");

  // A disabled account sees nothing.
  server.setOverride("/api/peers", FakeAccountServer::Override::reply(200, R"({"error":"User Disabled"})"));
  pull();
  EXPECT_TRUE(group().users.get().empty());
  EXPECT_TRUE(group().peers.get().empty());
  EXPECT_TRUE(group().deviceGroups.get().empty());
}

// A "total" that never ends stops at the page limit (lowered here): the
// users and peers fail with the banner and keep the lists; the groups fail
// quietly and the rest is shown.
TEST_F(GroupModelTest, PagedFetchPastThePageLimitFails) {
  EXPECT_EQ(group().maxPages, kMaxAbPages);
  EXPECT_EQ(kMaxAbPages, 10'000);
  signIn();
  group().maxPages = 3;
  data().users = {groupUser("ann")};
  data().deviceGroups = {{{"name", "g"}}};
  for (int i = 0; i < 250; ++i) data().peers.push_back(groupPeer("p" + std::to_string(i)));

  // Exactly at the limit: three full pages end the fetch.
  server.setTotalOverride("/api/peers", 300);
  pull();
  EXPECT_EQ(pages("/api/peers"), 3u);
  EXPECT_EQ(group().groupLoadError.get(), QString());
  EXPECT_EQ(group().peers.get().size(), 250u);

  struct LimitCase {
    const char* path;
    const char* error;
  };
  const LimitCase cases[] = {{"/api/peers", "pull_group_failed_tip: too many pages"},
                             {"/api/users", "pull_group_failed_tip: too many pages"},
                             {"/api/device-group/accessible", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server.clearRequests();
    for (const char* path : {"/api/device-group/accessible", "/api/users", "/api/peers"}) {
      server.clearTotalOverride(path);
    }
    server.setTotalOverride(c.path, 1'000'000'000);
    data().peers.push_back(groupPeer("late"));
    pull();
    EXPECT_EQ(pages(c.path), 3u);
    EXPECT_EQ(group().groupLoadError.get(), QString::fromUtf8(c.error));
    // A failed user or peer fetch keeps the lists; a failed group fetch
    // does not stop the others.
    EXPECT_EQ(group().peers.get().size(), *c.error ? 250u : 251u);
    EXPECT_EQ(group().users.get().size(), 1u);
    data().peers.pop_back();
  }
}

TEST_F(GroupModelTest, SelectionOnlineFlagsAndGuards) {
  signIn();
  data().users = {groupUser("ann"), groupUser("bob")};
  data().deviceGroups = {{{"name", "g"}}};
  data().peers = {groupPeer("1"), groupPeer("2")};
  pull();
  group().peers.get()[1]->online = true;
  group().selectedAccessibleItemName.set(QStringLiteral("bob"));
  pull();
  EXPECT_EQ(group().selectedAccessibleItemName.get(), QStringLiteral("bob"));
  EXPECT_FALSE(group().peers.get()[0]->online);
  EXPECT_TRUE(group().peers.get()[1]->online);
  group().selectedAccessibleItemName.set(QStringLiteral("g"));
  data().deviceGroups.clear();
  pull();
  EXPECT_EQ(group().selectedAccessibleItemName.get(), QString());

  // Without force after a pull: nothing; while one runs: nothing.
  server.clearRequests();
  pull(false);
  EXPECT_TRUE(server.requests().empty());
  server.setOverride("/api/device-group/accessible", FakeAccountServer::Override::held());
  auto first = group().pull();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return server.heldCount() == 1; }));
  pull();
  EXPECT_EQ(server.requests().size(), 1u);
  server.releaseHeld();
  settle(std::move(first));
  EXPECT_FALSE(group().groupLoading.get());

  // Signed out: nothing.
  user().userName.set(QString());
  server.clearRequests();
  pull();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(GroupModelTest, Unauthorized) {
  signIn();
  data().users = {groupUser("ann")};
  data().peers = {groupPeer("1")};
  server.setUnauthorizedFrom("/api/users", 1);
  pull();
  EXPECT_EQ(local["access_token"], "");
  EXPECT_FALSE(user().isLogin());
  EXPECT_TRUE(group().peers.get().empty());
  EXPECT_EQ(w.fake->countOf("main_clear_group"), 1u);
  EXPECT_EQ(w.fake->countOf("main_save_group"), 0u);
  EXPECT_EQ(group().statusCode, 401);

  // A new sign-in whose requests all drop keeps the user: the old 401
  // belongs to the old pull.
  server.setUnauthorizedFrom("/api/users", 1 << 30);
  for (const char* path : {"/api/device-group/accessible", "/api/users", "/api/peers"}) {
    server.setOverride(path, FakeAccountServer::Override::dropped());
  }
  signIn();
  pull();
  EXPECT_TRUE(user().isLogin());
  EXPECT_NE(local["access_token"], "");
  EXPECT_EQ(w.fake->countOf("main_save_group"), 1u);
}

TEST_F(GroupModelTest, CacheRoundTripBelongsToItsToken) {
  signIn();
  data().users = {groupUser("ann"), groupUser("bob")};
  data().deviceGroups = {{{"name", "g"}}};
  data().peers = {groupPeer("1", "bob")};
  pull();
  const Json cache = Json::parse(groupCache);
  std::vector<std::string> keys;
  for (auto it = cache.begin(); it != cache.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "device_groups", "users", "peers"}));
  EXPECT_EQ(cache["access_token"], ownerMark(QString::fromStdString(local["access_token"])).toStdString());
  EXPECT_EQ(cache["peers"][0]["login_name"], "bob");
  EXPECT_EQ(cache["users"][1], (Json{{"name", "bob"}, {"display_name", "bob!"}}));

  // A restart: another window of the same account reads it, peers still
  // tied to their users, and the tab's list shows them at once.
  test::AccountFixture next;
  next.local = local;
  next.groupCache = groupCache;
  next.settle(next.group().loadCache());
  ASSERT_EQ(next.group().peers.get().size(), 1u);
  EXPECT_EQ(next.group().peers.get()[0]->loginName, QStringLiteral("bob"));
  EXPECT_EQ(next.group().users.get()[1].name, QStringLiteral("bob"));
  ASSERT_EQ(next.group().peersModel().peers().size(), 1u);
  EXPECT_EQ(next.group().peersModel().peers()[0]->id, QStringLiteral("1"));
  // Loaded once per model.
  next.group().peers.set({});
  next.settle(next.group().loadCache());
  EXPECT_TRUE(next.group().peers.get().empty());

  // Another token's cache is ignored.
  test::AccountFixture other;
  other.local["access_token"] = "another";
  other.groupCache = groupCache;
  other.settle(other.group().loadCache());
  EXPECT_TRUE(other.group().users.get().empty());

  // A pull that begins while the core reads wins.
  test::AccountFixture racing;
  racing.local = local;
  racing.groupCache = groupCache;
  racing.w.fake->hold("main_load_group");
  auto load = racing.group().loadCache();
  racing.group().groupLoading.set(true);
  racing.w.fake->release("main_load_group");
  racing.settle(std::move(load));
  EXPECT_TRUE(racing.group().users.get().empty());
}

}  // namespace
}  // namespace ui
