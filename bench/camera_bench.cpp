// The camera view's frame path: the stand-in core in timed mode at 30
// frames a second sends a 1920 × 1080 camera into an offscreen
// `ViewCameraPage` for 600 frames, once fitting the view and once with
// scroll bars (the view smaller than the frame, at 1:1). The page paints the
// latest frame and queues none, so at least 0.9 of the delivered frames are
// painted; no widget is made per frame; resident memory at frame 600 stays
// within 5 % of frame 100. A breach fails the run.
//
// Beside it, one frame's paint: `ImagePainter::paint` of a 1920 × 1080
// frame into the view's size (the baseline, driven directly) and the same
// frame painted by the page's painted view into the same size (ours).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "test_support/bench_memory.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/views/remote_paint_views.hpp"
#include "ui/views/view_camera_paint.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/view_camera_page.hpp"
#include "ui/windows/window_host.hpp"

namespace {

QApplication& cameraBenchApp() {
  static int argc = 1;
  static char name[] = "camera_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

QImage cameraBenchFrame(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
  }
  return image;
}

// One frame painted into a 1600 × 900 view, by the painter alone and by the
// page's painted view.
void cameraBenchPaint(benchmark::State& state, bool ours) {
  cameraBenchApp();
  const QImage frame = cameraBenchFrame(1920, 1080);
  const double scale = 900.0 / 1080.0;
  QImage target(1600, 900, QImage::Format_RGB32);
  ui::ImagePainterView view(
      [&]() -> std::optional<ui::ImagePainter> { return ui::ImagePainter(&frame, 0, 0, scale); });
  view.resize(1600, 900);
  for (auto _ : state) {
    if (ours) {
      view.render(&target);
    } else {
      QPainter p(&target);
      ui::ImagePainter(&frame, 0, 0, scale).paint(p, QSizeF(1600, 900));
    }
    benchmark::DoNotOptimize(target.constBits());
  }
}
void Baseline_CameraFramePaint(benchmark::State& state) { cameraBenchPaint(state, false); }
void Ours_CameraFramePaint(benchmark::State& state) { cameraBenchPaint(state, true); }

template <typename Fn>
Fn cameraCore(const char* name) {
  static void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, name));
}

bool cameraWait(const std::function<bool()>& done, int ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return done();
}

// A camera window over the stand-in with one page showing the peer's
// 1920 × 1080 camera: fitted into 1600 × 900, or at 1:1 with scroll bars in
// 800 × 600. `open` leaves the stand-in in timed mode at 30 frames a second.
struct CameraBenchWindow {
  decltype(&standin_set_fps) setFps = cameraCore<decltype(&standin_set_fps)>("standin_set_fps");
  ui::test::FakeWindowManager wm;
  ui::test::FakeMultiWindow facility;
  ui::test::FakeScreens screens;
  ui::test::FakeWindowHub hub;
  std::unique_ptr<ui::WindowContext> ctx;
  std::unique_ptr<ui::ViewCameraPage> page;
  std::string error;

  ~CameraBenchWindow() { close(); }

  ui::ImagePainterView* paintedView() const {
    return page && page->imagePaint() != nullptr ? page->imagePaint()->imageView() : nullptr;
  }

  // False with `error` set when the stand-in does not load or no frame is
  // shown.
  bool open(bool scrollBars) {
    cameraBenchApp();
    auto load = cameraCore<decltype(&standin_load_scenario)>("standin_load_scenario");
    auto callLog = cameraCore<decltype(&standin_set_call_log)>("standin_set_call_log");
    if (load == nullptr || setFps == nullptr || callLog == nullptr) {
      error = "the stand-in core does not load";
      return false;
    }
    callLog(0);
    char err[256] = {};
    if (load(R"({"peer": {"id": "123456789", "displays": [[1920, 1080]]}})", err, sizeof err) != 0) {
      error = err;
      return false;
    }
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::viewCamera;
    o.windowId = 1;
    o.lookup = [](const char* n) { return dlsym(dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_NOLOAD), n); };
    ui::WindowContext::Services services{nullptr, nullptr, nullptr, std::make_shared<ui::test::FakeWakeLock>(),
                                         nullptr, nullptr};
    services.appLifecycle = std::make_shared<ui::test::FakeAppLifecycle>();
    ctx = std::make_unique<ui::WindowContext>(std::move(o), std::move(services));
    bool ready = false;
    ctx->platformFFI().init(QStringLiteral("view camera")).then([&](bridge::Outcome<void>) { ready = true; });
    cameraWait([&] { return ready; }, 10000);
    facility.windows[1].visible = true;
    ui::setWindowHost(*ctx, ui::WindowHost{&wm, &facility, &screens, &hub});

