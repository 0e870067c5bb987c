// A session's picture side beside its baselines:
// - frame intake over the stand-in core (size, in-place view, decode into
//   the image model, hand-back) at 1280 × 720, 1920 × 1080 and
//   3840 × 2160 against a memcpy of the same bytes into a preallocated
//   buffer, with the allocations per frame after the first; 10,000 paced
//   frames of a stand-in session with resident memory and frames in flight;
// - a stream cursor of 64 × 64 taken by the cursor model against one PNG
//   encode of it;
// - painting a 1920 × 1080 frame into a 1280 × 720 target through
//   `paintRemoteImage`: unscaled (clipped) against a memcpy of the painted
//   bytes; adaptive (fast transformation, our scaled blit) against the
//   same; the smooth filter and Qt's own unfiltered scaling reported. Allocations of 64 KiB or more during a paint are
//   counted (a converted copy of the frame would be one);
// - shrinking a 256 × 256 cursor to 64 × 64 with the alpha-weighted box
//   filter against a smooth QImage::scaled.
// A malloc hook counts the heap allocations of the window thread.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "core_standin/standin_api.h"
#include "test_support/bench_memory.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/cursor_data.hpp"
#include "ui/models/cursor_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/image_model.hpp"
#include "ui/models/remote_image_paint.hpp"
#include "ui/models/scaled_blit.hpp"

// ---- allocation counting -------------------------------------------------------------

extern "C" void* __libc_malloc(size_t);
// These are glibc's own entry points under the public names. The replacements below forward to
// them, because calling malloc from inside malloc would recurse.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
constexpr size_t kSessionBenchLargeBlock = 64 * 1024;
// One counter per thread, so allocations by other threads do not show up in a measurement, and
// plain increments need no locking.
thread_local int64_t t_sessionBenchAllocs = 0;
thread_local int64_t t_sessionBenchLargeAllocs = 0;
// Runs inside malloc and so must not allocate. The limit is inclusive: 65,536 bytes count as
// large, 65,535 do not.
inline void sessionBenchCount(size_t n) {
  ++t_sessionBenchAllocs;
  if (n >= kSessionBenchLargeBlock) ++t_sessionBenchLargeAllocs;
}
}  // namespace

// A malloc defined in the executable takes the place of the library's for shared libraries as
// well, so allocations made inside Qt are counted along with those of this program.
extern "C" void* malloc(size_t n) {
  sessionBenchCount(n);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s) {
  // The whole block is what matters: 1024 elements of 64 bytes make 65,536 and count as large.
  sessionBenchCount(n * s);
  return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n) {
  // A null pointer makes this a plain allocation, which counts at any size. Resizing an existing
  // block counts only from 64 KiB up, so growing one from 100 to 200 bytes leaves both counters
  // alone.
  if (p == nullptr || n >= kSessionBenchLargeBlock) sessionBenchCount(n);
  return __libc_realloc(p, n);
}
// Replaced along with the others so that blocks go back to the allocator they came from. Frees are
// not counted.
extern "C" void free(void* p) { __libc_free(p); }

namespace {

QGuiApplication& sessionBenchApp() {
  // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static like the application itself.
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
    // Alpha is 255 throughout. Pixel (300, 5) becomes red 44, green 5, blue 49.
    for (int x = 0; x < w; ++x) line[x] = qRgba(x & 0xff, y & 0xff, (x + y) & 0xff, 255);
  }
  return frame;
}

// ---- paint ----------------------------------------------------------------------------------

constexpr int kPaintFrameW = 1920;
constexpr int kPaintFrameH = 1080;
constexpr int kPaintTargetW = 1280;
constexpr int kPaintTargetH = 720;

// Selects the call that is timed: the session's paint function, our scaled blit called directly,
// or a plain QPainter with no smoothing hint.
enum class PaintRoute { remoteImage, scaledBlit, qtUnfiltered };

