// Session toolbar costs, each beside its baseline, offscreen:
//   EnterLeave   10,000 pointer enter/leave pairs over the image (each
//                restarts the 5 s auto-collapse wait); baseline 10,000
//                restarts of a single-shot QTimer.
//   OpenMenu     building the control menu's rows from a list of 16
//                entries; baseline 16 plain QActions added to a QMenu.
//   Frames       600 frames of 1920 x 1080 painted into a page under the
//                expanded toolbar, each with the change notice of the
//                session model that a frame sends; baseline the same with
//                "hide-toolbar" on. The toolbar must neither rebuild its
//                row nor lay itself out again for a frame: the counters
//                rebuilds and relayouts must stay 0 (a breach fails the run).
//                It lies over the image and so is painted with each frame;
//                that paint copies the pictures its parts keep.
//   SliderChanged 1,000 moves of the custom-scale slider; baseline 1,000
//                position-to-percent mappings, each restarting a single-shot
//                QTimer. No bridge call may happen before the moves rest (the
//                counter bridge_calls; a call fails the run).
//   MenusAndRebuilds (no baseline) 1,000 control menus built and dropped and
//                1,000 row rebuilds; the counter rss_growth_kb is the resident
//                memory left over afterwards, to be near 0.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

#include <memory>

#include "test_support/bench_memory.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_docking.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"

