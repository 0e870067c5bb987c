// The tab strip's wheel step beside its baseline: moving the scroll offset
// of a 500-tab strip and updating each item's visible fraction (and the
// drop-down's list of mostly hidden tabs), as `TabStripView::scrollTo` does
// short of asking for a repaint, against a plain loop intersecting 500
// rectangles with the viewport. Allocations per step are reported.
#include <benchmark/benchmark.h>

#include <QRectF>
#include <QString>

#include <vector>

#include "counting_new.hpp"
#include "ui/windows/desktop_tab.hpp"

namespace {

constexpr int kFrameBenchTabs = 500;
constexpr double kFrameBenchViewport = 1200;
constexpr double kFrameBenchItemWidth = 140;
// A wheel notch (2.5 × 120), back and forth over a span so that items keep
// crossing the 0.75 line as they would in use.
constexpr double kFrameBenchStep = 300;
constexpr int kFrameBenchSpan = 40;

double frameBenchOffset(int step) {
  const int phase = step % (2 * kFrameBenchSpan);
  const int k = phase < kFrameBenchSpan ? phase : 2 * kFrameBenchSpan - phase;
  return 1000 + k * kFrameBenchStep;
}

void Ours_TabStripWheelStep(benchmark::State& state) {
  std::vector<ui::TabInfo> tabs(kFrameBenchTabs);
  std::vector<double> widths;
  for (int i = 0; i < kFrameBenchTabs; ++i) {
    tabs[static_cast<std::size_t>(i)].key = QStringLiteral("peer-%1").arg(i);
    widths.push_back(kFrameBenchItemWidth + (i % 7) * 3);
  }
  ui::TabStripGeometry geometry;
  geometry.setItems(widths);
  geometry.setViewport(kFrameBenchViewport);
  ui::InvisibleTabKeys invisible;
  invisible.update(geometry, tabs);
  int step = 0;
  const uint64_t before = allocation_count();
  for (auto _ : state) {
    geometry.setOffset(frameBenchOffset(++step));
    invisible.update(geometry, tabs, false);
    benchmark::DoNotOptimize(invisible.keys().get().size());
  }
  state.counters["allocs_per_step"] =
      benchmark::Counter(static_cast<double>(allocation_count() - before) / static_cast<double>(state.iterations()));
  state.counters["allocs_per_item"] = benchmark::Counter(static_cast<double>(allocation_count() - before) /
                                                         static_cast<double>(state.iterations() * kFrameBenchTabs));
}
BENCHMARK(Ours_TabStripWheelStep);

void Baseline_TabStripWheelStep(benchmark::State& state) {
  std::vector<QRectF> rects;
  double left = 0;
  for (int i = 0; i < kFrameBenchTabs; ++i) {
    const double w = kFrameBenchItemWidth + (i % 7) * 3;
    rects.emplace_back(left, 0, w, 28);
    left += w;
  }
  int step = 0;
  for (auto _ : state) {
    const QRectF viewport(frameBenchOffset(++step), 0, kFrameBenchViewport, 28);
    int hidden = 0;
    for (const QRectF& r : rects) {
      const QRectF shown = r.intersected(viewport);
      if (shown.width() < 0.75 * r.width()) ++hidden;
    }
    benchmark::DoNotOptimize(hidden);
  }
}
BENCHMARK(Baseline_TabStripWheelStep);

}  // namespace
