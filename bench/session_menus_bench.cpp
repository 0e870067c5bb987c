// Display, monitor and keyboard menu costs, each beside its baseline,
// offscreen:
//   ScaleSlider   1,000 moves of the custom-scale slider in the open display
//                 menu; no bridge call may happen before the moves rest (the
//                 counter bridge_calls; a call fails the run). Baseline: the
//                 same moves of a plain QSlider (0..995) in a QWidgetAction
//                 of an open QMenu, each reaching a slot.
//   EdgeSlider    1,000 moves of the edge-thickness slider in the open
//                 display menu, each by one pixel; exactly one set call per
//                 move (the counter set_calls; another count fails the run)
//                 and no rebuild of the menu (the counter rebuild_reads, the
//                 view-style reads of a rebuild; one fails the run).
//                 Baseline: the same moves of a plain QSlider (20..150).
//   EdgeSetCalls  (reference, no pair) the plain QSlider of the baseline
//                 whose slot makes the same set call per move over the same
//                 fake bridge: the part of EdgeSlider that is the bridge's.
//   Map/N         the miniature map of N displays (2, 4, 16), computed and
//                 painted; baseline the same boxes and numbers drawn with
//                 bare QPainter calls.
//   OpenDisplayMenu opening and closing the display menu, the bridge
//                 answering at once; baseline the same number of bridge
//                 round trips made alone plus the same rows built from ready
//                 values into a menu that opens and closes.
//   Memory_Menus  (no baseline) 1,000 openings and closings of each menu;
//                 the counter rss_growth_kb is the resident memory left over
//                 afterwards, to be near 0.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QWidgetAction>

#include <unistd.h>

#include <fstream>
#include <memory>

#include "ui/core/test_window.hpp"
#include "ui/models/canvas_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/remote_toolbar/custom_scale_controls.hpp"
#include "ui/models/remote_toolbar/monitor_menu.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/models/toolbar_state.hpp"
#include "ui/views/remote_toolbar.hpp"
#include "ui/views/remote_toolbar/session_menus.hpp"
#include "ui/views/remote_toolbar/toolbar_kit.hpp"
#include "ui/views/remote_toolbar/toolbar_row.hpp"

namespace {

using bridge::FakeJson;

QApplication& menusBenchApp() {
  static int argc = 1;
  static char name[] = "session_menus_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A session with its toolbar over a fake bridge that answers at once: view
// style "custom", scroll style "scrolledge", three displays.
struct MenusBenchWindow {
  MenusBenchWindow() {
    menusBenchApp();
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    for (const char* op : {"main_get_local_option", "get_local_ui_option", "main_get_user_default_option",
                           "main_supported_input_source"})
      w.fake->setHandler(op, [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(std::string()); });
    for (const char* op : {"session_get_toggle_option", "session_get_toggle_option_sync"})
      w.fake->setHandler(op, [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("session_get_view_style", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("custom"); });
    w.fake->setHandler("session_get_scroll_style",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("scrolledge"); });
    w.fake->setHandler("session_get_edge_scroll_edge_thickness",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(60); });
    w.fake->setHandler("session_get_keyboard_mode", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("map"); });
    w.fake->setHandler("session_is_keyboard_mode_supported",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    w.fake->setHandler("session_alternative_codecs", [](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(R"({"vp8":true,"av1":false,"h264":true,"h265":false})");
    });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    ffi->id = QStringLiteral("123456789");
    ui::initSharedStates(*w.ctx, ffi->id);
    ui::RemoteCountState::init(*w.ctx);
    ffi->ffiModel->pi.platform = QStringLiteral("Windows");
    ffi->ffiModel->pi.version = QStringLiteral("1.3.0");
    std::vector<ui::Display> ds;
    for (int i = 0; i < 3; ++i) {
      ui::Display d;
      d.x = i * 1920;
      d.width = 1920;
      d.height = 1080;
      ds.push_back(d);
    }
    ffi->ffiModel->pi.displays.set(ds);
    ffi->ffiModel->pi.isSet.set(true);
    state = std::make_shared<ui::ToolbarState>(*w.ctx);
    page = std::make_unique<QWidget>();
    page->resize(1600, 900);
    ui::RemoteToolbarHooks hooks;
    hooks.onEnterOrLeaveImageSetter = [](const QString&, std::function<void(bool)>) {};
    hooks.onEnterOrLeaveImageCleaner = [](const QString&) {};
    toolbar = new ui::RemoteToolbar(*w.ctx, ffi->id, ffi->weak(), state, hooks, page.get());
    toolbar->placeIn(page->rect());
    page->show();
    settle();
  }
  ~MenusBenchWindow() {
    page.reset();
    ui::removeSharedStates(*w.ctx, ffi->id);
    ffi->closed = true;
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      ui::test::drain();
      w.clock->advance(0);
      QApplication::processEvents();
    }
    // No event loop runs here: what was given to deleteLater goes now, as
    // the window's loop would take it.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ui::ToolbarSubmenuButton* button(const char* name) const {
    return dynamic_cast<ui::ToolbarSubmenuButton*>(toolbar->row()->item(QString::fromLatin1(name)));
  }
  // Opens the menu of `name`; null when it did not open.
  ui::ToolbarMenu* open(const char* name) {
    ui::ToolbarSubmenuButton* b = button(name);
    if (b == nullptr) return nullptr;
    b->click();
    settle();
    return b->menu() != nullptr && b->menu()->isVisible() ? b->menu() : nullptr;
  }
  // Lets the animations of closed menus run out.
  void closeAndSettle(QMenu* menu) {
    if (menu != nullptr) menu->close();
    w.clock->advance(300);
    settle();
  }

  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
  std::shared_ptr<ui::ToolbarState> state;
  std::unique_ptr<QWidget> page;
  ui::RemoteToolbar* toolbar = nullptr;
};