namespace {

QApplication& toolbarBenchApp() {
  static int argc = 1;
  static char name[] = "toolbar_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The remote image: a 1920 x 1080 frame drawn 1:1 over the whole page.
class FrameView final : public QWidget {
 public:
  explicit FrameView(QWidget* parent) : QWidget(parent), frame_(1920, 1080, QImage::Format_RGB32) {
    frame_.fill(Qt::darkCyan);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(0, 0, frame_);
    ++painted;
  }

 public:
  int painted = 0;

 private:
  QImage frame_;
};

struct ToolbarBenchWindow {
  ToolbarBenchWindow() {
    toolbarBenchApp();
    w.fake->setHandler("translate",
                       [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("session_get_toggle_option",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(false); });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    ffi->id = QStringLiteral("123456789");
    ui::initSharedStates(*w.ctx, ffi->id);
    ffi->ffiModel->pi.displays.set({ui::Display{}});
    ffi->ffiModel->pi.isSet.set(true);
    state = std::make_shared<ui::ToolbarState>(*w.ctx);
  }
  ~ToolbarBenchWindow() {
    page.reset();
    ui::removeSharedStates(*w.ctx, ffi->id);
  }
  ui::RemoteToolbar& toolbar() {
    page = std::make_unique<QWidget>();
    page->resize(1920, 1080);
    image = new FrameView(page.get());
    image->setGeometry(page->rect());
    auto* t = new ui::RemoteToolbar(*w.ctx, ffi->id, ffi->weak(), state, {}, page.get());
    t->placeIn(page->rect());
    page->show();
    for (int i = 0; i < 3; ++i) {
      ui::test::drain();
      w.clock->advance(0);
    }
    return *t;
  }

  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
  std::shared_ptr<ui::ToolbarState> state;
  std::unique_ptr<QWidget> page;
  FrameView* image = nullptr;
};

void Ours_EnterLeave(benchmark::State& s) {
  ToolbarBenchWindow b;
  ui::ToolbarDocking docking(*b.w.ctx, b.ffi->weak(), b.state);
  for (auto _ : s) {
    for (int i = 0; i < 10000; ++i) {
      docking.imageEnteredOrLeft(true);
      docking.imageEnteredOrLeft(false);
    }
  }
}
BENCHMARK(Ours_EnterLeave)->Unit(benchmark::kMillisecond);

void Baseline_EnterLeave(benchmark::State& s) {
  toolbarBenchApp();
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(5000);
  for (auto _ : s) {
    for (int i = 0; i < 10000; ++i) timer.start();
  }
}
BENCHMARK(Baseline_EnterLeave)->Unit(benchmark::kMillisecond);

std::vector<ui::ToolbarMenuEntry> toolbarBenchEntries() {
  std::vector<ui::ToolbarMenuEntry> list;
  for (int i = 0; i < 16; ++i) {
    ui::ToolbarMenuEntry e;
    e.key = QStringLiteral("entry %1").arg(i);
    e.text = e.key;
    e.action = [] {};
    list.push_back(std::move(e));
  }
  return list;
}

void Ours_OpenMenu(benchmark::State& s) {
  ToolbarBenchWindow b;
  for (auto _ : s) {
    ui::ToolbarMenu menu(b.ffi->weak(), nullptr, QString());
    menu.setEntries(toolbarBenchEntries());
    benchmark::DoNotOptimize(menu.actions().size());
  }
}
BENCHMARK(Ours_OpenMenu);

void Baseline_OpenMenu(benchmark::State& s) {
  toolbarBenchApp();
  for (auto _ : s) {
    QMenu menu;
    for (int i = 0; i < 16; ++i) menu.addAction(QStringLiteral("entry %1").arg(i));
    benchmark::DoNotOptimize(menu.actions().size());
  }
}
BENCHMARK(Baseline_OpenMenu);

void frames(benchmark::State& s, bool hidden) {
  ToolbarBenchWindow b;
  ui::RemoteToolbar& t = b.toolbar();
  if (hidden) {
    b.state->switchHide(b.ffi->sessionId);
    ui::test::drain();
  }
  if (t.isVisible() == hidden) {
    s.SkipWithError(hidden ? "toolbar still shown" : "toolbar not shown");
    return;
  }
  const int rebuilds = t.row()->rebuildCount();
  const int relayouts = t.relayoutCount();
  // The page with its children painted into the window's backing picture.
  QImage target(b.page->size(), QImage::Format_RGB32);
  const int painted = b.image->painted;
  for (auto _ : s) {
    for (int i = 0; i < 600; ++i) {
      b.ffi->ffiModel->notifyListeners();
      b.page->render(&target);
    }
  }
  benchmark::DoNotOptimize(target.constBits());
  s.counters["painted"] = b.image->painted - painted;
  s.counters["rebuilds"] = t.row()->rebuildCount() - rebuilds;
  s.counters["relayouts"] = t.relayoutCount() - relayouts;
  if (t.row()->rebuildCount() != rebuilds || t.relayoutCount() != relayouts)
    s.SkipWithError("a frame rebuilt or laid out the toolbar");
}
void Ours_Frames(benchmark::State& s) { frames(s, false); }
void Baseline_Frames(benchmark::State& s) { frames(s, true); }
BENCHMARK(Ours_Frames)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Frames)->Unit(benchmark::kMillisecond);

}  // namespace

void Ours_SliderChanged(benchmark::State& s) {
  ToolbarBenchWindow b;
  ui::CustomScaleControls controls(*b.w.ctx, b.ffi->weak());
  size_t early = 0;
  for (auto _ : s) {
    const size_t before = b.w.fake->calls().size();
    for (int i = 0; i < 1000; ++i) controls.onSliderChanged(i / 1000.0);
    early += b.w.fake->calls().size() - before;
    s.PauseTiming();
    b.w.clock->advance(ui::CustomScaleControls::kDebounceMs);
    ui::test::drain();
    s.ResumeTiming();
  }
  s.counters["bridge_calls"] = static_cast<double>(early);
  if (early != 0) s.SkipWithError("the slider called the bridge before it rested");
}
BENCHMARK(Ours_SliderChanged)->Unit(benchmark::kMicrosecond);

void Baseline_SliderChanged(benchmark::State& s) {
  toolbarBenchApp();
  QTimer timer;
  timer.setSingleShot(true);
  timer.setInterval(static_cast<int>(ui::CustomScaleControls::kDebounceMs));
  for (auto _ : s) {
    for (int i = 0; i < 1000; ++i) {
      benchmark::DoNotOptimize(ui::CustomScaleControls::mapPosToPercent(i / 1000.0));
      timer.start();
    }
  }
}
BENCHMARK(Baseline_SliderChanged)->Unit(benchmark::kMicrosecond);

void menusAndRebuilds(ToolbarBenchWindow& b, ui::RemoteToolbar& t, int times) {
  for (int i = 0; i < times; ++i) {
    {
      ui::ToolbarMenu menu(b.ffi->weak(), nullptr, QString());
      menu.setEntries(toolbarBenchEntries());
    }
    t.row()->setEdge(i % 2 ? ui::ToolbarEdge::top : ui::ToolbarEdge::left);
    ui::test::drain();
  }
}

void Memory_MenusAndRebuilds(benchmark::State& s) {
  ToolbarBenchWindow b;
  ui::RemoteToolbar& t = b.toolbar();
  // A first round lets caches and allocator pools reach their size.
  menusAndRebuilds(b, t, 100);
  const int rebuilds = t.row()->rebuildCount();
  const long before = benchResidentKib();
  for (auto _ : s) menusAndRebuilds(b, t, 1000);
  s.counters["rebuilds"] = t.row()->rebuildCount() - rebuilds;
  s.counters["rss_growth_kb"] = static_cast<double>(benchResidentKib() - before);
}
BENCHMARK(Memory_MenusAndRebuilds)->Iterations(1)->Unit(benchmark::kMillisecond);
