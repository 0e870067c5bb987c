// The bridge's costs against the stand-in core, each beside its baseline:
// sync calls against the same C functions called directly, async calls
// against a plain Qt queued round trip, the frame view against a copy of a
// 1080p frame, a reply of many kind-8 items against one of a tenth as many.
// A malloc hook counts every heap allocation in the process.

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "cobject_builder.hpp"
#include "core_standin/standin_api.h"

// ---- allocation counting: every malloc of the process passes here ----------------

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);

namespace {
std::atomic<int64_t> g_allocs{0};
std::atomic<int64_t> g_frees{0};
}  // namespace

extern "C" void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n) {
  if (p == nullptr) g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) {
  if (p != nullptr) g_frees.fetch_add(1, std::memory_order_relaxed);
  __libc_free(p);
}

namespace {

using namespace bridge;

template <class Fn>
Fn core(void* handle, const char* name) {
  return reinterpret_cast<Fn>(dlsym(handle, name));
}

struct Setup {
  void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<WindowContext> window;
  SessionId session = SessionId::createV4();

  Setup() {
    static int argc = 1;
    static char name[] = "bridge_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QCoreApplication>(argc, argv);
    core<decltype(&standin_set_call_log)>(handle, "standin_set_call_log")(0);
    void* h = handle;
    window = std::make_unique<WindowContext>(
        WindowContext::Options{DesktopType::remote, 1, [h](const char* n) { return dlsym(h, n); }, {}});
    bool done = false;
    window->platformFFI().init(QStringLiteral("remote")).then([&](Outcome<void>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto frame = core<decltype(&standin_set_frame)>(handle, "standin_set_frame");
    const QByteArray text = session.toText().toLatin1();
    frame(text.constData(), 0, int64_t{1920} * 1080 * 4);
    frame(text.constData(), 1, int64_t{3840} * 2160 * 4);
  }
  PallorinImpl& impl() { return *window->platformFFI().pallorinImpl(); }
  PlatformFFI& ffi() { return window->platformFFI(); }
};

Setup& setup() {
  static Setup* s = new Setup;
  return *s;
}

// ---- sync ---------------------------------------------------------------------------

void Ours_SyncIsCustomClient(benchmark::State& state) {
  auto& impl = setup().impl();
  for (auto _ : state) benchmark::DoNotOptimize(impl.isCustomClient().value());
}
BENCHMARK(Ours_SyncIsCustomClient);

void Baseline_SyncIsCustomClient(benchmark::State& state) {
  void* h = setup().handle;
  auto call = core<wire_is_custom_client_t>(h, "wire_is_custom_client");
  auto release = core<free_WireSyncReturn_t>(h, "free_WireSyncReturn");
  for (auto _ : state) {
    WireSyncReturn r = call();
    benchmark::DoNotOptimize(r->v.list.items[0]->v.b);
    release(r);
  }
}
BENCHMARK(Baseline_SyncIsCustomClient);

void Ours_SyncGetLocalUiOption(benchmark::State& state) {
  auto& impl = setup().impl();
  const QString key = QStringLiteral("k");
  for (auto _ : state) benchmark::DoNotOptimize(impl.getLocalUiOption(key).value());
}
BENCHMARK(Ours_SyncGetLocalUiOption);

void Baseline_SyncGetLocalUiOption(benchmark::State& state) {
  void* h = setup().handle;
  auto alloc = core<new_uint_8_list_0_t>(h, "new_uint_8_list_0");
  auto call = core<wire_get_local_ui_option_t>(h, "wire_get_local_ui_option");
  auto release = core<free_WireSyncReturn_t>(h, "free_WireSyncReturn");
  for (auto _ : state) {
    wire_uint_8_list* k = alloc(1);
    k->ptr[0] = 'k';
    WireSyncReturn r = call(k);
    benchmark::DoNotOptimize(QString::fromUtf8(r->v.list.items[0]->v.text));
    release(r);
  }
}
BENCHMARK(Baseline_SyncGetLocalUiOption);

// ---- async ----------------------------------------------------------------------------

// The plain Qt round trip: window -> worker thread -> window, small payload.
struct QtRoundTrip {
  QThread thread;
  QObject worker;
  QObject window;
  QtRoundTrip() {
    worker.moveToThread(&thread);
    thread.start();
  }
  ~QtRoundTrip() {
    thread.quit();
    thread.wait();
  }
  void send(QString payload, std::function<void(QString)> done) {
    QObject* back = &window;
    QMetaObject::invokeMethod(
        &worker,
        [back, payload, done] {
          QMetaObject::invokeMethod(
              back, [payload, done] { done(payload); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
  }
};

// The bridge's round trip through a reading call (main_get_option), which
// the stand-in answers from memory.
void Ours_AsyncRoundTrip(benchmark::State& state) {
  auto& impl = setup().impl();
  for (auto _ : state) {
    bool done = false;
    impl.mainGetOption(QStringLiteral("k")).then([&](Outcome<QString>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(Ours_AsyncRoundTrip);

void Baseline_AsyncRoundTrip(benchmark::State& state) {
  setup();
  QtRoundTrip rt;
  for (auto _ : state) {
    bool done = false;
    rt.send(QStringLiteral("v"), [&](QString) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(Baseline_AsyncRoundTrip);

// The same through a writing call (set_local_ui_option): the stand-in also
// hands its stores to the state file's coalesced writer.
void Ours_AsyncWriteRoundTrip(benchmark::State& state) {
  auto& impl = setup().impl();
  for (auto _ : state) {
    bool done = false;
    impl.setLocalUiOption(QStringLiteral("k"), QStringLiteral("v")).then([&](Outcome<void>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(Ours_AsyncWriteRoundTrip);

void Baseline_AsyncWriteRoundTrip(benchmark::State& state) {
  setup();
  QtRoundTrip rt;
  for (auto _ : state) {
    bool done = false;
    rt.send(QStringLiteral("v"), [&](QString) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}
BENCHMARK(Baseline_AsyncWriteRoundTrip);

constexpr int kInFlight = 10000;

void Ours_AsyncInFlight10k(benchmark::State& state) {
  auto& impl = setup().impl();
  const std::size_t ports = PortRegistry::instance().openPorts();
  int64_t net = 0;
  for (auto _ : state) {
    const int64_t before = g_allocs.load() - g_frees.load();
    int done = 0;
    for (int i = 0; i < kInFlight; ++i) {
      impl.mainGetOption(QStringLiteral("k")).then([&](Outcome<QString>) { ++done; });
    }
    while (done < kInFlight) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QCoreApplication::sendPostedEvents();
    net += g_allocs.load() - g_frees.load() - before;
  }
  if (PortRegistry::instance().openPorts() != ports) state.SkipWithError("ports left open");
  state.counters["net_allocs_per_burst"] = static_cast<double>(net) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(Ours_AsyncInFlight10k)->Unit(benchmark::kMillisecond);

void Baseline_AsyncInFlight10k(benchmark::State& state) {
  setup();
  QtRoundTrip rt;
  for (auto _ : state) {
    int done = 0;
    for (int i = 0; i < kInFlight; ++i) rt.send(QStringLiteral("v"), [&](QString) { ++done; });
    while (done < kInFlight) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}
BENCHMARK(Baseline_AsyncInFlight10k)->Unit(benchmark::kMillisecond);

// ---- frame view ---------------------------------------------------------------------------

void frameView(benchmark::State& state, int32_t display) {
  Setup& s = setup();
  PlatformFFI& ffi = s.ffi();
  const int64_t before = g_allocs.load();
  for (auto _ : state) {
    const uint64_t size = ffi.getRgbaSize(s.session, display).value();
    auto view = ffi.getRgba(s.session, display, size);
    benchmark::DoNotOptimize(view.data());
    static_cast<void>(ffi.nextRgba(s.session, display));
  }
  const double perFrame =
      static_cast<double>(g_allocs.load() - before) / static_cast<double>(state.iterations());
  state.counters["allocs_per_frame"] = perFrame;
  if (perFrame != 0) state.SkipWithError("heap allocations on the frame path");
}

// One 1080p frame: size, view, next; its baseline copies the frame once.
void Ours_FrameView(benchmark::State& state) { frameView(state, 0); }
BENCHMARK(Ours_FrameView);

void Baseline_FrameView(benchmark::State& state) {
  std::vector<uint8_t> from(std::size_t{1920} * 1080 * 4, 1);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Baseline_FrameView);

// The same at 2160p; its baseline is the 1080p view, so the ratio shows that
// the cost does not grow with the frame.
void Ours_FrameViewAt2160p(benchmark::State& state) { frameView(state, 1); }
BENCHMARK(Ours_FrameViewAt2160p);

void Baseline_FrameViewAt2160p(benchmark::State& state) { frameView(state, 0); }
BENCHMARK(Baseline_FrameViewAt2160p);

// ---- kind-8 items ------------------------------------------------------------------------

// One reply holding `count` kind-8 items: posted from this thread (as a core
// thread would, scanned and copied under the port's lock), delivered on the
// window thread, every item read as a value, then dropped (each released).
// The core's tree is built once; a post only reads it.
void externalItems(benchmark::State& state, int count) {
  setup();
  test::TreeBuilder tree;
  std::vector<UiCObject*> items;
  items.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) items.push_back(tree.external(UI_ELEM_UINT8, {i & 0xff}));
  UiCObject* reply = tree.list({tree.i32(0), tree.list(std::move(items))});
  WindowRuntime runtime;
  for (auto _ : state) {
    std::size_t read = 0;
    const int64_t port = runtime.openPort(PortKind::Async, QString(), [&read](Outcome<OwnedTree>&& msg) {
      if (!msg) return false;
      const OwnedTree& t = msg.value();
      const UiCObject* list = t.root()->v.list.items[1];
      for (intptr_t i = 0; i < list->v.list.count; ++i) {
        read += toValue(list->v.list.items[i], t.adopted()).get<Bytes>()->size();
      }
      return false;
    });
    if (!PortRegistry::instance().post(port, reply)) state.SkipWithError("post refused");
    runtime.drain();
    if (read != static_cast<std::size_t>(count)) state.SkipWithError("items not read");
  }
  if (test::TreeBuilder::releases().load() != static_cast<int>(state.iterations()) * count) {
    state.SkipWithError("kind-8 items not released once each");
  }
  test::TreeBuilder::releases() = 0;
  state.SetItemsProcessed(state.iterations() * count);
}

// 100,000 items; its baseline is 10,000, so the ratio shows how the cost
// grows with the count (10 when linear).
void Ours_ExternalItems100k(benchmark::State& state) { externalItems(state, 100000); }
BENCHMARK(Ours_ExternalItems100k)->Unit(benchmark::kMillisecond);

void Baseline_ExternalItems100k(benchmark::State& state) { externalItems(state, 10000); }
BENCHMARK(Baseline_ExternalItems100k)->Unit(benchmark::kMillisecond);

}  // namespace