void Ours_ScaleSlider(benchmark::State& s) {
  MenusBenchWindow b;
  ui::ToolbarMenu* menu = b.open("display");
  auto* controls = menu != nullptr ? dynamic_cast<ui::CustomScaleMenuControls*>(
                                         menu->findChild<QWidget*>(QStringLiteral("customScaleControls")))
                                   : nullptr;
  if (controls == nullptr) {
    s.SkipWithError("no custom-scale slider in the display menu");
    return;
  }
  QSlider* slider = controls->slider();
  size_t early = 0;
  for (auto _ : s) {
    const size_t before = b.w.fake->calls().size();
    for (int i = 0; i < 1000; ++i) slider->setValue(1 + i % 995);
    early += b.w.fake->calls().size() - before;
    s.PauseTiming();
    b.w.clock->advance(ui::CustomScaleControls::kDebounceMs);
    b.settle();
    s.ResumeTiming();
  }
  s.counters["bridge_calls"] = static_cast<double>(early);
  if (early != 0) s.SkipWithError("the slider called the bridge before it rested");
  b.closeAndSettle(menu);
}
BENCHMARK(Ours_ScaleSlider)->Unit(benchmark::kMicrosecond);

void Ours_EdgeSlider(benchmark::State& s) {
  MenusBenchWindow b;
  ui::ToolbarMenu* menu = b.open("display");
  auto* slider = menu != nullptr ? menu->findChild<QSlider*>(QStringLiteral("edgeThicknessSlider")) : nullptr;
  if (slider == nullptr) {
    s.SkipWithError("no edge-thickness slider in the display menu");
    return;
  }
  // Up and down one pixel at a time between 20 and 150.
  int value = slider->value();
  int step = 1;
  size_t moves = 0;
  const size_t before = b.w.fake->countOf("session_set_edge_scroll_edge_thickness");
  const size_t readsBefore = b.w.fake->countOf("session_get_view_style");
  for (auto _ : s) {
    for (int i = 0; i < 1000; ++i) {
      if (value + step > slider->maximum() || value + step < slider->minimum()) step = -step;
      value += step;
      slider->setValue(value);
    }
    moves += 1000;
    s.PauseTiming();
    b.settle();
    s.ResumeTiming();
  }
  const size_t sets = b.w.fake->countOf("session_set_edge_scroll_edge_thickness") - before;
  const size_t reads = b.w.fake->countOf("session_get_view_style") - readsBefore;
  s.counters["set_calls"] = static_cast<double>(sets);
  s.counters["rebuild_reads"] = static_cast<double>(reads);
  if (sets != moves) s.SkipWithError("not one set call per whole-pixel change");
  if (reads != 0) s.SkipWithError("a move rebuilt the open menu");
  b.closeAndSettle(menu);
}
BENCHMARK(Ours_EdgeSlider)->Unit(benchmark::kMicrosecond);

