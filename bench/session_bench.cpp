// A session's picture side beside its baselines:
// - painting a 1920 × 1080 frame into a 1280 × 720 target through
//   `paintRemoteImage`: unscaled (clipped) against a memcpy of the painted
//   bytes; adaptive (fast transformation) against the same; the smooth
//   filter reported. Allocations of 64 KiB or more during a paint are
//   counted (a converted copy of the frame would be one);
// - shrinking a 256 × 256 cursor to 64 × 64 with the alpha-weighted box
//   filter against a smooth QImage::scaled.
// A malloc hook counts the heap allocations of the window thread.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ui/models/cursor_data.hpp"
#include "ui/models/remote_image_paint.hpp"

// ---- allocation counting -------------------------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
constexpr size_t kSessionBenchLargeBlock = 64 * 1024;
thread_local int64_t t_sessionBenchAllocs = 0;
thread_local int64_t t_sessionBenchLargeAllocs = 0;
inline void sessionBenchCount(size_t n) {
  ++t_sessionBenchAllocs;
  if (n >= kSessionBenchLargeBlock) ++t_sessionBenchLargeAllocs;
}
}  // namespace

extern "C" void* malloc(size_t n) {
  sessionBenchCount(n);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s) {
  sessionBenchCount(n * s);
  return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n) {
  if (p == nullptr || n >= kSessionBenchLargeBlock) sessionBenchCount(n);
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

QGuiApplication& sessionBenchApp() {
  static int argc = 1;
  static char name[] = "session_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  return *app;
}

// A remote screen: opaque, with a gradient so that nothing is uniform.
QImage sessionBenchFrame(int w, int h) {
  QImage frame(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<uint32_t*>(frame.scanLine(y));
    for (int x = 0; x < w; ++x) line[x] = qRgba(x & 0xff, y & 0xff, (x + y) & 0xff, 255);
  }
  return frame;
}

// ---- paint ----------------------------------------------------------------------------------

constexpr int kPaintFrameW = 1920;
constexpr int kPaintFrameH = 1080;
constexpr int kPaintTargetW = 1280;
constexpr int kPaintTargetH = 720;

void paintInto(benchmark::State& state, double x, double y, double scale, bool smooth) {
  sessionBenchApp();
  const QImage frame = sessionBenchFrame(kPaintFrameW, kPaintFrameH);
  QImage target(kPaintTargetW, kPaintTargetH, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  QPainter painter(&target);
  int64_t large = 0;
  for (auto _ : state) {
    const int64_t before = t_sessionBenchLargeAllocs;
    if (smooth) {
      ui::paintRemoteImage(painter, frame, x, y, scale);
    } else {
      // The fast transformation: the same steps without the smooth hint.
      painter.save();
      painter.scale(scale, scale);
      const QImage opaque(frame.constBits(), frame.width(), frame.height(), frame.bytesPerLine(),
                          QImage::Format_RGB32);
      painter.drawImage(QPointF(x, y), opaque);
      painter.restore();
    }
    large += t_sessionBenchLargeAllocs - before;
    benchmark::DoNotOptimize(target.constBits());
  }
  painter.end();
  state.counters["large_allocs_per_paint"] =
      static_cast<double>(large) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kPaintTargetW} * kPaintTargetH * 4);
  if (large != 0) state.SkipWithError("a paint allocated 64 KiB or more");
}

void memcpyPainted(benchmark::State& state) {
  const size_t bytes = size_t{kPaintTargetW} * kPaintTargetH * 4;
  std::vector<uint8_t> source(size_t{kPaintFrameW} * kPaintFrameH * 4, 7);
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    // Row by row, as the painted rectangle lies in the frame.
    for (int row = 0; row < kPaintTargetH; ++row) {
      std::memcpy(target.data() + size_t(row) * kPaintTargetW * 4,
                  source.data() + size_t(row) * kPaintFrameW * 4, size_t{kPaintTargetW} * 4);
    }
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void Ours_PaintUnscaled(benchmark::State& state) { paintInto(state, 0, 0, 1, true); }
BENCHMARK(Ours_PaintUnscaled);
void Baseline_PaintUnscaled(benchmark::State& state) { memcpyPainted(state); }
BENCHMARK(Baseline_PaintUnscaled);

// Adaptive: 1920 × 1080 fitted into 1280 × 720 (scale 2/3).
constexpr double kAdaptiveScale = 1280.0 / 1920.0;
void Ours_PaintAdaptiveFast(benchmark::State& state) { paintInto(state, 0, 0, kAdaptiveScale, false); }
BENCHMARK(Ours_PaintAdaptiveFast);
void Baseline_PaintAdaptiveFast(benchmark::State& state) { memcpyPainted(state); }
BENCHMARK(Baseline_PaintAdaptiveFast);

// Reported only: the smooth filter the session view uses off scale 1.
void Report_PaintAdaptiveSmooth(benchmark::State& state) { paintInto(state, 0, 0, kAdaptiveScale, true); }
BENCHMARK(Report_PaintAdaptiveSmooth);

// ---- cursor shrink --------------------------------------------------------------------------

QImage sessionBenchCursor(int side) {
  QImage image(side, side, QImage::Format_RGBA8888);
  for (int y = 0; y < side; ++y) {
    uchar* p = image.scanLine(y);
    for (int x = 0; x < side; ++x, p += 4) {
      p[0] = static_cast<uchar>(x);
      p[1] = static_cast<uchar>(y);
      p[2] = 90;
      p[3] = static_cast<uchar>((x * y) & 0xff);
    }
  }
  return image;
}

void Ours_CursorResizeWithAlpha(benchmark::State& state) {
  const QImage cursor = sessionBenchCursor(256);
  for (auto _ : state) benchmark::DoNotOptimize(ui::resizeWithAlpha(cursor, 64, 64).constBits());
}
BENCHMARK(Ours_CursorResizeWithAlpha);

void Baseline_CursorResizeWithAlpha(benchmark::State& state) {
  const QImage cursor = sessionBenchCursor(256);
  for (auto _ : state) {
    benchmark::DoNotOptimize(cursor.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).constBits());
  }
}
BENCHMARK(Baseline_CursorResizeWithAlpha);

}  // namespace
