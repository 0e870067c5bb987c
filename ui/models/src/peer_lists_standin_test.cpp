// The peer lists of two windows over the stand-in core: each window loads
// its lists from the events of its own stream, and an online answer on one
// window's stream reaches that window's five lists and suggestions only.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "bridge/platform_ffi.hpp"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/group_model.hpp"
#include "ui/models/ffi.hpp"

namespace ui {
namespace {

using StandInLoadScenario = int (*)(const char*, char*, size_t);

struct PeerListsWindow {
  std::unique_ptr<WindowContext> ctx;
  std::unique_ptr<FFI> ffi;
  std::unique_ptr<AllPeersLoader> loader;

  explicit PeerListsWindow(const bridge::test::StandIn& standIn) {
    bridge::WindowContext::Options o;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    // Waits for the platform side to finish starting before any model is built on this context.
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("main"))).ok());
    ffi = std::make_unique<FFI>(*ctx);
    loader = std::make_unique<AllPeersLoader>(*ctx, ffi->recentPeersModel, ffi->lanPeersModel, ffi->abModel,
                                              ffi->groupModel);
    loader->init({});
  }
  // Takes the window down in reverse order of construction. The context goes last, as members are
  // destroyed after this body has run.
  ~PeerListsWindow() {
    loader.reset();
    ffi.reset();
  }

  std::vector<const Peers*> lists() const {
    return {&ffi->recentPeersModel, &ffi->favoritePeersModel, &ffi->lanPeersModel, &ffi->abModel.peersModel(),
            &ffi->groupModel.peersModel()};
  }
  // True only if every list and the suggestions are non-empty and every peer in them has the
  // wanted state. So allOnline(false) means all loaded and all offline, which is not the opposite
  // of allOnline(true).
  bool allOnline(bool want) const {
    for (const Peers* l : lists()) {
      if (l->peers().empty()) return false;
      for (const auto& p : l->peers()) {
        if (p->online != want) return false;
      }
    }
    for (const auto& p : loader->peers()) {
      if (p->online != want) return false;
    }
    return !loader->peers().empty();
  }
};

TEST(PeerListsStandInTest, TwoWindowsKeepTheirListsApart) {
  const auto& standIn = bridge::test::StandIn::get();
  standIn.reset();
  auto load = reinterpret_cast<StandInLoadScenario>(standIn.symbol("standin_load_scenario"));
  ASSERT_NE(load, nullptr);
  char err[256] = {};
  // One JSON object per line. Peer 111 is recent and on the LAN, 222 is recent and a favorite,
  // which gives the counts 2, 1 and 1 awaited below.
  ASSERT_EQ(load(R"({"peer": {"id": "111", "recent": true, "lan": true, "record": {"username": "ann"}}}
{"peer": {"id": "222", "recent": true, "fav": true}}
{"fact": {"key": "onlines", "value": "111,222"}}
{"fact": {"key": "offlines", "value": ""}})",
                 err, sizeof err),
            0)
      << err;

  PeerListsWindow a(standIn);
  PeerListsWindow b(standIn);
  // The address book and group lists are filled by hand with peer 111. The group gets a copy, so
  // each list has its own record and one online flag cannot answer for both.
  for (PeerListsWindow* w : {&a, &b}) {
    auto book = std::make_shared<Ab>(AbProfile{}, true);
    auto p = std::make_shared<Peer>();
    p->id = QStringLiteral("111");
    book->peers.set({p});
    w->ffi->abModel.addBook(book);
    w->ffi->abModel.currentName.set(kPersonalAddressBookName);
    w->ffi->abModel.currentPeersChanged();
    w->ffi->groupModel.peers.set({p->copy()});
    w->ffi->groupModel.peersChanged();
  }

  // Window a asks; the core answers on every window's stream.
  auto& bridgeA = a.ctx->bridge();
  EXPECT_TRUE(bridge::test::await(bridgeA.mainLoadRecentPeers()).ok());
  EXPECT_TRUE(bridge::test::await(bridgeA.mainLoadFavPeers()).ok());
  EXPECT_TRUE(bridge::test::await(bridgeA.mainLoadLanPeers()).ok());
  for (PeerListsWindow* w : {&a, &b}) {
    ASSERT_TRUE(bridge::test::waitUntil([&] {
      bridge::test::settle();
      return w->ffi->recentPeersModel.peers().size() == 2 && w->ffi->favoritePeersModel.peers().size() == 1 &&
             w->ffi->lanPeersModel.peers().size() == 1;
    }));
    EXPECT_EQ(w->ffi->lanPeersModel.peers()[0]->username, QStringLiteral("ann"));
    // Started without waiting for its result; the loop below watches isPeersLoaded() instead.
    spawn(*w->ctx, "suggestions", w->loader->getAllPeers());
    ASSERT_TRUE(bridge::test::waitUntil([&] {
      bridge::test::settle();
      return w->loader->isPeersLoaded();
    }));
    // Without this starting point, the later wait for allOnline(true) could pass before the answer
    // is posted.
    EXPECT_FALSE(w->allOnline(true));
  }

  // One answer on window a's stream only.
  auto port = standIn.port("start_global_event_stream", 0);
  ASSERT_TRUE(port.has_value());
  // The empty "offlines" names no peer, so this answer can only switch peers online.
  const std::string answer =
      nlohmann::json{{"name", "callback_query_onlines"}, {"onlines", "111,222"}, {"offlines", ""}}.dump();
  standIn.post(*port, nlohmann::json::array({0, answer}));
  ASSERT_TRUE(bridge::test::waitUntil([&] {
    bridge::test::settle();
    return a.allOnline(true);
  }));
  // Checked once window a has applied the answer. Window b must still have all its lists filled
  // and every peer offline.
  EXPECT_TRUE(b.allOnline(false));
}

}  // namespace
}  // namespace ui
