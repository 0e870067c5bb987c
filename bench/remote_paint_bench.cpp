// Painting a session's remote screen, each beside its baseline:
// - ImagePainter::paint of a 1920 × 1080 frame into 1600 × 900 (bilinear),
//   of a 1920 × 1080 frame at 1:1 (no filter), and of a 3840 × 2160 frame
//   at 0.5, against a bare QPainter::drawImage with the same transform and
//   hints into the same target. The frame must stay undetached: a copy
//   fails the run ("detached" error);
// - 1,000 remote cursor moves under an unchanged cursor over a frame view
//   and a remote-cursor layer, offscreen: no QCursor is made, and each move
//   repaints at most the cursor's old and new rectangles. The counters
//   report both; a breach fails the run;
// - the whole pipeline: the stand-in core in timed mode at 60 frames a
//   second sends a 1920 × 1080 display into an offscreen remote page for
//   600 frames. The page paints the latest frame and queues none, so at
//   least 0.9 of the delivered frames are painted; resident memory at frame
//   600 stays within 5 % of frame 100. A breach fails the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/views/remote_paint_views.hpp"

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "test_support/bench_memory.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/image_model.hpp"
#include "ui/platform/fake_app_lifecycle.hpp"
#include "ui/platform/fake_host_services.hpp"
#include "ui/windows/fake_window_host.hpp"
#include "ui/windows/remote_page.hpp"
#include "ui/windows/window_host.hpp"

namespace {

QApplication& remotePaintBenchApp() {
  static int argc = 1;
  static char name[] = "remote_paint_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// An opaque frame as the image model holds it.
QImage remotePaintBenchFrame(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    // qRgb sets alpha to 255, so the pixels are opaque although the format has an alpha channel.
    // Pixel (300, 5) becomes red 44, green 5, blue 41.
    for (int x = 0; x < width; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
  }
  return image;
}

void remotePaintBenchRun(benchmark::State& state, int frameWidth, int frameHeight, int targetWidth, int targetHeight,
                         bool ours) {
  const QImage frame = remotePaintBenchFrame(frameWidth, frameHeight);
  // constBits() does not detach, so this address can be compared after the loop to see whether the
  // pixels moved.
  const uchar* bits = frame.constBits();
  QImage target(targetWidth, targetHeight, QImage::Format_RGB32);
  target.fill(Qt::black);
  // Taken from the width alone; the callers pass targets of the same aspect. 1600 / 1920 is
  // 0.8333, and 1080 times that is 900.
  const double scale = static_cast<double>(targetWidth) / frameWidth;
  // The baseline's render hint follows paintFilterFor, so both sides are compared at the same kind
  // of filtering for a given scale.
  const bool smooth = ui::paintFilterFor(scale) != ui::PaintFilter::none;
  QPainter painter(&target);
  for (auto _ : state) {
    if (ours) {
      ui::ImagePainter(&frame, 0, 0, scale).paint(painter, QSizeF(targetWidth, targetHeight));
    } else {
      // The painter lives through the whole loop and scale() multiplies into its current
      // transform. Without the save and restore the second pass would draw at 0.8333 × 0.8333,
      // about 0.694.
      painter.save();
      painter.scale(scale, scale);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
      painter.drawImage(QPointF(0, 0), frame);
      painter.restore();
    }
    benchmark::DoNotOptimize(target.constBits());
  }
  painter.end();
  // True if the frame's pixels now lie at another address, or if another QImage still shares them:
  // isDetached() is false while the reference count is above one.
  const bool detached = frame.constBits() != bits || !frame.isDetached();
  state.counters["detaches"] = detached ? 1 : 0;
  if (detached) state.SkipWithError("detached");
  state.SetItemsProcessed(state.iterations());
}

void Ours_Paint1080pInto900p(benchmark::State& state) { remotePaintBenchRun(state, 1920, 1080, 1600, 900, true); }
void Baseline_Paint1080pInto900p(benchmark::State& state) {
  remotePaintBenchRun(state, 1920, 1080, 1600, 900, false);
}
void Ours_Paint1080pOneToOne(benchmark::State& state) { remotePaintBenchRun(state, 1920, 1080, 1920, 1080, true); }
void Baseline_Paint1080pOneToOne(benchmark::State& state) {
  remotePaintBenchRun(state, 1920, 1080, 1920, 1080, false);
}
void Ours_Paint2160pAtHalf(benchmark::State& state) { remotePaintBenchRun(state, 3840, 2160, 1920, 1080, true); }
void Baseline_Paint2160pAtHalf(benchmark::State& state) {
  remotePaintBenchRun(state, 3840, 2160, 1920, 1080, false);
}

// Unites the regions the cursor layer is asked to paint.
class RemotePaintBenchSpy final : public QObject {
 public:
  QRegion painted;

 protected:
  // The base filter returns false, so the paint event still reaches the widget after its region
  // has been added.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return QObject::eventFilter(watched, event);
  }
};

void CursorMoves1000(benchmark::State& state) {
  remotePaintBenchApp();
  ui::test::TestWindow w{bridge::DesktopType::remote};
  auto ffi = std::make_shared<ui::FFI>(*w.ctx);
  ffi->id = QStringLiteral("123456789");
  ffi->ffiModel->pi.displays.set({ui::Display{0, 0, 1920, 1080}});
  ffi->ffiModel->rect = ui::DisplayRect{0, 0, 1920, 1080};
  ffi->canvasModel->windowMetrics = [] { return ui::CanvasWindowMetrics{QSizeF(1280, 800), 1}; };
  ffi->canvasModel->updateSize();
  ui::Observable<bool> zoomCursor{false};
  ui::Observable<bool> over{true};
  ui::Observable<bool> keyboard{true};
  ui::Observable<bool> moved{false};
  QWidget page;
  page.resize(1280, 800);
  // The page owns both layers through the parent argument. The cursor layer is created second, so
  // it is stacked above the frame view.
  auto* frameView = new ui::ImagePaint(ffi->weak(), zoomCursor, over, keyboard, moved, {}, &page);
  frameView->resize(1280, 800);
  auto* cursorLayer = new ui::CursorPaint(ffi->weak(), zoomCursor, &page);
  cursorLayer->resize(1280, 800);
  page.show();
  // Delivers the first full paints before the spy is installed; they would otherwise count as
  // excess.
  QApplication::processEvents();
  RemotePaintBenchSpy spy;
  cursorLayer->installEventFilter(&spy);

  uint64_t builtBefore = frameView->cursorsBuilt();
  int64_t excess = 0;
  int64_t moves = 0;
  // Runs on across iterations, so a new iteration continues the cursor's path instead of jumping
  // back to its start.
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k, ++i) {
      // Must be read before the update, since afterwards only the new rectangle is available.
      const std::optional<QRect> before = cursorLayer->cursorRect();
      spy.painted = QRegion();
      // x runs from 100 to 1599 and y from 100 to 899, inside the 1920 × 1080 display. For i = 200
      // the position is x = 300 and y = 100 + 1400 % 800 = 700.
      static_cast<void>(ffi->cursorModel->updateCursorPosition(
          ui::Json{{"x", std::to_string(100 + i % 1500)}, {"y", std::to_string(100 + (i * 7) % 800)}}, ffi->id));
      // Pumping after every move keeps Qt from merging the updates of several moves into one
      // paint, which could not be checked against a single pair of rectangles.
      QApplication::processEvents();
      QRegion allowed;
      // The rectangle is optional, and a missing one allows nothing to be painted.
      if (before) allowed += *before;
      if (cursorLayer->cursorRect()) allowed += *cursorLayer->cursorRect();
      // The rectangles of a QRegion do not overlap, so their areas add up without double counting.
      // A stray strip of 10 × 4 adds 40.
      for (const QRect& r : spy.painted - allowed) excess += static_cast<int64_t>(r.width()) * r.height();
      ++moves;
    }
  }
  const uint64_t built = frameView->cursorsBuilt() - builtBefore;
  state.counters["qcursors_built"] = static_cast<double>(built);
  state.counters["repaint_excess_px"] = static_cast<double>(excess);
  state.SetItemsProcessed(moves);
  if (built != 0) state.SkipWithError("a QCursor was built for an unchanged cursor");
  if (excess != 0) state.SkipWithError("a move repainted beyond the old and new cursor rectangles");
}

