// Opening a session window in-process over App and the stand-in core,
// offscreen: from the facility's create (what the manager's newSessionWindow
// asks for) to the first paint of its placeholder page, then closing it;
// against creating, showing and grabbing a frameless QWidget with one QLabel.
// A second run opens and closes 50 windows and reports the resident memory
// before and after them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "window_open_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Log lines on a terminal would be most of what is timed: warnings only,
    // and Qt's offscreen plugin notes dropped.
    setenv("TESSALY_LOG", "warn", 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` holds; false after about 10 s.
bool spinUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 10000 && !done(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  return done();
}

// One process for the whole run: loading App and starting the main window
// is not what is measured.
host::HostProcess* hostProcess() {
  static host::HostProcess* process = []() -> host::HostProcess* {
    application();
    auto loaded = host::loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
    if (!loaded) return nullptr;
    app::HostServices services;
    services.appearance = std::make_shared<ui::test::FakeSystemAppearance>();
    auto* p = new host::HostProcess(loaded.value().start, services, nullptr);
    p->onTerminate = [] {};
    if (!p->startFirst({}) || !spinUntil([p] { return p->frameOf(0)->isVisible(); })) return nullptr;
    return p;
  }();
  return process;
}

// Opens a remote-desktop window, grabs its page once shown, closes it.
bool openPaintClose(host::HostProcess& process) {
  auto id = process.createWindow(R"({"type":1,"id":"123456789"})");
  if (!id) return false;
  const int window = id.value();
  QWidget* page = nullptr;
  if (!spinUntil([&] {
        host::HostFrame* frame = process.frameOf(window);
        page = frame == nullptr ? nullptr : frame->findChild<QWidget*>(QStringLiteral("sessionTabPage"));
        return page != nullptr && page->isVisible();
      })) {
    return false;
  }
  QPixmap shot = process.frameOf(window)->grab();
  benchmark::DoNotOptimize(shot);
  if (!process.close(window)) return false;
  return spinUntil([&] { return process.frameOf(window) == nullptr; });
}

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void Ours_NewSessionWindowFirstPaint(benchmark::State& state) {
  host::HostProcess* process = hostProcess();
  if (process == nullptr) {
    state.SkipWithError("cannot start the host over App and the stand-in core");
    return;
  }
  for (auto _ : state) {
    if (!openPaintClose(*process)) {
      state.SkipWithError("a session window did not open, paint or close");
      return;
    }
  }
}
BENCHMARK(Ours_NewSessionWindowFirstPaint)->Unit(benchmark::kMillisecond);

void Baseline_NewSessionWindowFirstPaint(benchmark::State& state) {
  application();
  for (auto _ : state) {
    auto widget = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    widget->resize(1300, 740);
    auto* label = new QLabel(QStringLiteral("123456789"), widget.get());
    label->move(20, 20);
    widget->show();
    spinUntil([&] { return widget->isVisible(); });
    QPixmap shot = widget->grab();
    benchmark::DoNotOptimize(shot);
    widget.reset();
    QCoreApplication::processEvents();
  }
}
BENCHMARK(Baseline_NewSessionWindowFirstPaint)->Unit(benchmark::kMillisecond);

// Resident memory around 50 windows opened and closed, after a warm-up.
void NewSessionWindowMemory(benchmark::State& state) {
  host::HostProcess* process = hostProcess();
  if (process == nullptr) {
    state.SkipWithError("cannot start the host over App and the stand-in core");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) openPaintClose(*process);
    spinUntil([] { return false; });
    const long before = residentKiB();
    for (int i = 0; i < 50; ++i) {
      if (!openPaintClose(*process)) {
        state.SkipWithError("a session window did not open, paint or close");
        return;
      }
    }
    spinUntil([] { return false; });
    const long after = residentKiB();
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] = static_cast<double>(after);
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
  }
}
BENCHMARK(NewSessionWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
