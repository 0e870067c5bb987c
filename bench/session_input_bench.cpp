// Session input over the fake core (its call record is the sink), each item
// beside its baseline in the same run:
// - "hover move": a mouse hover through the input model into a mouse
//   message, against dumping the same four-member message and one sink call;
// - "key repeat": a repeated key through the input model, against one HID
//   lookup and one sink call with the same five values.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/shared_states.hpp"

namespace {

QCoreApplication& inputBenchApp() {
  static int argc = 1;
  static char name[] = "session_input_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// A session over a 1920 × 1080 view showing a display of the same size,
// keys forwarded.
struct InputBenchSession {
  InputBenchSession() : w(bridge::DesktopType::remote) {
    inputBenchApp();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    ffi->id = QStringLiteral("123456789");
    ui::initSharedStates(*w.ctx, ffi->id);
    ffi->ffiModel->rect = ui::DisplayRect{0, 0, 1920, 1080};
    ui::StateGlobal& g = ui::stateGlobal(*w.ctx);
    ffi->canvasModel->windowMetrics = [&g] {
      return ui::CanvasWindowMetrics{QSizeF(1920 + 2 * g.windowBorderWidth.get(),
                                            1080 + g.tabBarHeight() + 2 * g.windowBorderWidth.get()),
                                     1};
    };
    ffi->canvasModel->updateSize();
    w.fake->setHandler("main_get_input_source", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson("Input source 2");
    });
    ui::stateGlobal(*w.ctx).getInputSource(true);
  }
  // Keeps the sink's record small and settles the sends.
  void settle(int64_t i) {
    if ((i & 255) == 0) {
      QCoreApplication::sendPostedEvents();
      w.fake->clearCalls();
    }
  }
  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
};

void Ours_HoverMove(benchmark::State& state) {
  InputBenchSession s;
  ui::PointerEventInfo e;
  int64_t i = 0;
  for (auto _ : state) {
    // Moves of more than 12, so none is taken for the peer's own.
    e.scenePos = QPointF(100 + (i & 63) * 13, 129 + (i & 31) * 13);
    s.ffi->inputModel->onPointHoverImage(e);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_HoverMove);

void Baseline_HoverMove(benchmark::State& state) {
  InputBenchSession s;
  const bridge::SessionId id = s.ffi->sessionId;
  int64_t i = 0;
  for (auto _ : state) {
    nlohmann::ordered_json msg = nlohmann::ordered_json::object();
    msg["buttons"] = "";
    msg["type"] = "";
    msg["x"] = std::to_string(99 + (i & 63) * 13);
    msg["y"] = std::to_string(100 + (i & 31) * 13);
    s.w.fake->sessionSendMouse(id, QString::fromStdString(msg.dump())).then([](bridge::Outcome<void>) {});
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_HoverMove);

void Ours_KeyRepeat(benchmark::State& state) {
  InputBenchSession s;
  ui::KeyEventInfo e;
  e.type = ui::KeyEventType::repeat;
  e.usbHidUsage = ui::usbHidUsageFromNativeScanCode(38);
  e.character = QStringLiteral("a");
  int64_t i = 0;
  for (auto _ : state) {
    s.ffi->inputModel->handleKeyEvent(e);
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_KeyRepeat);

void Baseline_KeyRepeat(benchmark::State& state) {
  InputBenchSession s;
  const bridge::SessionId id = s.ffi->sessionId;
  const QString character = QStringLiteral("a");
  int64_t i = 0;
  for (auto _ : state) {
    const uint32_t usage = ui::usbHidUsageFromNativeScanCode(38);
    s.w.fake->sessionHandleUiKeyEvent(id, character, static_cast<int32_t>(usage & 0xFFFF), 0, true)
        .then([](bridge::Outcome<void>) {});
    s.settle(++i);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_KeyRepeat);

}  // namespace