void paintInto(benchmark::State& state, double x, double y, double scale, PaintRoute route) {
  sessionBenchApp();
  const QImage frame = sessionBenchFrame(kPaintFrameW, kPaintFrameH);
  QImage target(kPaintTargetW, kPaintTargetH, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::black);
  QPainter painter(&target);
  int64_t large = 0;
  for (auto _ : state) {
    // The counter is read on both sides of a single paint, so allocations made elsewhere, such as
    // the frame and target above, are left out.
    const int64_t before = t_sessionBenchLargeAllocs;
    // A view of the frame's own bytes, not a copy, so the frame must outlive it. The RGB32 format
    // makes Qt ignore the alpha byte and treat the pixels as opaque. It is built on every route,
    // so its small cost is the same for each.
    const QImage opaque(frame.constBits(), frame.width(), frame.height(), frame.bytesPerLine(),
                        QImage::Format_RGB32);
    switch (route) {
      case PaintRoute::remoteImage:
        ui::paintRemoteImage(painter, frame, x, y, scale);
        break;
      case PaintRoute::scaledBlit:
        // The fast transformation: our unfiltered scaled blit, which
        // paintRemoteImage takes when it paints unfiltered off scale 1.
        if (!ui::drawImageScaledFast(painter, opaque, QPointF(x, y), scale)) {
          // Going on after a refusal would time a pass that painted nothing, so the run ends here.
          state.SkipWithError("the scaled blit refused the target");
          return;
        }
        break;
      case PaintRoute::qtUnfiltered:
        // The painter is reused by the next pass, so its scale has to be undone. The scale also
        // applies to x and y, which makes no difference for the callers' 0, 0.
        painter.save();
        painter.scale(scale, scale);
        painter.drawImage(QPointF(x, y), opaque);
        painter.restore();
        break;
    }
    large += t_sessionBenchLargeAllocs - before;
    benchmark::DoNotOptimize(target.constBits());
  }
  painter.end();
  state.counters["large_allocs_per_paint"] =
      static_cast<double>(large) / static_cast<double>(state.iterations());
  // Counts target bytes whatever the scale: 1280 × 720 × 4 is 3,686,400 per paint. The target is
  // fully covered both at scale 1, where the frame is clipped, and at 2/3, where it just fits.
  state.SetBytesProcessed(state.iterations() * int64_t{kPaintTargetW} * kPaintTargetH * 4);
  // One large allocation in any pass fails the run, even if the average reported above rounds to
  // nearly zero.
  if (large != 0) state.SkipWithError("a paint allocated 64 KiB or more");
}

void memcpyPainted(benchmark::State& state) {
  const size_t bytes = size_t{kPaintTargetW} * kPaintTargetH * 4;
  // The source has the full frame width, so its rows start 7,680 bytes apart while 5,120 are
  // copied from each. Row 2 is read at offset 15,360 and written at 10,240.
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

// At scale 1 and offset 0, 0 the target shows the top left 1280 × 720 of the frame.
void Ours_PaintUnscaled(benchmark::State& state) { paintInto(state, 0, 0, 1, PaintRoute::remoteImage); }
BENCHMARK(Ours_PaintUnscaled);
void Baseline_PaintUnscaled(benchmark::State& state) { memcpyPainted(state); }
BENCHMARK(Baseline_PaintUnscaled);

// Adaptive: 1920 × 1080 fitted into 1280 × 720 (scale 2/3).
constexpr double kAdaptiveScale = 1280.0 / 1920.0;
void Ours_PaintAdaptiveFast(benchmark::State& state) {
  paintInto(state, 0, 0, kAdaptiveScale, PaintRoute::scaledBlit);
}
BENCHMARK(Ours_PaintAdaptiveFast);
// The scaled paint writes as many target bytes as the unscaled one, so the same copy serves as its
// yardstick.
void Baseline_PaintAdaptiveFast(benchmark::State& state) { memcpyPainted(state); }
BENCHMARK(Baseline_PaintAdaptiveFast);

// Reported only: the smooth filter the session view uses off scale 1.
void Report_PaintAdaptiveSmooth(benchmark::State& state) {
  paintInto(state, 0, 0, kAdaptiveScale, PaintRoute::remoteImage);
}
BENCHMARK(Report_PaintAdaptiveSmooth);

// Reported only: Qt's own unfiltered scaled drawImage, which the scaled
// blit replaces on image targets.
void Report_PaintAdaptiveFastQt(benchmark::State& state) {
  paintInto(state, 0, 0, kAdaptiveScale, PaintRoute::qtUnfiltered);
}
BENCHMARK(Report_PaintAdaptiveFastQt);

// ---- cursor shrink --------------------------------------------------------------------------

QImage sessionBenchCursor(int side) {
  // RGBA8888 fixes the order of the bytes in memory, so they are written one by one and do not
  // depend on the machine's byte order.
  QImage image(side, side, QImage::Format_RGBA8888);
  for (int y = 0; y < side; ++y) {
    uchar* p = image.scanLine(y);
    for (int x = 0; x < side; ++x, p += 4) {
      p[0] = static_cast<uchar>(x);
      p[1] = static_cast<uchar>(y);
      p[2] = 90;
      // Alpha varies from pixel to pixel, which gives the weighting real work. The first row and
      // column are transparent, (15, 17) gives 255, and (16, 16) wraps from 256 to 0.
      p[3] = static_cast<uchar>((x * y) & 0xff);
    }
  }
  return image;
}

void Ours_CursorResizeWithAlpha(benchmark::State& state) {
  const QImage cursor = sessionBenchCursor(256);
  // The resized image is a temporary, so each pass also pays for creating and releasing it.
  for (auto _ : state) benchmark::DoNotOptimize(ui::resizeWithAlpha(cursor, 64, 64).constBits());
}
BENCHMARK(Ours_CursorResizeWithAlpha);

void Baseline_CursorResizeWithAlpha(benchmark::State& state) {
  const QImage cursor = sessionBenchCursor(256);
  for (auto _ : state) {
    // Both sizes are square, so the aspect mode changes nothing; each result pixel stands for a 4
    // × 4 block of the source.
    benchmark::DoNotOptimize(cursor.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).constBits());
  }
}
BENCHMARK(Baseline_CursorResizeWithAlpha);

