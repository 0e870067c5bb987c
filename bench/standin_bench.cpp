// The stand-in core's event and frame paths through the bridge, each beside
// its baseline: small global events against a QByteArray queued from a
// worker thread to the window thread, 1 MiB peer lists in MB/s, a frame
// notice up to the consumer holding the pixel view against a plain
// cross-thread queued invocation (1080p, and 2160p against 1080p), and
// 10,000 paced frames of a simulated session (resident memory, frames in
// flight). A malloc hook counts the heap allocations of FrameHandshake.

// GCC 12 at -O2 warns falsely that the variant inside EventToUI may be used
// uninitialised when a stream item is passed by value into a lambda here.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <string>

#include "bridge/frame_handshake.hpp"
#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "test_support/bench_memory.hpp"

// ---- allocation counting -------------------------------------------------------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
// Per thread: the stand-in's worker and Qt's threads allocate beside the
// window thread, whose frame path is what is measured.
thread_local int64_t t_allocs = 0;
}  // namespace

extern "C" void* malloc(size_t n) {
  ++t_allocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s) {
  ++t_allocs;
  return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n) {
  if (p == nullptr) ++t_allocs;
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using namespace bridge;
using nlohmann::json;

template <class Fn>
Fn core(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

struct Setup {
  void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<WindowContext> window;

  Setup() {
    static int argc = 1;
    static char name[] = "standin_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    core<decltype(&standin_set_call_log)>(handle, "standin_set_call_log")(0);
    void* h = handle;
    window = std::make_unique<WindowContext>(
        WindowContext::Options{DesktopType::remote, 1, [h](const char* n) { return dlsym(h, n); }, {}});
    bool done = false;
    window->platformFFI().init(QStringLiteral("remote")).then([&](Outcome<void>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  PlatformFFI& ffi() { return window->platformFFI(); }
  PallorinImpl& impl() { return *ffi().pallorinImpl(); }
  template <class Fn>
  Fn fn(const char* name) {
    return core<Fn>(handle, name);
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

void pumpUntil(const std::function<bool()>& done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A worker thread that queues work back to the window thread.
struct Worker {
  QThread thread;
  QObject worker;
  QObject window;
  Worker() {
    worker.moveToThread(&thread);
    thread.start();
  }
  ~Worker() {
    thread.quit();
    thread.wait();
  }
};

// ---- global events ------------------------------------------------------------------------

constexpr int kEvents = 1000;

void Ours_SmallGlobalEvents(benchmark::State& state) {
  Setup& s = setup();
  int seen = 0;
  s.ffi().registerEventHandler(QStringLiteral("cursor_position"), QStringLiteral("bench"),
                               [&](const EventMap&) {
                                 ++seen;
                                 return Future<void>::ready({});
                               });
  auto inject = s.fn<decltype(&standin_inject_global)>("standin_inject_global");
  const char* event = R"({"name":"cursor_position","x":"512","y":"384"})";
  for (auto _ : state) {
    seen = 0;
    for (int i = 0; i < kEvents; ++i) inject(event);
    pumpUntil([&] { return seen == kEvents; });
  }
  s.ffi().unregisterEventHandler(QStringLiteral("cursor_position"), QStringLiteral("bench"));
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Ours_SmallGlobalEvents)->Unit(benchmark::kMillisecond);

void Baseline_SmallGlobalEvents(benchmark::State& state) {
  setup();
  Worker w;
  const QByteArray event = QByteArrayLiteral(R"({"name":"cursor_position","x":"512","y":"384"})");
  int seen = 0;
  for (auto _ : state) {
    seen = 0;
    QObject* back = &w.window;
    QMetaObject::invokeMethod(
        &w.worker,
        [back, event, &seen] {
          for (int i = 0; i < kEvents; ++i) {
            QMetaObject::invokeMethod(
                back, [event, &seen] { seen += event.isEmpty() ? 0 : 1; }, Qt::QueuedConnection);
          }
        },
        Qt::QueuedConnection);
    pumpUntil([&] { return seen == kEvents; });
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(Baseline_SmallGlobalEvents)->Unit(benchmark::kMillisecond);

// About 1 MiB of recent peers in one "load_recent_peers" event.
void Ours_RecentPeers1MiB(benchmark::State& state) {
  Setup& s = setup();
  std::string scenario;
  const std::string note(480, 'n');
  for (int i = 0; i < 2000; ++i) {
    scenario +=
        json({{"peer",
               {{"id", std::to_string(100000000 + i)}, {"recent", true}, {"record", {{"note", note}}}}}})
            .dump() +
        "\n";
  }
  char err[256];
  s.fn<decltype(&standin_load_scenario)>("standin_load_scenario")(scenario.c_str(), err, sizeof err);
  std::size_t bytes = 0;
  s.ffi().registerEventHandler(QStringLiteral("load_recent_peers"), QStringLiteral("bench"),
                               [&](const EventMap& e) {
                                 bytes = e["peers"].get_ref<const std::string&>().size();
                                 return Future<void>::ready({});
                               });
  for (auto _ : state) {
    bytes = 0;
    bool done = false;
    s.impl().mainLoadRecentPeers().then([&](Outcome<void>) { done = true; });
    pumpUntil([&] { return done && bytes > 0; });
  }
  s.ffi().unregisterEventHandler(QStringLiteral("load_recent_peers"), QStringLiteral("bench"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(Ours_RecentPeers1MiB)->Unit(benchmark::kMillisecond);

void Baseline_RecentPeers1MiB(benchmark::State& state) {
  setup();
  Worker w;
  const QByteArray payload(1 << 20, 'p');
  for (auto _ : state) {
    bool done = false;
    QObject* back = &w.window;
    QMetaObject::invokeMethod(
        &w.worker,
        [back, payload, &done] {
          QByteArray copy = payload;
          copy.detach();  // the stand-in's text is made afresh as well
          QMetaObject::invokeMethod(
              back, [copy, &done] { done = !copy.isEmpty(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    pumpUntil([&] { return done; });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(Baseline_RecentPeers1MiB)->Unit(benchmark::kMillisecond);

// ---- frame notice to pixel view ----------------------------------------------------------

// A session whose stream carries rgba notices posted by the stand-in's
// worker; frames set in place at 1080p (display 0) and 2160p (display 1).
struct FrameSession {
  SessionId id = SessionId::createV4();
  std::unique_ptr<FrameHandshake> handshake;
  StreamSubscription sub;
  int held = 0;     // frames the consumer held
  int handled = 0;  // notices through the handshake
  int64_t port = 0;
  int64_t handshakeAllocs = 0;

  FrameSession() {
    Setup& s = setup();
    const QByteArray text = id.toText().toLatin1();
    s.fn<decltype(&standin_add_session)>("standin_add_session")(text.constData(), "bench");
    auto frame = s.fn<decltype(&standin_set_frame)>("standin_set_frame");
    frame(text.constData(), 0, int64_t{1920} * 1080 * 4);
    frame(text.constData(), 1, int64_t{3840} * 2160 * 4);
    handshake = std::make_unique<FrameHandshake>(s.ffi(), id);
    auto consumer = [this](int32_t, std::span<const uint8_t> view) {
      benchmark::DoNotOptimize(view.data());
      ++held;
      return Outcome<void>();
    };
    sub = s.impl().sessionStart(id, QStringLiteral("bench")).listen([this, consumer](EventToUI item) {
      if (auto* r = std::get_if<EventToUI::Rgba>(&item.value)) {
        const int64_t before = t_allocs;
        handshake->handle(r->field0, consumer);
        handshakeAllocs += t_allocs - before;
        ++handled;
      }
    });
  }
};

// One for all runs (the stand-in keeps room for 16 frames set by tests).
FrameSession& frameSession() {
  static FrameSession* f = [] {
    Setup& s = setup();
    auto setLog = s.fn<decltype(&standin_set_call_log)>("standin_set_call_log");
    auto log = s.fn<decltype(&standin_call_log)>("standin_call_log");
    setLog(1);  // to read the stream's port from the record
    auto* made = new FrameSession;
    const std::string text = standin_read_text(log);
    setLog(0);
    for (const auto& e : json::parse(text)) {
      if (e.value("call", "") == "session_start") made->port = e["port"];
    }
    return made;
  }();
  return *f;
}

void frameNotice(benchmark::State& state, int32_t display) {
  Setup& s = setup();
  auto post = s.fn<decltype(&standin_post)>("standin_post");
  FrameSession& f = frameSession();
  f.handshakeAllocs = 0;
  const int heldBefore = f.held;
  const std::string notice = json::array({0, json::array({1, display})}).dump();
  for (auto _ : state) {
    const int before = f.handled;
    post(f.port, notice.c_str());
    pumpUntil([&] { return f.handled > before; });
  }
  if (f.held - heldBefore != static_cast<int>(state.iterations()))
    state.SkipWithError("a frame was not viewed");
  const double perFrame = static_cast<double>(f.handshakeAllocs) / static_cast<double>(state.iterations());
  state.counters["handshake_allocs_per_frame"] = perFrame;
  if (perFrame != 0) state.SkipWithError("FrameHandshake allocated on the frame path");
}

void Ours_FrameNoticeToView(benchmark::State& state) { frameNotice(state, 0); }
BENCHMARK(Ours_FrameNoticeToView);

void Baseline_FrameNoticeToView(benchmark::State& state) {
  setup();
  Worker w;
  int seen = 0;
  for (auto _ : state) {
    const int before = seen;
    QObject* back = &w.window;
    QMetaObject::invokeMethod(
        &w.worker,
        [back, &seen] {
          QMetaObject::invokeMethod(
              back, [&seen] { ++seen; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    pumpUntil([&] { return seen > before; });
  }
}
BENCHMARK(Baseline_FrameNoticeToView);

// 2160p against 1080p: the view is not a copy, so the size does not count.
void Ours_FrameNoticeToViewAt2160p(benchmark::State& state) { frameNotice(state, 1); }
BENCHMARK(Ours_FrameNoticeToViewAt2160p);

void Baseline_FrameNoticeToViewAt2160p(benchmark::State& state) { frameNotice(state, 0); }
BENCHMARK(Baseline_FrameNoticeToViewAt2160p);

// ---- 10,000 paced frames -----------------------------------------------------------------

void Ours_TenThousandPacedFrames(benchmark::State& state) {
  Setup& s = setup();
  char err[256];
  s.fn<decltype(&standin_load_scenario)>("standin_load_scenario")(
      R"({"peer": {"id": "pace", "displays": [[320, 240], [640, 360]]}})", err, sizeof err);
  auto step = s.fn<decltype(&standin_step)>("standin_step");
  auto violations = s.fn<decltype(&standin_handshake_violations)>("standin_handshake_violations");
  const SessionId id = SessionId::createV4();
  (void)s.impl().sessionAddSync(id, QStringLiteral("pace"), false, false, false, false, false, QString(),
                                false, QString(), false, std::nullopt);
  FrameHandshake handshake(s.ffi(), id);
  int frames = 0;
  int inFlight[2] = {0, 0};
  int maxInFlight = 0;
  auto sub = s.impl().sessionStart(id, QStringLiteral("pace")).listen([&](EventToUI item) {
    if (auto* r = std::get_if<EventToUI::Rgba>(&item.value)) {
      maxInFlight = std::max(maxInFlight, ++inFlight[r->field0]);
      handshake.handle(r->field0, [&](int32_t, std::span<const uint8_t>) { return Outcome<void>(); });
      --inFlight[r->field0];
      ++frames;
    }
  });
  // Both displays shown: the peer streams each of them.
  s.impl().sessionSwitchDisplay(true, id, {0, 1}).then([](Outcome<void>) {});
  long growth = 0;
  for (auto _ : state) {
    frames = 0;
    long start = 0;
    while (frames < 10000) {
      step();
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      if (frames >= 1000 && start == 0) start = benchResidentKib();  // after the warm-up
    }
    growth = benchResidentKib() - start;
  }
  state.counters["rss_growth_kib_after_warmup"] = static_cast<double>(growth);
  state.counters["max_frames_in_flight_per_display"] = maxInFlight;
  state.counters["handshake_violations"] = static_cast<double>(violations());
  if (maxInFlight > 1 || violations() != 0) state.SkipWithError("more than one frame in flight");
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(Ours_TenThousandPacedFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
