// Painting a session's remote screen, each beside its baseline:
// - ImagePainter::paint of a 1920 × 1080 frame into 1600 × 900 (bilinear),
//   of a 1920 × 1080 frame at 1:1 (no filter), and of a 3840 × 2160 frame
//   at 0.5, against a bare QPainter::drawImage with the same transform and
//   hints into the same target. The frame must stay undetached: a copy
//   fails the run ("detached" error);
// - 1,000 remote cursor moves under an unchanged cursor over a frame view
//   and a remote-cursor layer, offscreen: no QCursor is made, and each move
//   repaints at most the cursor's old and new rectangles. The counters
//   report both; a breach fails the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>

#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/views/remote_paint_views.hpp"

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
    for (int x = 0; x < width; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
  }
  return image;
}

void remotePaintBenchRun(benchmark::State& state, int frameWidth, int frameHeight, int targetWidth, int targetHeight,
                         bool ours) {
  const QImage frame = remotePaintBenchFrame(frameWidth, frameHeight);
  const uchar* bits = frame.constBits();
  QImage target(targetWidth, targetHeight, QImage::Format_RGB32);
  target.fill(Qt::black);
  const double scale = static_cast<double>(targetWidth) / frameWidth;
  const bool smooth = ui::paintFilterFor(scale) != ui::PaintFilter::none;
  QPainter painter(&target);
  for (auto _ : state) {
    if (ours) {
      ui::ImagePainter(&frame, 0, 0, scale).paint(painter, QSizeF(targetWidth, targetHeight));
    } else {
      painter.save();
      painter.scale(scale, scale);
      painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
      painter.drawImage(QPointF(0, 0), frame);
      painter.restore();
    }
    benchmark::DoNotOptimize(target.constBits());
  }
  painter.end();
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
  auto* frameView = new ui::ImagePaint(ffi->weak(), zoomCursor, over, keyboard, moved, {}, &page);
  frameView->resize(1280, 800);
  auto* cursorLayer = new ui::CursorPaint(ffi->weak(), zoomCursor, &page);
  cursorLayer->resize(1280, 800);
  page.show();
  QApplication::processEvents();
  RemotePaintBenchSpy spy;
  cursorLayer->installEventFilter(&spy);

  uint64_t builtBefore = frameView->cursorsBuilt();
  int64_t excess = 0;
  int64_t moves = 0;
  int i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 1000; ++k, ++i) {
      const std::optional<QRect> before = cursorLayer->cursorRect();
      spy.painted = QRegion();
      static_cast<void>(ffi->cursorModel->updateCursorPosition(
          ui::Json{{"x", std::to_string(100 + i % 1500)}, {"y", std::to_string(100 + (i * 7) % 800)}}, ffi->id));
      QApplication::processEvents();
      QRegion allowed;
      if (before) allowed += *before;
      if (cursorLayer->cursorRect()) allowed += *cursorLayer->cursorRect();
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

}  // namespace

BENCHMARK(Baseline_Paint1080pInto900p)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint1080pInto900p)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Paint1080pOneToOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint1080pOneToOne)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_Paint2160pAtHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(Ours_Paint2160pAtHalf)->Unit(benchmark::kMicrosecond);
BENCHMARK(CursorMoves1000)->Unit(benchmark::kMillisecond);