// ---- frame intake -----------------------------------------------------------------------------

template <class Fn>
Fn sessionBenchCore(const char* name) {
  // Opened once per Fn type, with repeated opens giving the same loaded library. Callers use the
  // result without a check, so the library must load and export the name.
  static void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

// A remote window over the stand-in with one session object whose peer has
// the three frame sizes as displays 0, 1 and 2.
struct IntakeWindow {
  // The order matters: the session object and the handshake are built on the context, and members
  // are destroyed in reverse, so the context goes last.
  std::unique_ptr<ui::WindowContext> ctx;
  std::unique_ptr<ui::FFI> ffi;
  std::unique_ptr<bridge::FrameHandshake> handshake;

  IntakeWindow() {
    sessionBenchApp();
    sessionBenchCore<decltype(&standin_set_call_log)>("standin_set_call_log")(0);
    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::remote;
    o.windowId = 1;
    // Finds the library only if it is already loaded; the sessionBenchCore call at the top of this
    // constructor has done that.
    o.lookup = [](const char* n) { return dlsym(dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_NOLOAD), n); };
    ctx = std::make_unique<ui::WindowContext>(std::move(o), ui::WindowContext::Services{});
    // The callback writes to this local, which is why the constructor does not go on until it has
    // run. WaitForMoreEvents sleeps between events instead of spinning.
    bool done = false;
    ctx->platformFFI().init(QStringLiteral("remote")).then([&](bridge::Outcome<void>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ffi = std::make_unique<ui::FFI>(*ctx);
    ffi->id = QStringLiteral("bench");
    ffi->ffiModel->pi.displays.set({ui::Display{0, 0, 1280, 720}, ui::Display{0, 0, 1920, 1080},
                                    ui::Display{0, 0, 3840, 2160}});
    // The session id ties three things together: the session object, the session in the core, and
    // the handshake below. Kept in a named variable so that the pointers passed to the core stay
    // valid through these calls.
    const QByteArray text = ffi->sessionId.toText().toLatin1();
    sessionBenchCore<decltype(&standin_add_session)>("standin_add_session")(text.constData(), "bench");
    auto frame = sessionBenchCore<decltype(&standin_set_frame)>("standin_set_frame");
    // Sizes are in bytes, four per pixel: 3,686,400, then 8,294,400, then 33,177,600. They must
    // agree with the displays set above and with kIntakeSides, since the frames themselves are
    // passed on as bare bytes.
    frame(text.constData(), 0, int64_t{1280} * 720 * 4);
    frame(text.constData(), 1, int64_t{1920} * 1080 * 4);
    frame(text.constData(), 2, int64_t{3840} * 2160 * 4);
    handshake = std::make_unique<bridge::FrameHandshake>(ctx->platformFFI(), ffi->sessionId);
  }
  // Takes one frame of a display through the whole path: the handshake hands its view to the image
  // model, and the model's answer goes back to the handshake. The view is a span, so no pixels are
  // copied to pass it on.
  bridge::FrameHandshake::Result take(int32_t display) {
    return handshake->handle(display, [this](int32_t d, std::span<const uint8_t> view) {
      return ffi->imageModel->onRgba(d, view);
    });
  }
};

IntakeWindow& intakeWindow() {
  // Shared by the three frame sizes and never deleted, so the setup runs once and there is no
  // teardown at exit.
  static auto* w = new IntakeWindow;
  return *w;
}

// Indexed by display number, as width and height.
const int kIntakeSides[3][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

void frameIntake(benchmark::State& state, int32_t display) {
  IntakeWindow& w = intakeWindow();
  // The first frame of this size: the image is made and shown.
  w.take(display);
  // The three sizes share one image model, which may still hold the image of the size measured
  // before. Comparing the width is enough because the three widths differ, and hasImage() comes
  // first because image() is dereferenced. Events are processed between attempts so that pending
  // work of the model can finish.
  while (!w.ffi->imageModel->hasImage() || w.ffi->imageModel->image()->width() != kIntakeSides[display][0]) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    w.take(display);
  }
  int64_t allocs = 0;
  bool consumed = true;
  for (auto _ : state) {
    const int64_t before = t_sessionBenchAllocs;
    // The &= keeps a failure from an earlier frame; a later success cannot hide it.
    consumed &= w.take(display).step == bridge::FrameHandshake::Step::Consumed;
    allocs += t_sessionBenchAllocs - before;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t{kIntakeSides[display][0]} * kIntakeSides[display][1] * 4);
  if (!consumed) state.SkipWithError("a frame was not consumed");
  // One allocation in any pass is enough to fail. The loop above takes the first frames of this
  // size outside the count, where the image may still be allocated.
  if (allocs != 0) state.SkipWithError("the frame path allocated");
}

void memcpyFrame(benchmark::State& state, int32_t display) {
  const size_t bytes = size_t(kIntakeSides[display][0]) * size_t(kIntakeSides[display][1]) * 4;
  std::vector<uint8_t> source(bytes, 3);
  // Allocated and zeroed before the loop, so the copy writes into memory that has already been
  // touched.
  std::vector<uint8_t> target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void Ours_FrameIntake720p(benchmark::State& state) { frameIntake(state, 0); }
BENCHMARK(Ours_FrameIntake720p);
void Baseline_FrameIntake720p(benchmark::State& state) { memcpyFrame(state, 0); }
BENCHMARK(Baseline_FrameIntake720p);
void Ours_FrameIntake1080p(benchmark::State& state) { frameIntake(state, 1); }
BENCHMARK(Ours_FrameIntake1080p);
void Baseline_FrameIntake1080p(benchmark::State& state) { memcpyFrame(state, 1); }
BENCHMARK(Baseline_FrameIntake1080p);
void Ours_FrameIntake2160p(benchmark::State& state) { frameIntake(state, 2); }
BENCHMARK(Ours_FrameIntake2160p);
void Baseline_FrameIntake2160p(benchmark::State& state) { memcpyFrame(state, 2); }
BENCHMARK(Baseline_FrameIntake2160p);

// A paced stand-in session: notices from the stream, one frame per display
// and step, through the handshake into the image model.
void Report_TenThousandFramesIntoTheImageModel(benchmark::State& state) {
  // Only the window context is borrowed from the intake benchmarks. The session, its displays and
  // its handshake are new, and their id and sizes match the scenario loaded next.
  IntakeWindow& w = intakeWindow();
  char err[256];
  sessionBenchCore<decltype(&standin_load_scenario)>("standin_load_scenario")(
      R"({"peer": {"id": "pace", "displays": [[320, 240], [640, 360]]}})", err, sizeof err);
  auto step = sessionBenchCore<decltype(&standin_step)>("standin_step");
  auto violations = sessionBenchCore<decltype(&standin_handshake_violations)>("standin_handshake_violations");
  ui::FFI session(*w.ctx);
  session.id = QStringLiteral("pace");
  session.ffiModel->pi.displays.set({ui::Display{0, 0, 320, 240}, ui::Display{320, 0, 640, 360}});
  bridge::PallorinImpl& core = *w.ctx->platformFFI().pallorinImpl();
  (void)core.sessionAddSync(session.sessionId, session.id, false, false, false, false, false, QString(), false,
                            QString(), false, std::nullopt);
  bridge::FrameHandshake handshake(w.ctx->platformFFI(), session.sessionId);
  int frames = 0;
  int inFlight[2] = {0, 0};
  int maxInFlight = 0;
  auto sub = core.sessionStart(session.sessionId, session.id).listen([&](bridge::EventToUI item) {
    if (auto* r = std::get_if<bridge::EventToUI::Rgba>(&item.value)) {
      // The mask keeps the index within the two-element array; the handshake receives the unmasked
      // display number.
      const int d = r->field0 & 1;
      // Raised when a notice arrives and lowered once its frame has been handled. A second notice
      // for the same display delivered during handle() would bring the count to 2 and fail the
      // run.
      maxInFlight = std::max(maxInFlight, ++inFlight[d]);
      handshake.handle(r->field0, [&](int32_t display, std::span<const uint8_t> view) {
        return session.imageModel->onRgba(display, view);
      });
      --inFlight[d];
      ++frames;
    }
  });
  // Both displays shown: the peer streams each of them.
  core.sessionSwitchDisplay(true, session.sessionId, {0, 1}).then([](bridge::Outcome<void>) {});
  long growth = 0;
  for (auto _ : state) {
    // The listener counts into this variable, so each iteration has to start it again from zero.
    frames = 0;
    long start = 0;
    while (frames < 10000) {
      // Each round lets the core produce frames and then delivers its notices on this thread, so
      // the core cannot run ahead of the model.
      step();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      // The first reading at 1,000 frames or more becomes the starting point, which leaves warm-up
      // out of the growth. Zero means that no reading has been taken yet.
      if (frames >= 1000 && start == 0) start = benchResidentKib();
    }
    growth = benchResidentKib() - start;
  }
  // The listener refers to locals of this function, so it is cancelled before they go out of
  // scope.
  sub.cancel();
  state.counters["rss_growth_kib_after_warmup"] = static_cast<double>(growth);
  state.counters["max_frames_in_flight_per_display"] = maxInFlight;
  state.counters["handshake_violations"] = static_cast<double>(violations());
  if (maxInFlight > 1 || violations() != 0) state.SkipWithError("more than one frame in flight");
  state.SetItemsProcessed(state.iterations() * 10000);
}
// A single iteration, since it already covers 10,000 frames.
BENCHMARK(Report_TenThousandFramesIntoTheImageModel)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- cursor intake ---------------------------------------------------------------------------

struct CursorBenchWindow {
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  ui::WindowContext ctx{bridge::WindowContext::Options{bridge::DesktopType::remote, 2, {},
                                                       std::make_shared<bridge::FakeHostChannel>(), fake},
                        ui::WindowContext::Services{}};
  ui::FFI ffi{ctx};
};

std::vector<uint8_t> cursorBenchPixels() {
  const QImage cursor = sessionBenchCursor(64);
  // Copies 64 × 64 × 4 = 16,384 bytes. Rows of four-byte pixels need no padding, so the pixels lie
  // back to back.
  return std::vector<uint8_t>(cursor.constBits(), cursor.constBits() + cursor.sizeInBytes());
}

void Ours_CursorUpdateData64(benchmark::State& state) {
  sessionBenchApp();
  CursorBenchWindow w;
  const auto pixels = cursorBenchPixels();
  ui::CursorModel& cursor = *w.ffi.cursorModel;
  // The model carries the same id as the updates in the loop, and each pass sends the same pixels
  // again.
  cursor.id = QStringLiteral("1");
  for (auto _ : state) {
    static_cast<void>(cursor.updateCursorData(QStringLiteral("1"), 3, 4, 64, 64, pixels));
  }
  // Checked once after the loop, so a model that holds no cursor at the end cannot pass as a fast
  // one.
  if (!cursor.currentData()) state.SkipWithError("the cursor was not taken");
}
BENCHMARK(Ours_CursorUpdateData64);

void Baseline_CursorUpdateData64(benchmark::State& state) {
  const QImage cursor = sessionBenchCursor(64);
  // Encodes the same 64 × 64 picture that the model receives above, so the two figures relate to
  // the same pixels.
  for (auto _ : state) benchmark::DoNotOptimize(ui::encodeCursorPng(cursor).size());
}
BENCHMARK(Baseline_CursorUpdateData64);

}  // namespace