    ui::ViewCameraPageArgs args;
    args.id = QStringLiteral("123456789");
    page = std::make_unique<ui::ViewCameraPage>(*ctx, args);
    page->resize(scrollBars ? QSize(800, 600) : QSize(1600, 900));
    page->show();
    ui::FFI& ffi = *page->ffi();
    setFps(30, 0);
    if (!cameraWait([&] { return ffi.imageModel->framesShown() > 0 && paintedView() != nullptr; }, 20000)) {
      error = "no first frame";
      return false;
    }
    if (scrollBars) {
      bool set = false;
      ctx->bridge()
          .sessionSetScrollStyle(ffi.sessionId, QStringLiteral("scrollbar"))
          .then([&](bridge::Outcome<void>) { set = true; });
      cameraWait([&] { return set; }, 2000);
      bool styled = false;
      ctx->bridge()
          .sessionSetViewStyle(ffi.sessionId, QStringLiteral("original"))
          .then([&](bridge::Outcome<void>) { styled = true; });
      cameraWait([&] { return styled; }, 2000);
      bool updated = false;
      ffi.canvasModel->updateScrollStyle().then([&](bridge::Outcome<void>) {
        ffi.canvasModel->updateViewStyle().then([&](bridge::Outcome<void>) { updated = true; });
      });
      cameraWait([&] { return updated; }, 2000);
      if (!cameraWait([&] { return page->imagePaint()->scrollbars() != nullptr && paintedView() != nullptr; },
                      5000)) {
        error = "no scroll bars";
        return false;
      }
    }
    cameraWait([] { return false; }, 100);
    return true;
  }

  void close() {
    if (!page) return;
    setFps(0, 0);
    static_cast<void>(page->dispose());
    page.reset();
    cameraWait([] { return false; }, 100);
  }
};

void cameraPipeline(benchmark::State& state, bool scrollBars) {
  uint64_t delivered = 0;
  uint64_t painted = 0;
  uint64_t widgetsMade = 0;
  double rss100 = 0;
  double rss600 = 0;
  bool finished = false;
  for (auto _ : state) {
    CameraBenchWindow w;
    if (!w.open(scrollBars)) {
      state.SkipWithError(w.error.c_str());
      return;
    }
    ui::ImageModel& image = *w.page->ffi()->imageModel;
    const uint64_t shown0 = image.framesShown();
    const uint64_t paints0 = w.paintedView()->paints();
    const uint64_t built0 = w.page->imagePaint()->widgetsBuilt();
    cameraWait([&] { return image.framesShown() - shown0 >= 100; }, 60000);
    rss100 = benchResidentKib();
    finished = cameraWait([&] { return image.framesShown() - shown0 >= 600; }, 60000);
    rss600 = benchResidentKib();
    delivered = image.framesShown() - shown0;
    painted = w.paintedView()->paints() - paints0;
    widgetsMade = w.page->imagePaint()->widgetsBuilt() - built0;
    w.close();
  }
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["painted"] = static_cast<double>(painted);
  state.counters["painted_ratio"] =
      delivered == 0 ? 0 : static_cast<double>(painted) / static_cast<double>(delivered);
  state.counters["widgets_made"] = static_cast<double>(widgetsMade);
  state.counters["rss_frame100_kib"] = rss100;
  state.counters["rss_frame600_kib"] = rss600;
  state.counters["rss_growth_pct"] = rss100 > 0 ? (rss600 - rss100) * 100 / rss100 : 0;
  if (!finished) state.SkipWithError("600 frames did not arrive within a minute");
  if (static_cast<double>(painted) < 0.9 * static_cast<double>(delivered))
    state.SkipWithError("fewer than 0.9 of the delivered frames were painted");
  if (widgetsMade != 0) state.SkipWithError("frames made widgets");
  if (rss600 > rss100 * 1.05)
    state.SkipWithError("resident memory grew by more than 5 % from frame 100 to 600");
}

