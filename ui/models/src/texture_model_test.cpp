/*
 * Drives TextureModel against a fake core, a fake texture registry and a hand-moved clock. The
 * tests choose displays, then compare the addresses registered with the core and the keys closed
 * in the registry, in order. They cover switching from all displays to one, the choice between
 * pixel buffer and GPU ids, page disposal and a failed creation. Delayed work needs both steps:
 * advance the clock so the timer is due, then drain so that the waiting task runs on.
 */
#include "ui/models/texture_model.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A remote window with one session and two displays. The gpu argument is the core's answer on GPU
// texture rendering.
struct TextureModelSession {
  test::TestWindow w{bridge::DesktopType::remote};
  FFI ffi{*w.ctx};
  TextureModel& model = *ffi.textureModel;
  // Keys start at 100 so that they cannot be mistaken for the small texture ids the fake registry
  // hands out, which start at 1.
  int nextKey = 100;

  explicit TextureModelSession(bool gpu = false) {
    ffi.id = QStringLiteral("123456789");
    ffi.ffiModel->pi.displays.set({Display{0, 0, 1920, 1080}, Display{1920, 0, 1280, 720}});
    w.fake->setHandler("get_next_texture_key",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(nextKey++); });
    w.fake->setHandler("main_has_gpu_texture_render",
                       [gpu](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(gpu); });
  }
  // The addresses registered with the core for `display`, in order.
  std::vector<uint64_t> registered(const char* op, int display) const {
    std::vector<uint64_t> out;
    for (const auto& c : w.fake->callsOf(op)) {
      if (c["display"] == display) out.push_back(c["ptr"].get<uint64_t>());
    }
    return out;
  }
  // Goes through ensureControl and so creates a missing control. Checks that a control is gone
  // must look at controls directly.
  int64_t shownId(int display) { return model.ensureControl(display).textureId.get(); }
};

TEST(TextureModelTest, AllDisplaysThenOneKeepsItsTexturesAndDestroysTheOthers) {
  TextureModelSession s;
  s.ffi.ffiModel->pi.currentDisplay = -1;
  s.model.updateCurrentDisplay(-1);
  // Keys 100 and 101 go to displays 0 and 1 in index order, so each expected address is the base
  // plus that display's key.
  EXPECT_EQ(s.w.textures->creates, (std::vector<int64_t>{100, 101}));
  EXPECT_EQ(s.shownId(0), 1);
  EXPECT_EQ(s.shownId(1), 2);
  using Reg = test::FakeTextureRegistry;
  EXPECT_EQ(s.registered("session_register_pixelbuffer_texture", 0), (std::vector<uint64_t>{Reg::kAddressBase + 100}));
  EXPECT_EQ(s.registered("session_register_pixelbuffer_texture", 1), (std::vector<uint64_t>{Reg::kAddressBase + 101}));
  EXPECT_EQ(s.w.textures->gpuRegistrations, 0);  // no GPU renderer

  s.model.updateCurrentDisplay(1);
  EXPECT_EQ(s.w.textures->creates.size(), 2u);  // display 1 kept its texture
  // Display 0: address 0 at once, closed 100 ms later.
  EXPECT_EQ(s.registered("session_register_pixelbuffer_texture", 0),
            (std::vector<uint64_t>{Reg::kAddressBase + 100, 0}));
  // Draining without moving the clock shows that the close really depends on the timer. The steps
  // of 99 and 1 then pin the wait at exactly 100 ms.
  test::drain();
  EXPECT_TRUE(s.w.textures->closes.empty());
  s.w.clock->advance(99);
  test::drain();
  EXPECT_TRUE(s.w.textures->closes.empty());
  s.w.clock->advance(1);
  test::drain();
  EXPECT_EQ(s.w.textures->closes, (std::vector<int64_t>{100}));
  EXPECT_EQ(s.model.controls.count(0), 0u);
  EXPECT_TRUE(s.w.textures->isLive(101));
}

