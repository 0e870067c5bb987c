// Opening a session window in-process over App and the stand-in core,
// offscreen: from the facility's create and the frame newSessionWindow sets
// to the first paint of its placeholder page, then closing it; against
// creating, showing and grabbing (its first paint) and destroying a
// frameless QWidget with one QLabel of the same size.
// A second run opens and closes 50 windows and reports the resident memory
// before and after them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/host_process.hpp"
#include "host/launch.hpp"
#include "test_support/bench_memory.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "window_open_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Both windows' 1300 x 740 backing stores and grabs are 4 MB blocks:
    // glibc would, by chance of the heap's layout, hand them back to the
    // kernel after each window and fault them in again for the next (runs
    // then differ 30-fold). Freed memory stays with the process instead.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The stand-in's stores start empty in a folder of this run (not the
    // user's, where other runs leave window frames and options).
    static std::string stores =
        (std::filesystem::temp_directory_path() / "window-open-bench-XXXXXX").string();
    if (mkdtemp(stores.data()) != nullptr) {
      setenv("CORE_STANDIN_HOME", stores.c_str(), 1);
      std::atexit([] { std::filesystem::remove_all(stores); });
    }
    // Log lines on a terminal would be most of what is timed: warnings only,
    // and Qt's offscreen plugin notes dropped.
    setenv("TESSALY_LOG", "warn", 0);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop as an application's does (sleeping until an event
// comes, not polling) until `done` holds; false after 10 s.
bool spinUntil(const std::function<bool()>& done) {
  if (done()) return true;
  QDeadlineTimer deadline(10000);
  QTimer guard;  // wakes the loop at the deadline
  guard.setSingleShot(true);
  guard.start(10000);
  while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

// Lets the event loop run for `ms` (the settling turns of the memory run).
void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// One process for the whole run: loading App and starting the main window
// is not what is measured.
host::HostProcess* hostProcess() {
  static host::HostProcess* process = []() -> host::HostProcess* {
    application();
    auto loaded = host::loadLibraries(QStringLiteral(CORE_LIBRARY_PATH), QStringLiteral(APP_LIBRARY_PATH));
    if (!loaded) return nullptr;
    // The stand-in keeps a record of every call for tests (it only grows);
    // a core does not, and it is neither time nor memory of a window.
    if (auto* record = reinterpret_cast<void (*)(int)>(dlsym(loaded.value().core, "standin_set_call_log")))
      record(0);
    app::HostServices services;
    services.appearance = std::make_shared<ui::test::FakeSystemAppearance>();
    auto* p = new host::HostProcess(loaded.value().start, services, nullptr);
    p->onTerminate = [] {};
    if (!p->startFirst({}) || !spinUntil([p] { return p->frameOf(0)->isVisible(); })) return nullptr;
    return p;
  }();
  return process;
}

// Notes the first paint of the placeholder page in the window `frame`;
// watches while it lives.
class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(const QWidget* frame) : frame_(frame) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~FirstPaint() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool painted() const { return painted_; }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_ && watched->objectName() == u"sessionTabPage" &&
        static_cast<QWidget*>(watched)->window() == frame_) {
      painted_ = true;
    }
    return false;
  }

 private:
  const QWidget* frame_;
  bool painted_ = false;
};

// Opens a remote-desktop window as the manager's newSessionWindow does (the
// facility's create, then frame, centre and title; its size that of window
// 1, as the baseline's, since IDs are never reused), runs the event loop
// until its page has been painted (the baseline's grab is its first paint),
// then closes it.
bool openPaintClose(host::HostProcess& process) {
  auto id = process.createWindow(R"({"type":1,"id":"123456789"})");
  if (!id) return false;
  const int window = id.value();
  FirstPaint paint(process.frameOf(window));
  process.setFrame(window, QRectF(0, 0, 1300, 740));
  process.center(window);
  process.setTitle(window, QStringLiteral("123456789 - Remote Desktop - Tessaly"));
  if (!spinUntil([&] { return paint.painted(); })) return false;
  if (!process.close(window)) return false;
  return spinUntil([&] { return process.frameOf(window) == nullptr; });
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
    runFor(200);
    const long before = benchResidentKib();
    for (int i = 0; i < 50; ++i) {
      if (!openPaintClose(*process)) {
        state.SkipWithError("a session window did not open, paint or close");
        return;
      }
    }
    runFor(200);
    const long after = benchResidentKib();
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] = static_cast<double>(after);
    state.counters["rss_growth_kib"] = static_cast<double>(after - before);
  }
}
BENCHMARK(NewSessionWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
