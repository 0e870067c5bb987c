// A session object over the stand-in core: registration, the session's
// first events (connection, peer information, cursor) and its frames, each
// notice handed back once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/session_picture_models.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::test::StandIn;

struct FfiStandInSession {
  const StandIn& standIn = StandIn::get();
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  const QString peer = QStringLiteral("123456789");

  FfiStandInSession() {
    standIn.reset();
    standIn.setCallLog(true);
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::remote;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    ctx = std::make_unique<WindowContext>(std::move(o), WindowContext::Services{});
    EXPECT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("remote"))).ok());
    initSharedStates(*ctx, peer);
    ConnectionTypeState::init(*ctx, peer);
    ffi = std::make_shared<FFI>(*ctx);
    ffi->start(peer);
  }
  ~FfiStandInSession() {
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }
  void step() {
    reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
    bridge::test::settle();
    bridge::test::waitUntil([] { return false; }, 20);
  }
  uint64_t violations() const {
    return reinterpret_cast<decltype(&standin_handshake_violations)>(
        standIn.symbol("standin_handshake_violations"))();
  }
};

TEST(FfiStandInTest, SessionLearnsItsPeerAndHandsEveryFrameBack) {
  FfiStandInSession s;
  ASSERT_EQ(s.standIn.calls("session_add_sync").size(), 1u);
  ASSERT_EQ(s.standIn.calls("session_start").size(), 1u);
  for (int i = 0; i < 4; ++i) s.step();
  ASSERT_TRUE(bridge::test::waitUntil([&] { return s.ffi->ffiModel->pi.isSet.get(); }));
  const FfiModel& hub = *s.ffi->ffiModel;
  ASSERT_EQ(hub.pi.displays.get().size(), 2u);
  EXPECT_EQ(hub.pi.displays.get()[0].width, 1280);
  EXPECT_EQ(hub.pi.displays.get()[1].height, 1080);
  EXPECT_TRUE(hub.secure.has_value());
  EXPECT_EQ(s.ffi->cursorModel->id, QStringLiteral("1"));
  EXPECT_FALSE(s.standIn.calls("session_set_size").empty());
  // Every frame notice was handed back exactly once.
  const auto sizes = s.standIn.calls("session_get_rgba_size").size();
  EXPECT_GT(sizes, 0u);
  EXPECT_EQ(s.standIn.calls("session_next_rgba").size(), sizes);
  EXPECT_EQ(s.violations(), 0u);
  EXPECT_FALSE(hub.awaitingFirstImage.get());
  // The cursor's picture is known.
  EXPECT_NE(s.ffi->cursorModel->image(), nullptr);

  bool closed = false;
  s.ffi->close().then([&](bridge::Outcome<void>) { closed = true; });
  ASSERT_TRUE(bridge::test::waitUntil([&] { return closed; }));
  EXPECT_EQ(s.standIn.calls("session_close").size(), 1u);
  // Closed while showing a frame: the view is stored as "canvas".
  bool canvasStored = false;
  for (const auto& call : s.standIn.calls("session_set_ui_option"))
    canvasStored |= call.dump().find("canvas") != std::string::npos;
  EXPECT_TRUE(canvasStored);
}

}  // namespace
}  // namespace ui