// A plain QSlider in a QWidgetAction of an open QMenu.
struct PlainSliderMenu {
  PlainSliderMenu(int min, int max) {
    menusBenchApp();
    auto* action = new QWidgetAction(&menu);
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(min, max);
    action->setDefaultWidget(slider);
    menu.addAction(action);
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
  }
  ~PlainSliderMenu() { menu.close(); }
  QMenu menu;
  QSlider* slider = nullptr;
};

void Baseline_ScaleSlider(benchmark::State& s) {
  PlainSliderMenu plain(0, 995);
  int seen = 0;
  QObject::connect(plain.slider, &QSlider::valueChanged, &plain.menu, [&seen](int v) { seen += v; });
  for (auto _ : s) {
    for (int i = 0; i < 1000; ++i) plain.slider->setValue(1 + i % 995);
  }
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(Baseline_ScaleSlider)->Unit(benchmark::kMicrosecond);

// The moves of Ours_EdgeSlider: up and down one pixel at a time.
void edgeMoves(QSlider* slider, int& value, int& step) {
  for (int i = 0; i < 1000; ++i) {
    if (value + step > slider->maximum() || value + step < slider->minimum()) step = -step;
    value += step;
    slider->setValue(value);
  }
}

void Baseline_EdgeSlider(benchmark::State& s) {
  PlainSliderMenu plain(20, 150);
  plain.slider->setValue(60);
  int seen = 0;
  QObject::connect(plain.slider, &QSlider::valueChanged, &plain.menu, [&seen](int v) { seen += v; });
  int value = 60;
  int step = 1;
  for (auto _ : s) edgeMoves(plain.slider, value, step);
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(Baseline_EdgeSlider)->Unit(benchmark::kMicrosecond);

void Reference_EdgeSetCalls(benchmark::State& s) {
  MenusBenchWindow b;
  PlainSliderMenu plain(20, 150);
  plain.slider->setValue(60);
  const bridge::SessionId id = b.ffi->sessionId;
  QObject::connect(plain.slider, &QSlider::valueChanged, &plain.menu,
                   [&b, id](int v) { b.w.ctx->bridge().sessionSetEdgeScrollEdgeThickness(id, v).then([](auto) {}); });
  int value = 60;
  int step = 1;
  for (auto _ : s) {
    edgeMoves(plain.slider, value, step);
    s.PauseTiming();
    b.settle();
    s.ResumeTiming();
  }
}
BENCHMARK(Reference_EdgeSetCalls)->Unit(benchmark::kMicrosecond);

// N displays, four to a row, the second one at scale 2.
std::vector<ui::Display> mapBenchDisplays(int n) {
  std::vector<ui::Display> ds;
  for (int i = 0; i < n; ++i) {
    ui::Display d;
    d.x = (i % 4) * 1920;
    d.y = (i / 4) * 1080;
    d.width = 1920;
    d.height = 1080;
    if (i == 1) {
      d.width = 3840;
      d.height = 2160;
      d.scale = 2;
    }
    ds.push_back(d);
  }
  return ds;
}

ui::DisplayRect mapBenchUnion(const std::vector<ui::Display>& ds) {
  ui::DisplayRect r{1e9, 1e9, -1e9, -1e9};
  for (const ui::Display& d : ds) {
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + d.width / d.scale);
    r.bottom = std::max(r.bottom, d.y + d.height / d.scale);
  }
  return r;
}

void Ours_Map(benchmark::State& s) {
  menusBenchApp();
  const auto ds = mapBenchDisplays(static_cast<int>(s.range(0)));
  const ui::DisplayRect global = mapBenchUnion(ds);
  const ui::MonitorMap probe = ui::monitorMapGeometry(ds, global, 0);
  QImage target(qCeil(probe.width) + 1, qCeil(probe.height) + 1, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : s) {
    const ui::MonitorMap map = ui::monitorMapGeometry(ds, global, 0);
    QPainter p(&target);
    ui::paintMonitorMap(p, map, QColor(0x02, 0x74, 0xd9), QPointF(0, 0));
  }
  s.counters["boxes"] = static_cast<double>(probe.boxes.size());
}
BENCHMARK(Ours_Map)->Arg(2)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

void Baseline_Map(benchmark::State& s) {
  menusBenchApp();
  const auto ds = mapBenchDisplays(static_cast<int>(s.range(0)));
  const ui::MonitorMap map = ui::monitorMapGeometry(ds, mapBenchUnion(ds), 0);
  QImage target(qCeil(map.width) + 1, qCeil(map.height) + 1, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : s) {
    // The same look: antialiased outlined boxes, bold centred numbers.
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    for (const ui::MonitorMapBox& box : map.boxes) {
      p.setPen(QPen(QColor(Qt::gray), 1));
      p.setBrush(box.current ? QColor(0x02, 0x74, 0xd9) : QColor(Qt::white));
      p.drawRect(box.box);
      QFont f = p.font();
      f.setBold(true);
      f.setPixelSize(std::max(1, static_cast<int>(box.fontSize)));
      p.setFont(f);
      p.setPen(box.current ? QColor(Qt::white) : QColor(Qt::darkGray));
      p.drawText(box.box, Qt::AlignCenter, QString::number(box.number));
    }
  }
}
BENCHMARK(Baseline_Map)->Arg(2)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

void Ours_OpenDisplayMenu(benchmark::State& s) {
  MenusBenchWindow b;
  for (auto _ : s) {
    ui::ToolbarMenu* menu = b.open("display");
    if (menu == nullptr) {
      s.SkipWithError("the display menu did not open");
      return;
    }
    menu->close();
    b.settle();
  }
}
BENCHMARK(Ours_OpenDisplayMenu)->Unit(benchmark::kMicrosecond);

void Baseline_OpenDisplayMenu(benchmark::State& s) {
  MenusBenchWindow b;
  // One opening for the count of round trips and its entries.
  b.w.fake->clearCalls();
  ui::ToolbarMenu* first = b.open("display");
  const size_t trips = b.w.fake->calls().size();
  if (first == nullptr || trips == 0) {
    s.SkipWithError("the display menu did not open");
    return;
  }
  b.closeAndSettle(first);
  std::vector<ui::ToolbarMenuEntry> entries;
  for (int i = 0; i < 20; ++i) {
    ui::ToolbarMenuEntry e;
    e.key = QStringLiteral("row %1").arg(i);
    e.text = e.key;
    e.kind = i % 5 == 4 ? ui::ToolbarMenuEntry::Kind::divider : ui::ToolbarMenuEntry::Kind::radio;
    e.action = [] {};
    entries.push_back(std::move(e));
  }
  const bridge::SessionId id = b.ffi->sessionId;
  for (auto _ : s) {
    // The round trips alone, each answered at once.
    int answered = 0;
    for (size_t i = 0; i < trips; ++i)
      b.w.ctx->bridge().sessionGetViewStyle(id).then([&answered](auto) { ++answered; });
    ui::test::drain();
    benchmark::DoNotOptimize(answered);
    // The rows from ready values.
    ui::ToolbarMenu menu(b.ffi->weak(), nullptr, QString());
    menu.setEntries(entries);
    menu.popup(QPoint(0, 0));
    QApplication::processEvents();
    menu.close();
    b.settle();
  }
  s.counters["round_trips"] = static_cast<double>(trips);
}
BENCHMARK(Baseline_OpenDisplayMenu)->Unit(benchmark::kMicrosecond);

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void openAndClose(MenusBenchWindow& b, int times) {
  for (int i = 0; i < times; ++i) {
    // The fake bridge records every call; its log is not the menus' memory.
    b.w.fake->clearCalls();
    for (const char* name : {"display", "keyboard"}) b.closeAndSettle(b.open(name));
    if (auto* monitor = dynamic_cast<ui::MonitorMenuItem*>(b.toolbar->row()->item(QStringLiteral("monitor")))) {
      monitor->openDropDown();
      b.settle();
      b.closeAndSettle(monitor->dropDown());
    }
  }
}

void Memory_Menus(benchmark::State& s) {
  MenusBenchWindow b;
  // A first round lets caches and allocator pools reach their size.
  openAndClose(b, 100);
  const long before = residentKb();
  for (auto _ : s) openAndClose(b, 1000);
  s.counters["rss_growth_kb"] = static_cast<double>(residentKb() - before);
}
BENCHMARK(Memory_Menus)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