// One frame's work, in manual mode. Ours: from the frame notice waiting in
// the page window's queue to the end of the painted view's paint (the
// bridge's delivery, the frame hand-shake, the session model's intake, the
// repaint with the page's background under it). Baseline: the session model's intake of the same frame, driven
// directly through a hand-shake of its own over a frame another thread has
// just written (as the core's thread writes the page's), plus
// `ImagePainter::paint` of it with the page's placement into a target of the
// painted area's size.
void cameraFrameWork(benchmark::State& state, bool scrollBars, bool ours) {
  CameraBenchWindow w;
  if (!w.open(scrollBars)) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  w.setFps(0, 0);
  cameraWait([] { return false; }, 200);
  auto step = cameraCore<decltype(&standin_step)>("standin_step");
  auto waitIdle = cameraCore<decltype(&standin_wait_idle)>("standin_wait_idle");
  ui::ImagePainterView* view = w.paintedView();
  const ui::ImageModel& pageImage = *w.page->ffi()->imageModel;
  // What the painted view shows: all of it when fitted, the part inside the
  // scroll bars otherwise.
  const QRect visible = view->visibleRegion().boundingRect();
  QImage target(visible.size(), QImage::Format_RGB32);
  bool stalled = false;
  if (ours) {
    for (auto _ : state) {
      state.PauseTiming();
      const uint64_t paints = view->paints();
      step();
      waitIdle();
      state.ResumeTiming();
      // The notice and the repaint are posted events of this thread: sent
      // directly, the time is the page's work, not the event loop's polling.
      for (int round = 0; round < 1000 && view->paints() == paints; ++round)
        QCoreApplication::sendPostedEvents();
      if (view->paints() == paints) {
        stalled = true;
        break;
      }
    }
    benchmark::DoNotOptimize(pageImage.image());
  } else {
    // A session object of its own over a frame the test sets, holding the
    // page's current image.
    ui::FFI ffi(*w.ctx);
    ffi.id = QStringLiteral("camera-bench");
    const QByteArray text = ffi.sessionId.toText().toLatin1();
    cameraCore<decltype(&standin_add_session)>("standin_add_session")(text.constData(), "camera-bench");
    const QImage& shown = *pageImage.image();
    // The stand-in hands out the frame's memory for the caller to fill.
    uint8_t* bytes = const_cast<uint8_t*>(cameraCore<decltype(&standin_set_frame)>("standin_set_frame")(
        text.constData(), 0, static_cast<int64_t>(shown.sizeInBytes())));
    std::memcpy(bytes, shown.constBits(), static_cast<std::size_t>(shown.sizeInBytes()));
    ffi.ffiModel->pi.displays.set({ui::Display{0, 0, shown.width(), shown.height()}});
    bridge::FrameHandshake handshake(w.ctx->platformFFI(), ffi.sessionId);
    const auto intake = [&] {
      return handshake.handle(0, [&](int32_t d, std::span<const uint8_t> frame) {
        return ffi.imageModel->onRgba(d, frame);
      });
    };
    intake();
    cameraWait([&] { return ffi.imageModel->hasImage(); }, 2000);
    const ui::ImagePainter& placement = *w.page->imagePaint()->painter();
    const std::vector<uint8_t> frame(shown.constBits(), shown.constBits() + shown.sizeInBytes());
    for (auto _ : state) {
      // The core writes each frame on a thread of its own, so the page reads
      // memory another core has just written; the baseline's frame is
      // written the same way, not left in this core's cache.
      state.PauseTiming();
      std::thread([&] { std::memcpy(bytes, frame.data(), frame.size()); }).join();
      state.ResumeTiming();
      stalled |= intake().step != bridge::FrameHandshake::Step::Consumed;
      QPainter p(&target);
      p.translate(-visible.topLeft());
      ui::ImagePainter(ffi.imageModel->image(), placement.x(), placement.y(), placement.scale())
          .paint(p, QSizeF(view->size()));
      p.end();
      benchmark::DoNotOptimize(target.constBits());
    }
  }
  state.counters["painted_width"] = visible.width();
  state.counters["painted_height"] = visible.height();
  if (stalled) state.SkipWithError("a frame was not taken or not painted");
}

void Baseline_CameraFrameWorkFitted(benchmark::State& state) { cameraFrameWork(state, false, false); }
void Ours_CameraFrameWorkFitted(benchmark::State& state) { cameraFrameWork(state, false, true); }
void Baseline_CameraFrameWorkScrollBars(benchmark::State& state) { cameraFrameWork(state, true, false); }
void Ours_CameraFrameWorkScrollBars(benchmark::State& state) { cameraFrameWork(state, true, true); }

void Report_CameraSixHundredFrames1080pAt30(benchmark::State& state) { cameraPipeline(state, false); }
void Report_CameraSixHundredFrames1080pAt30WithScrollBars(benchmark::State& state) {
  cameraPipeline(state, true);
}

}  // namespace

BENCHMARK(Baseline_CameraFramePaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_CameraFramePaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_CameraFrameWorkFitted)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_CameraFrameWorkFitted)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_CameraFrameWorkScrollBars)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_CameraFrameWorkScrollBars)->Unit(benchmark::kMicrosecond);
BENCHMARK(Report_CameraSixHundredFrames1080pAt30)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Report_CameraSixHundredFrames1080pAt30WithScrollBars)->Unit(benchmark::kMillisecond)->Iterations(1);
