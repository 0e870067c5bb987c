// The window code's costs, each beside its baseline: an inter-window call of
// a "bump_mouse" map through the hub (window 1 -> main -> reply) against a
// plain queued invocation there and back; the same with a 1 MiB argument
// against its copy plus that round trip; and recording a moved window's
// frame (no write: the save delay is still running) against building the
// frame alone.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/window_frames.hpp"
#include "ui/windows/window_host.hpp"
#include "ui/windows/window_hub.hpp"

namespace {

using Json = nlohmann::ordered_json;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "window_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

void spinUntil(const bool& done) {
  while (!done) QCoreApplication::sendPostedEvents();
}

void hubRoundTrip(benchmark::State& state, const Json& argument) {
  app();
  ui::QueuedWindowHub hub;
  hub.addWindow(0);
  hub.addWindow(1);
  hub.setMethodHandler(0, [](const std::string&, const Json& arg, int) {
    return bridge::Future<Json>::ready(Json(arg.is_object()));
  });
  for (auto _ : state) {
    bool done = false;
    hub.invokeMethod(1, 0, "bump_mouse", argument).then([&](bridge::Outcome<Json> r) {
      benchmark::DoNotOptimize(r.ok());
      done = true;
    });
    spinUntil(done);
  }
}

void plainRoundTrip(benchmark::State& state, const Json& argument) {
  app();
  QObject main;
  QObject caller;
  for (auto _ : state) {
    bool done = false;
    QMetaObject::invokeMethod(
        &main,
        [&, arg = argument] {
          const bool answer = arg.is_object();
          QMetaObject::invokeMethod(
              &caller,
              [&done, answer] {
                benchmark::DoNotOptimize(answer);
                done = true;
              },
              Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    spinUntil(done);
  }
}

const Json& bumpMouse() {
  static const Json j = {{"dx", 3}, {"dy", -4}};
  return j;
}
const Json& oneMiB() {
  static const Json j = Json(std::string(1 << 20, 'x'));
  return j;
}

void Ours_HubRoundTrip(benchmark::State& state) { hubRoundTrip(state, bumpMouse()); }
BENCHMARK(Ours_HubRoundTrip);
void Baseline_HubRoundTrip(benchmark::State& state) { plainRoundTrip(state, bumpMouse()); }
BENCHMARK(Baseline_HubRoundTrip);

void Ours_HubRoundTrip1MiB(benchmark::State& state) { hubRoundTrip(state, oneMiB()); }
BENCHMARK(Ours_HubRoundTrip1MiB);
// The plain round trip already copies the argument once into its lambda.
void Baseline_HubRoundTrip1MiB(benchmark::State& state) { plainRoundTrip(state, oneMiB()); }
BENCHMARK(Baseline_HubRoundTrip1MiB);

// ---- frames

struct FrameWindow {
  FrameWindow() { ui::setWindowHost(*w.ctx, ui::WindowHost{&wm, &facility, &screens, &hub}); }
  bool appMade = (app(), true);  // before the window's objects
  ui::test::TestWindow w;
  ui::test::FakeWindowManager wm;
  ui::test::FakeMultiWindow facility;
  ui::test::FakeScreens screens;
  ui::test::FakeWindowHub hub;
};

void Ours_SaveWindowPositionMove(benchmark::State& state) {
  FrameWindow f;
  double x = 0;
  int64_t n = 0;
  for (auto _ : state) {
    f.wm.pos = QPointF(++x, 10);
    ui::saveWindowPosition(*f.w.ctx, app::WindowType::Main).then([](bridge::Outcome<void>) {});
    if (++n % 1024 == 0) f.w.fake->clearCalls();  // the fake's record, not ours
  }
  state.counters["writes"] = static_cast<double>(f.w.fake->countOf("set_local_ui_option"));
}
BENCHMARK(Ours_SaveWindowPositionMove);

void Baseline_SaveWindowPositionMove(benchmark::State& state) {
  FrameWindow f;
  double x = 0;
  ui::LastWindowPosition pending;
  for (auto _ : state) {
    f.wm.pos = QPointF(++x, 10);
    ui::LastWindowPosition frame;
    const QPointF p = f.wm.position();
    const QSizeF s = f.wm.size();
    frame.width = s.width();
    frame.height = s.height();
    frame.offsetWidth = p.x();
    frame.offsetHeight = p.y();
    frame.isMaximized = f.wm.isMaximized();
    frame.isFullscreen = ui::stateGlobal(*f.w.ctx).fullscreen.get();
    if (!(frame == pending)) pending = frame;
    benchmark::DoNotOptimize(pending);
  }
}
BENCHMARK(Baseline_SaveWindowPositionMove);

}  // namespace