TEST(TextureModelTest, TextureTypeSelectsTheIdAndFollowsTheCurrentDisplay) {
  TextureModelSession s;
  s.model.setRgbaTextureId(0, 4);
  s.model.setTextureType(0, true);
  EXPECT_EQ(s.shownId(0), -1);  // no GPU texture yet
  s.model.setGpuTextureId(0, 9);
  EXPECT_EQ(s.shownId(0), 9);
  s.model.setTextureType(0, false);
  EXPECT_EQ(s.shownId(0), 4);

  // One session UI per peer: the peer's current display switches with it.
  CurrentDisplayState::init(*s.w.ctx, s.ffi.id);
  // Display 1 becomes the current one, so a type change reported for display 0 has to reach it
  // too.
  CurrentDisplayState::find(*s.w.ctx, s.ffi.id).set(1);
  s.model.setRgbaTextureId(1, 5);
  s.model.setGpuTextureId(1, 6);
  test_support::LogCapture log;
  s.model.setTextureType(0, true);
  EXPECT_EQ(s.shownId(1), 6);
  EXPECT_EQ(log.count_containing("setTextureType: display=0, isGpuTexture=true"), 1u);
  EXPECT_EQ(log.count_containing("setTextureType: currentDisplay=1, isGpuTexture=true"), 1u);
  s.ffi.ffiModel->pi.isSupportMultiUiSession = true;
  s.model.setTextureType(0, false);
  EXPECT_EQ(s.shownId(1), 6);  // several UI sessions: each display on its own
}

// With unregister true the core gets address 0 for both textures before their release; with false
// the release comes without that message and without a wait.
TEST(TextureModelTest, PageDisposalDestroysWithOrWithoutTheZeroRegistration) {
  for (bool unregister : {true, false}) {
    SCOPED_TRACE(unregister ? "session closed" : "tab moved");
    TextureModelSession s(true);
    s.w.textures->gpuAnswer = 7;
    // The fake's output address is this base plus the texture id, so id 7 is registered as 0x5000
    // + 7.
    s.w.textures->gpuOutput = 0x5000;
    s.model.updateCurrentDisplay(0);
    EXPECT_EQ(s.registered("session_register_gpu_texture", 0), (std::vector<uint64_t>{0x5000 + 7}));
    // Creation has already registered one address, so the count is taken here to measure the
    // disposal alone.
    const std::size_t before = s.w.fake->countOf("session_register_pixelbuffer_texture");
    static_cast<void>(s.model.onRemotePageDispose(unregister));
    test::drain();
    // One after another: the pixel buffer's wait, then the GPU texture's.
    for (int step = 0; step < 2; ++step) {
      // The GPU texture's timer starts only after the pixel buffer has closed, so each wait needs
      // its own advance and drain.
      s.w.clock->advance(unregister ? 100 : 0);
      test::drain();
    }
    EXPECT_EQ(s.w.textures->closes, (std::vector<int64_t>{100}));
    EXPECT_EQ(s.w.textures->gpuUnregistrations, (std::vector<int64_t>{7}));
    EXPECT_EQ(s.w.fake->countOf("session_register_pixelbuffer_texture") - before, unregister ? 1u : 0u);
    EXPECT_EQ(s.registered("session_register_gpu_texture", 0).size(), unregister ? 2u : 1u);
    // Destroyed textures stay without a key; a second disposal does nothing.
    static_cast<void>(s.model.onRemotePageDispose(unregister));
    test::drain();
    // 200 ms would cover both waits again, so a repeated teardown would show up as a second close.
    s.w.clock->advance(200);
    test::drain();
    EXPECT_EQ(s.w.textures->closes.size(), 1u);
  }
}

// The answer -1 must stop the chain early: no id is shown, no address is registered, and the later
// disposal has nothing to withdraw.
TEST(TextureModelTest, ACreationAnsweredWithMinusOneRegistersNothing) {
  TextureModelSession s;
  s.w.textures->createAnswer = -1;
  s.model.updateCurrentDisplay(0);
  EXPECT_EQ(s.shownId(0), -1);
  EXPECT_EQ(s.w.fake->countOf("session_register_pixelbuffer_texture"), 0u);
  static_cast<void>(s.model.onRemotePageDispose(true));
  test::drain();
  EXPECT_EQ(s.w.fake->countOf("session_register_pixelbuffer_texture"), 0u);
}

}  // namespace
}  // namespace ui
