/*
 * Runs the block checks against a fake bridge and a hand-driven clock. Each test sets the answers
 * in the fixture's fields, starts a check, and steps time forward to see what the flag holds. The
 * handlers look the fields up when called, so a test can change an answer between two checks.
 */
#include "ui/models/remote_block.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct RemoteBlockTest : ::testing::Test {
  test::TestWindow w;
  std::map<std::string, std::string> common;
  std::map<std::string, std::string> options;
  double mouseMs = 0;
  RemoteBlockTest() {
    w.fake->setHandler("main_get_common", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(common[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_mouse_time", [this](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(mouseMs);
    });
  }
  // Steps one millisecond at a time and drains after each, so a timer's follow-up work runs at the
  // time it fell due. run(0) just drains.
  void run(int64_t ms) {
    test::drain();
    for (int64_t i = 0; i < ms; ++i) {
      w.clock->advance(1);
      test::drain();
    }
  }
  // Stays empty if the call failed or did not finish within the drain, so a comparison with an
  // expected bool then fails.
  std::optional<bool> blockable() {
    std::optional<bool> got;
    toFuture(*w.ctx, canBeBlocked(*w.ctx)).then([&](bridge::Outcome<bool> r) {
      if (r) got = r.value();
    });
    run(0);
    return got;
  }
};

TEST_F(RemoteBlockTest, CanBeBlockedFollowsPermissionsThenAccessMode) {
  struct BlockableCase {
    const char* byPermissions;
    const char* accessMode;
    const char* allowModify;
    bool want;
  };
  // The first two rows show the permission answer winning over a contrary access mode. "yes" is
  // neither "true" nor "false", so that row falls through to the option, where "Y" allows changes
  // and gives false.
  const BlockableCase cases[] = {
      {"true", "view", "N", false},  {"false", "full", "Y", true}, {"", "view", "Y", true},
      {"", "full", "N", false},      {"", "custom", "Y", false},   {"", "custom", "N", true},
      {"", "", "", true},            {"yes", "", "Y", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.byPermissions) + "/" + c.accessMode + "/" + c.allowModify);
    common["is-remote-modify-enabled-by-control-permissions"] = c.byPermissions;
    options["access-mode"] = c.accessMode;
    options["allow-remote-config-modification"] = c.allowModify;
    EXPECT_EQ(blockable(), std::optional<bool>(c.want));
  }
}

TEST_F(RemoteBlockTest, ARecentRemoteMoveBlocks) {
  auto block = std::make_shared<BlockFlag>(false);
  const double now = static_cast<double>(w.clock->wallMs());
  mouseMs = now - 100;
  shouldBeBlocked(*w.ctx, block);
  // At 119 ms the check is still waiting: the refresh was requested, but the mouse time has not
  // been read and the flag is untouched.
  run(119);
  EXPECT_FALSE(block->get());
  EXPECT_EQ(w.fake->countOf("main_check_mouse_time"), 1u);
  EXPECT_EQ(w.fake->countOf("main_get_mouse_time"), 0u);
  run(5);
  EXPECT_TRUE(block->get());

  // The last move is now 150 ms before the start instead of 100, which is too old, so the flag
  // left true above is cleared.
  mouseMs = static_cast<double>(w.clock->wallMs()) - 150;
  shouldBeBlocked(*w.ctx, block);
  run(200);
  EXPECT_FALSE(block->get());
}

TEST_F(RemoteBlockTest, PermissionSaysNoOrTheCoreFailsOrThePageWent) {
  auto block = std::make_shared<BlockFlag>(true);
  mouseMs = static_cast<double>(w.clock->wallMs());
  common["is-remote-modify-enabled-by-control-permissions"] = "true";
  shouldBeBlocked(*w.ctx, block, canBeBlocked);
  run(200);
  EXPECT_FALSE(block->get());
  // A refused permission ends the task before the refresh call.
  EXPECT_EQ(w.fake->countOf("main_check_mouse_time"), 0u);

  block->set(true);
  // The failed read leaves no usable difference, which must clear the flag instead of keeping its
  // old true.
  w.fake->push("main_get_mouse_time", bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("x")));
  shouldBeBlocked(*w.ctx, block);
  run(200);
  EXPECT_FALSE(block->get());

  auto gone = std::make_shared<BlockFlag>(false);
  shouldBeBlocked(*w.ctx, gone);
  gone.reset();
  run(200);  // nothing to write to, nothing breaks
}

}  // namespace
}  // namespace ui
