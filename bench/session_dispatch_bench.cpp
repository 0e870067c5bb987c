// Session event dispatch over the fake core and virtual time, each beside
// its baseline:
// - "cursor_position": decoding the event text, the model hub's dispatch
//   and the cursor update, against an nlohmann parse of the same text;
// - a "peer_info" with four displays (decode, dispatch, displays, sizes
//   sent), reported alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "bridge/event_map.hpp"
#include "ui/core/task.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/shared_states.hpp"

namespace {

QCoreApplication& dispatchBenchApp() {
  static int argc = 1;
  static char name[] = "session_dispatch_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

const std::string kDispatchBenchCursorText = R"({"name":"cursor_position","x":"812","y":"455"})";

std::string dispatchBenchFourDisplays() {
  nlohmann::ordered_json displays = nlohmann::ordered_json::array();
  for (int i = 0; i < 4; ++i) {
    displays.push_back({{"x", i * 1920},
                        {"y", 0},
                        {"width", 1920},
                        {"height", 1080},
                        {"cursor_embedded", 0},
                        {"original_width", 1920},
                        {"original_height", 1080},
                        {"scaled_width", 1920}});
  }
  nlohmann::ordered_json evt = {
      {"name", "peer_info"},
      {"version", "1.3.0"},
      {"username", "user"},
      {"hostname", "host"},
      {"platform", "Windows"},
      {"sas_enabled", "false"},
      {"current_display", "-1"},
      {"displays", displays.dump()},
      {"features", R"({"privacy_mode":true})"},
      {"resolutions", R"([{"width":1920,"height":1080},{"width":1280,"height":720}])"},
      {"platform_additions", R"({"is_installed":true})"}};
  return evt.dump();
}

// One started session whose hub dispatches the decoded text.
struct DispatchBenchSession {
  DispatchBenchSession() : w(bridge::DesktopType::remote) {
    dispatchBenchApp();
    ui::initSharedStates(*w.ctx, peer);
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    ffi->start(peer);
    ui::test::drain();
  }
  void dispatch(const std::string& text) {
    auto decoded = bridge::decodeEventMap(text);
    if (!decoded) return;
    bool done = false;
    ffi->ffiModel->dispatchEvent(decoded.value(), ffi->sessionId, peer).then([&done](bridge::Outcome<void>) {
      done = true;
    });
    while (!done) QCoreApplication::sendPostedEvents();
  }
  ui::test::TestWindow w;
  QString peer = QStringLiteral("123456789");
  std::shared_ptr<ui::FFI> ffi;
};

void Ours_DispatchCursorPosition(benchmark::State& state) {
  DispatchBenchSession s;
  for (auto _ : state) s.dispatch(kDispatchBenchCursorText);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Ours_DispatchCursorPosition);

void Baseline_DispatchCursorPosition(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = nlohmann::ordered_json::parse(kDispatchBenchCursorText);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Baseline_DispatchCursorPosition);

// Reported: the hub's whole peer-information step for four displays.
void Report_DispatchPeerInfo4Displays(benchmark::State& state) {
  DispatchBenchSession s;
  const std::string text = dispatchBenchFourDisplays();
  for (auto _ : state) {
    s.dispatch(text);
    // The display update and the keyboard-mode steps run after the event.
    for (int i = 0; i < 8; ++i) QCoreApplication::sendPostedEvents();
    s.w.fake->clearCalls();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Report_DispatchPeerInfo4Displays);

}  // namespace
