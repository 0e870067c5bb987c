// The interface core's costs, each beside its baseline: a registry lookup by
// a cached key against a string-keyed hash map, an observable with ten
// listeners against ten std::function calls, a task resumed after a settled
// bridge future against one queued Qt call, is_custom_client through the
// Bridge interface against PallorinImpl directly (stand-in core), and a
// debug line below the active level against the level check alone.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QMetaObject>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <zyk_common/log.hpp>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "ui/core/observable.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/registry.hpp"
#include "ui/core/task.hpp"

namespace {

// Each benchmark builds its data before the timed loop, so the loop holds little besides the
// operation compared. The registry, observable and log cases need no Qt application. The task and
// bridge cases share one, and the task cases deliver posted events by hand instead of running an
// event loop. The two bridge cases also share one window over a dynamically loaded core, started
// on first use. Task counters are compared with the expected number, so work that did not happen
// is reported as an error and not as a fast time.
QCoreApplication& app() {
  // QCoreApplication takes argc by reference and keeps using argv, so both need static storage to
  // stay valid as long as the application does.
  static int argc = 1;
  static char name[] = "ui_core_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

struct PeerState {
  int value = 1;
};

// ---- registry -------------------------------------------------------------
void Ours_RegistryTryFind(benchmark::State& state) {
  ui::Registry registry;
  for (int i = 0; i < 200; ++i) {
    registry.put(QStringLiteral("current_display_%1").arg(i), std::make_shared<PeerState>());
  }
  // Built once outside the loop, so the time covers the lookup and not the making of the key. The
  // entries run from 0 to 199, so 123 is a hit.
  const auto key = ui::RegistryKey::of<PeerState>(QStringLiteral("current_display_123"));
  for (auto _ : state) benchmark::DoNotOptimize(registry.tryFind<PeerState>(key));
}
BENCHMARK(Ours_RegistryTryFind);

void Baseline_RegistryTryFind(benchmark::State& state) {
  std::unordered_map<std::string, std::shared_ptr<void>> map;
  for (int i = 0; i < 200; ++i)
    map.emplace("current_display_" + std::to_string(i), std::make_shared<PeerState>());
  const std::string key = "current_display_123";
  for (auto _ : state) {
    auto it = map.find(key);
    benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second.get());
  }
}
BENCHMARK(Baseline_RegistryTryFind);

// ---- observable -----------------------------------------------------------
void Ours_ObservableSet10(benchmark::State& state) {
  ui::Observable<int> value(0);
  int sum = 0;
  // Declared after value and sum and so destroyed before them, while what the listeners refer to
  // still exists.
  std::vector<ui::Subscription> subs;
  for (int i = 0; i < 10; ++i) subs.push_back(value.listen([&] { sum += value.get(); }));
  int v = 0;
  // Every step sets a different value, so the result does not depend on how set treats an
  // unchanged one.
  for (auto _ : state) value.set(++v);
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(Ours_ObservableSet10);

void Baseline_ObservableSet10(benchmark::State& state) {
  int current = 0;
  int sum = 0;
  std::vector<std::function<void()>> fns;
  for (int i = 0; i < 10; ++i) fns.emplace_back([&] { sum += current; });
  for (auto _ : state) {
    ++current;
    for (auto& f : fns) f();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(Baseline_ObservableSet10);

// ---- tasks ----------------------------------------------------------------
ui::Task<void> awaitReady(int& resumed) {
  auto r = co_await bridge::Future<int>::ready(1);
  resumed += r.value();
}

void Ours_AwaitSettledFuture(benchmark::State& state) {
  app();
  ui::VirtualClock clock;
  ui::TaskScope scope(clock);
  int resumed = 0;
  for (auto _ : state) {
    ui::spawn(scope, "bench", awaitReady(resumed));
    // Runs what the task posted within the same iteration, so that its cost is measured and
    // nothing piles up.
    QCoreApplication::sendPostedEvents();
  }
  if (resumed != static_cast<int>(state.iterations())) state.SkipWithError("a task did not resume");
}
BENCHMARK(Ours_AwaitSettledFuture);

void Baseline_AwaitSettledFuture(benchmark::State& state) {
  app();
  QObject context;
  int resumed = 0;
  for (auto _ : state) {
    // A queued connection posts the call even though context lives in this thread; the default
    // would run it at once and measure no event.
    QMetaObject::invokeMethod(
        &context, [&] { ++resumed; }, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents();
  }
  benchmark::DoNotOptimize(resumed);
}
BENCHMARK(Baseline_AwaitSettledFuture);

// The vector lives in the coroutine frame across the wait, so the heap check also covers a local
// that owns memory. Its 64 / 64 adds 1 to done.
ui::Task<void> sleepOnce(ui::TaskScope& scope, int& done) {
  std::vector<char> local(64);
  co_await ui::sleepFor(scope, 1000);
  done += static_cast<int>(local.size() / 64);
}

// 10,000 tasks pending on timers: the heap in use once they finished, less
// the heap in use before (counter "leftBytes", expected 0).
void Ours_TenThousandSleepingTasks(benchmark::State& state) {
  app();
  ui::VirtualClock clock;
  int64_t left = 0;
  for (auto _ : state) {
    ui::TaskScope scope(clock);
    // Clears events posted earlier, so that their memory is not part of the starting figure.
    QCoreApplication::sendPostedEvents();
    const auto before = mallinfo2().uordblks;
    int done = 0;
    for (int i = 0; i < 10000; ++i) ui::spawn(scope, "sleep", sleepOnce(scope, done));
    // The virtual clock moves by the full sleep time, which makes all 10,000 sleeps due without
    // real waiting. Posted events are delivered before the check.
    clock.advance(1000);
    QCoreApplication::sendPostedEvents();
    if (done != 10000 || scope.pending() != 0) state.SkipWithError("tasks did not finish");
    // Signed values let a shrunken heap show as a negative number instead of wrapping. Each
    // iteration overwrites left, so the counter shows the last one.
    left = static_cast<int64_t>(mallinfo2().uordblks) - static_cast<int64_t>(before);
  }
  state.counters["leftBytes"] = static_cast<double>(left);
}
BENCHMARK(Ours_TenThousandSleepingTasks)->Iterations(5);

// ---- Bridge& over the stand-in core ---------------------------------------
struct StandInWindow {
  void* handle = dlopen(CORE_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
  std::unique_ptr<bridge::WindowContext> window;
  StandInWindow() {
    app();
    // Called before the window exists, so the setting already holds for the calls made while the
    // window starts.
    reinterpret_cast<decltype(&standin_set_call_log)>(dlsym(handle, "standin_set_call_log"))(0);
    void* h = handle;
    window = std::make_unique<bridge::WindowContext>(bridge::WindowContext::Options{
        bridge::DesktopType::main, std::nullopt, [h](const char* n) { return dlsym(h, n); }, {}, {}});
    bool done = false;
    // The callback writes to the local done, which stays valid because the constructor does not
    // return until it has run. WaitForMoreEvents sleeps between events instead of spinning.
    window->platformFFI().init(QStringLiteral("main")).then([&](bridge::Outcome<void>) { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};
StandInWindow& standIn() {
  static auto* w = new StandInWindow;
  return *w;
}

void Ours_IsCustomClient(benchmark::State& state) {
  bridge::Bridge& b = *standIn().window->platformFFI().ffiBind();
  for (auto _ : state) benchmark::DoNotOptimize(b.isCustomClient());
}
BENCHMARK(Ours_IsCustomClient);

void Baseline_IsCustomClient(benchmark::State& state) {
  bridge::PallorinImpl& impl = *standIn().window->platformFFI().pallorinImpl();
  for (auto _ : state) benchmark::DoNotOptimize(impl.isCustomClient());
}
BENCHMARK(Baseline_IsCustomClient);

// ---- a debug line below the active level ----------------------------------
const zyk_common::log::Target kBenchLog{"ui::bench"};

// 32 values of 24 bytes make 768 bytes and the keys add 150, so the map is about a kilobyte of
// JSON.
ui::Json kiloMap() {
  ui::Json m = ui::Json::object();
  for (int i = 0; i < 32; ++i) m["key" + std::to_string(i)] = std::string(24, 'v');
  return m;
}

void Ours_DebugLineBelowLevel(benchmark::State& state) {
  // Debug lies below Info, so the line is dropped. A time far above the baseline would mean that
  // redaction and JSON writing run all the same.
  zyk_common::log::set_levels(zyk_common::log::Level::Info, {});
  const ui::Json args = kiloMap();
  for (auto _ : state) {
    ZLOG_DEBUG(kBenchLog, "call {}", ui::writeJson(ui::redactForLog(args)));
    // Makes the compiler assume that memory changed, so it cannot move the level check out of the
    // loop.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Ours_DebugLineBelowLevel);

// The level check alone, as a statement makes it, with the same map at hand.
void Baseline_DebugLineBelowLevel(benchmark::State& state) {
  zyk_common::log::set_levels(zyk_common::log::Level::Info, {});
  const ui::Json args = kiloMap();
  for (auto _ : state) {
    if (kBenchLog.enabled(zyk_common::log::Level::Debug)) benchmark::DoNotOptimize(args);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Baseline_DebugLineBelowLevel);

}  // namespace
