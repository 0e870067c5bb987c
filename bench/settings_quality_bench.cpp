// The custom image quality's slider, beside its baseline:
//   QualitySlider 1,000 slider moves, each a new value, into the quality
//                 debouncer on the window's Qt timers and clock (each moves
//                 the 1 s deadline); baseline 1,000 restarts of a plain
//                 single-shot QTimer. At most 1.5x.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include "ui/core/clock.hpp"
#include "ui/models/setting_widgets.hpp"

namespace {

QCoreApplication& qualityBenchApp() {
  static int argc = 1;
  static char name[] = "settings_quality_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

void Ours_QualitySlider(benchmark::State& state) {
  qualityBenchApp();
  ui::QtTimers timers;
  ui::QtClock clock;
  int sent = 0;
  ui::RememberingDebouncer debouncer(timers, clock, ui::kCustomQualityDebounceMs, ui::kDefaultCustomQuality,
                                     [&sent](double) { ++sent; });
  double value = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) debouncer.give(value += 5);
  }
  benchmark::DoNotOptimize(sent);
}
BENCHMARK(Ours_QualitySlider)->Unit(benchmark::kMicrosecond);

void Baseline_QualitySlider(benchmark::State& state) {
  qualityBenchApp();
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(static_cast<int>(ui::kCustomQualityDebounceMs));
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) timer.start();
  }
}
BENCHMARK(Baseline_QualitySlider)->Unit(benchmark::kMicrosecond);

}  // namespace
