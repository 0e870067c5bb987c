// The address books and device groups of main windows over the stand-in
// core and the loopback account server: start-up loads both caches,
// refreshes the user and pulls both; a later window of the same process
// shows the cached books and peers before any pull; the core's hash event
// reaches the personal book.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;
using testing::FakeAccountServer;

struct AbStandInWindow {
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;

  explicit AbStandInWindow(const StandIn& standIn) {
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::main;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().putPermanent<FFI>(QString(), ffi);
    // Global events the lists do not take go to the session model.
    ffi->serverModel->attachEventListener();
  }
  ~AbStandInWindow() { ctx.reset(); }

  // What start-up does: both caches, then the user (whose refresh pulls).
  void start() {
    EXPECT_TRUE(bridge::test::await(ffi->abModel.loadCache()).ok());
    EXPECT_TRUE(bridge::test::await(ffi->groupModel.loadCache()).ok());
  }
  static QStringList ids(const Peers& list) {
    QStringList out;
    for (const auto& p : list.peers()) out.push_back(p->id);
    return out;
  }
};

TEST(AbStandInTest, StartUpCachesPullsAndTheHashEvent) {
  const StandIn& standIn = StandIn::get();
  standIn.reset();
  FakeAccountServer server;
  UserPayload ann;
  ann.name = QStringLiteral("ann");
  server.addAccount({ann, QStringLiteral("pw")});
  const QString token = server.issueToken(QStringLiteral("ann"));
  auto& data = server.data(QStringLiteral("ann"));
  data.books[QStringLiteral("personal-guid")].peers = {
      Json{{"id", "111"}, {"hash", "old"}, {"username", "u"}, {"alias", "desk"}}};
  data.users = {Json{{"name", "ann"}}};
  data.peers = {Json{{"id", "222"}, {"user_name", "ann"}, {"info", {{"os", "Linux"}}}}};

  const Json scenario[] = {
      Json{{"option", {{"store", "local"}, {"key", "access_token"}, {"value", token.toStdString()}}}},
      Json{{"option", {{"store", "local"}, {"key", "enable-ui-http-on-core"}, {"value", "N"}}}},
      Json{{"fact", {{"key", "api_server"}, {"value", server.baseUrl().toStdString()}}}},
  };
  std::string lines;
  for (const auto& l : scenario) lines += l.dump() + "\n";
  auto load = reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"));
  char err[256] = {};
  ASSERT_EQ(load(lines.c_str(), err, sizeof err), 0) << err;

  {
    AbStandInWindow a(standIn);
    a.start();
    EXPECT_TRUE(bridge::test::await(a.ffi->userModel->refreshCurrentUser()).ok());
    ASSERT_TRUE(bridge::test::waitUntil([&] {
      bridge::test::settle();
      return a.ffi->abModel.current().initialized && a.ffi->groupModel.groupInitialized &&
             !a.ffi->abModel.abPulling;
    }));
    EXPECT_EQ(AbStandInWindow::ids(a.ffi->abModel.peersModel()), QStringList{QStringLiteral("111")});
    EXPECT_EQ(AbStandInWindow::ids(a.ffi->groupModel.peersModel()), QStringList{QStringLiteral("222")});

    // The core's event reaches the personal book as one PUT.
    auto inject = reinterpret_cast<decltype(&standin_inject_global)>(standIn.symbol("standin_inject_global"));
    ASSERT_EQ(inject(R"({"name":"sync_peer_hash_password_to_personal_ab","id":"111","hash":"new"})"), 0);
    ASSERT_TRUE(bridge::test::waitUntil([&] {
      bridge::test::settle();
      return !server.requestsTo("/api/ab/peer/update/personal-guid").empty();
    }));
    const auto put = server.requestsTo("/api/ab/peer/update/personal-guid")[0];
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.body, R"({"id":"111","hash":"new"})");
    bridge::test::waitUntil([&] { return false; }, 100);
  }

  // A later window of the process, its server gone quiet: the cached books
  // and peers show before any pull.
  server.clearRequests();
  AbStandInWindow b(standIn);
  b.start();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(b.ffi->abModel.addressBookNames(), QStringList{kPersonalAddressBookName});
  bridge::test::waitUntil([&] { return !b.ffi->abModel.peersModel().peers().empty(); });
  EXPECT_EQ(AbStandInWindow::ids(b.ffi->abModel.peersModel()), QStringList{QStringLiteral("111")});
  EXPECT_EQ(AbStandInWindow::ids(b.ffi->groupModel.peersModel()), QStringList{QStringLiteral("222")});
  EXPECT_EQ(b.ffi->groupModel.peers.get()[0]->loginName, QStringLiteral("ann"));
}

}  // namespace
}  // namespace ui