template <typename Fn>
Fn remotePipelineCore(const char* name) {
  static void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle == nullptr ? nullptr : reinterpret_cast<Fn>(dlsym(handle, name));
}

// Runs the event loop until `done` holds or `ms` of real time passed.
bool remotePipelineWait(const std::function<bool()>& done, int ms) {
  // The condition is tested before any event is handled, so one that already holds returns at
  // once. One that can never hold turns the call into a pause of `ms` during which events are
  // still processed, as the 100 ms calls below use it.
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Tested once more, so a condition met by the last batch of events counts even if the time has
  // run out.
  return done();
}

void Report_PipelineSixHundredFrames1080pAt60(benchmark::State& state) {
  remotePaintBenchApp();
  auto load = remotePipelineCore<decltype(&standin_load_scenario)>("standin_load_scenario");
  auto setFps = remotePipelineCore<decltype(&standin_set_fps)>("standin_set_fps");
  auto callLog = remotePipelineCore<decltype(&standin_set_call_log)>("standin_set_call_log");
  if (load == nullptr || setFps == nullptr || callLog == nullptr) {
    state.SkipWithError("the stand-in core does not load");
    return;
  }
  callLog(0);
  char err[256] = {};
  if (load(R"({"peer": {"id": "123456789", "displays": [[1920, 1080]]}})", err, sizeof err) != 0) {
    state.SkipWithError(err);
    return;
  }
  bridge::WindowContext::Options o;
  o.desktopType = bridge::DesktopType::remote;
  o.windowId = 1;
  // RTLD_NOLOAD only finds a library that is already loaded, which the calls above ensured. The
  // bridge therefore talks to the same core instance that load and setFps control.
  o.lookup = [](const char* n) { return dlsym(dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_NOLOAD), n); };
  ui::WindowContext::Services services{nullptr, nullptr, nullptr, std::make_shared<ui::test::FakeWakeLock>(),
                                       nullptr, nullptr};
  services.appLifecycle = std::make_shared<ui::test::FakeAppLifecycle>();
  ui::WindowContext ctx(std::move(o), std::move(services));
  bool ready = false;
  ctx.platformFFI().init(QStringLiteral("remote")).then([&](bridge::Outcome<void>) { ready = true; });
  remotePipelineWait([&] { return ready; }, 10000);
  ui::test::FakeWindowManager wm;
  ui::test::FakeMultiWindow facility;
  ui::test::FakeScreens screens;
  ui::test::FakeWindowHub hub;
  // The key matches the windowId given to the context above.
  facility.windows[1].visible = true;
  // The host keeps working with four locals of this function, so no page may outlive them; each
  // page is destroyed inside the loop.
  ui::setWindowHost(ctx, ui::WindowHost{&wm, &facility, &screens, &hub});

  uint64_t delivered = 0;
  uint64_t painted = 0;
  double rss100 = 0;
  double rss600 = 0;
  bool finished = false;
  for (auto _ : state) {
    ui::RemotePageOptions options;
    options.id = QStringLiteral("123456789");
    auto page = std::make_unique<ui::RemotePage>(
        ctx, options, std::nullopt,
        [](ui::RemotePage&, const ui::RemoteToolbarHookup&, QWidget* parent) { return new QWidget(parent); });
    page->resize(1600, 900);
    page->show();
    ui::ImageModel& image = *page->ffi().imageModel;
    setFps(60, 0);
    // The first frame builds the layers; counting starts after it.
    const bool started = remotePipelineWait(
        [&] { return image.framesShown() > 0 && page->imagePaint() != nullptr && page->imagePaint()->imageView(); },
        20000);
    if (!started) {
      // The library stays loaded after this function returns, so the rate is put back to 0 on this
      // path too.
      setFps(0, 0);
      state.SkipWithError("no first frame");
      return;
    }
    // A pause of 100 ms with events running, so the paints that follow the building of the layers
    // fall before the counters are read.
    remotePipelineWait([] { return false; }, 100);
    const uint64_t shown0 = image.framesShown();
    const uint64_t paints0 = page->imagePaint()->imageView()->paints();
    // The first 100 frames serve as warm-up for the memory figure; at 60 frames a second they take
    // about 1.7 seconds.
    remotePipelineWait([&] { return image.framesShown() - shown0 >= 100; }, 60000);
    rss100 = benchResidentKib();
    // Counted from the same start as before, so this waits for 500 more frames, with a time limit
    // of its own.
    finished = remotePipelineWait([&] { return image.framesShown() - shown0 >= 600; }, 60000);
    rss600 = benchResidentKib();
    // Both differences are taken before the rate is changed and the page is disposed, so they
    // cover the same stretch of frames.
    delivered = image.framesShown() - shown0;
    painted = page->imagePaint()->imageView()->paints() - paints0;
    setFps(0, 0);
    static_cast<void>(page->dispose(true));
    page.reset();
    // Events left behind by the closed page are handled while the context and the fakes still
    // exist.
    remotePipelineWait([] { return false; }, 100);
  }
  state.counters["delivered"] = static_cast<double>(delivered);
  state.counters["painted"] = static_cast<double>(painted);
  state.counters["painted_ratio"] = delivered == 0 ? 0 : static_cast<double>(painted) / static_cast<double>(delivered);
  state.counters["rss_frame100_kib"] = rss100;
  state.counters["rss_frame600_kib"] = rss600;
  state.counters["rss_growth_pct"] = rss100 > 0 ? (rss600 - rss100) * 100 / rss100 : 0;
  if (!finished) state.SkipWithError("600 frames did not arrive within a minute");
  // With 600 frames delivered, at least 540 must be painted. With none delivered this test passes,
  // and the check above reports the failure.
  if (static_cast<double>(painted) < 0.9 * static_cast<double>(delivered))
    state.SkipWithError("fewer than 0.9 of the delivered frames were painted");
  // From 200,000 KiB at frame 100, the limit at frame 600 is 210,000 KiB.
  if (rss600 > rss100 * 1.05) state.SkipWithError("resident memory grew by more than 5 % from frame 100 to 600");
}

}  // namespace

BENCHMARK(Baseline_Paint1080pInto900p)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint1080pInto900p)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Paint1080pOneToOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint1080pOneToOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Paint2160pAtHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint2160pAtHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(CursorMoves1000)->Unit(benchmark::kMillisecond);
// One iteration already waits for 600 paced frames, about ten seconds, and the result variables
// hold the figures of a single pass.
BENCHMARK(Report_PipelineSixHundredFrames1080pAt60)->Unit(benchmark::kMillisecond)->Iterations(1);
