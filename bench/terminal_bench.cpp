// The terminal window's output, paint, memory and clipboard paths, each
// beside its baseline in the same run:
// - output: Base64 "data" events through the terminal model (decoding, our
//   scanner, slices, libvterm, the scroll-back ring; the view ready but not
//   painted) against the same decoded bytes written into a bare libvterm
//   screen of 200 × 50 in 64 KiB writes with empty callbacks, for long SGR
//   lines and for short scrolling lines;
// - paint: a full 200 × 50 screen with eight attribute runs per row painted
//   by the terminal view against one single-attribute drawText per row into
//   the same image;
// - flood: 100 MiB of the stand-in core's "demo-flood" output, in events of
//   64 KiB delivered together as the bridge delivers a full mailbox, into a
//   shown terminal view on real time: the paints (at most one per 16 ms) and
//   the longest turn of the event loop;
// - memory: the bytes the scroll-back holds for 10,000 lines of 200 cells
//   changing attributes every 10 cells, and of 80 plain ASCII cells; what an
//   unshown terminal holds after a flood;
// - OSC 52: a 16 MiB payload scanned and decoded against
//   QByteArray::fromBase64Encoding plus a strict QStringDecoder of it.
// Byte counts are user counters: the heap's bytes in use (glibc's
// mallinfo2, which sees Qt's containers and libvterm's buffers too).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>
#include <QTimer>

#include <malloc.h>
#include <vterm.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/clock.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/terminal_model.hpp"
#include "ui/terminal/pallorin_terminal.hpp"
#include "ui/views/terminal_view.hpp"

namespace {

using ui::Json;

constexpr int kCols = 200;
constexpr int kRows = 50;
constexpr std::size_t kSlice = 64 * 1024;
constexpr std::size_t kEventBytes = 64 * 1024;

int64_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);  // mmapped blocks too
}

QApplication& terminalBenchApp() {
  static int argc = 1;
  static char name[] = "terminal_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

// About `total` bytes of lines of 200 cells, the colour changing every 10.
QByteArray sgrLines(qsizetype total) {
  QByteArray out;
  for (int n = 0; out.size() < total; ++n) {
    for (int run = 0; run < kCols / 10; ++run) {
      out += "\x1b[" + QByteArray::number(31 + (n + run) % 7) + ";" + QByteArray::number(40 + run % 8) + "m";
      out += QByteArray(10, static_cast<char>('a' + run % 26));
    }
    out += "\x1b[0m\r\n";
  }
  return out;
}

// About `total` bytes of short plain lines: the screen scrolls at each.
QByteArray shortLines(qsizetype total) {
  QByteArray out;
  for (int n = 0; out.size() < total; ++n) out += "line " + QByteArray::number(n) + "\r\n";
  return out;
}

std::vector<Json> dataEvents(const QByteArray& bytes) {
  std::vector<Json> events;
  for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(kEventBytes)) {
    events.push_back(
        Json{{"name", "terminal_response"},
             {"type", "data"},
             {"terminal_id", 1},
             {"data", bytes.mid(at, static_cast<qsizetype>(kEventBytes)).toBase64().toStdString()}});
  }
  return events;
}

// A terminal model whose view is ready at 200 × 50, never painted.
struct ReadyTerminal {
  ReadyTerminal() {
    terminalBenchApp();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    model = std::make_unique<ui::TerminalModel>(*ffi, 1);
    model->setFrameScheduler([](std::function<void()> fn) { fn(); });
    model->terminal.resize(kCols, kRows, 8, 16);
    ui::test::drain();
  }
  ~ReadyTerminal() {
    model->dispose();
    model.reset();
  }
  ui::test::TestWindow w{bridge::DesktopType::terminal};
  std::shared_ptr<ui::FFI> ffi;
  std::unique_ptr<ui::TerminalModel> model;
};

void outputOurs(benchmark::State& state, const QByteArray& bytes) {
  const std::vector<Json> events = dataEvents(bytes);
  ReadyTerminal t;
  if (!t.model->viewReady()) state.SkipWithError("view not ready");
  for (auto _ : state) {
    for (const Json& e : events) t.model->handleTerminalResponse(e);
    t.model->terminal.feedAll();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void outputBaseline(benchmark::State& state, const QByteArray& bytes) {
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  static const VTermScreenCallbacks kEmpty{};
  vterm_screen_set_callbacks(screen, &kEmpty, nullptr);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (qsizetype at = 0; at < bytes.size(); at += static_cast<qsizetype>(kSlice)) {
      const std::size_t n = std::min<std::size_t>(kSlice, static_cast<std::size_t>(bytes.size() - at));
      vterm_input_write(vt, bytes.constData() + at, n);
    }
  }
  vterm_free(vt);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}

void Ours_OutputLongSgrLines(benchmark::State& state) { outputOurs(state, sgrLines(4 << 20)); }
void Baseline_OutputLongSgrLines(benchmark::State& state) { outputBaseline(state, sgrLines(4 << 20)); }
void Ours_OutputShortScrollingLines(benchmark::State& state) { outputOurs(state, shortLines(4 << 20)); }
void Baseline_OutputShortScrollingLines(benchmark::State& state) {
  outputBaseline(state, shortLines(4 << 20));
}
BENCHMARK(Ours_OutputLongSgrLines)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_OutputLongSgrLines)->Unit(benchmark::kMillisecond);
BENCHMARK(Ours_OutputShortScrollingLines)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_OutputShortScrollingLines)->Unit(benchmark::kMillisecond);

// ---- paint

// A full screen, eight attribute runs per row of 200 cells.
QByteArray eightRunScreen() {
  QByteArray out = "\x1b[H";
  for (int row = 0; row < kRows; ++row) {
    out += "\x1b[" + QByteArray::number(row + 1) + ";1H";
    for (int run = 0; run < 8; ++run) {
      out +=
          "\x1b[0;" + QByteArray::number(31 + run % 7) + (run % 2 ? ";1" : "") + (run % 3 ? "" : ";44") + "m";
      out += QByteArray(kCols / 8, static_cast<char>('A' + (row + run) % 26));
    }
  }
  return out + "\x1b[0m";
}

void Ours_PaintFullScreenEightRuns(benchmark::State& state) {
  ReadyTerminal t;
  ui::TerminalView view(*t.w.ctx, *t.model);
  view.resize(static_cast<int>(std::ceil(kCols * view.cellWidth() + 12)),
              static_cast<int>(std::ceil(kRows * view.cellHeight() + 6)));
  ui::test::drain();
  t.model->terminal.writeBytes(eightRunScreen());
  t.model->terminal.feedAll();
  if (t.model->terminal.columns() != kCols || t.model->terminal.rows() != kRows) {
    state.SkipWithError("the view is not 200 x 50");
  }
  QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    view.viewport()->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
}

void Baseline_PaintFullScreenEightRuns(benchmark::State& state) {
  ReadyTerminal t;
  ui::TerminalView view(*t.w.ctx, *t.model);
  view.resize(static_cast<int>(std::ceil(kCols * view.cellWidth() + 12)),
              static_cast<int>(std::ceil(kRows * view.cellHeight() + 6)));
  QFont font = view.font();
  font.setFamilies({QStringLiteral("monospace")});
  font.setPixelSize(13);
  QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  std::vector<QString> rows;
  for (int row = 0; row < kRows; ++row) rows.push_back(QString(kCols, QLatin1Char('A' + row % 26)));
  const double cellHeight = view.cellHeight();
  for (auto _ : state) {
    QPainter p(&image);
    p.fillRect(image.rect(), QColor(0x1E, 0x1E, 0x1E, 179));
    p.setFont(font);
    p.setPen(QColor(0xE0, 0xE0, 0xE0));
    for (int row = 0; row < kRows; ++row) p.drawText(QPointF(5, 2 + row * cellHeight + 12), rows[row]);
    p.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(Ours_PaintFullScreenEightRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_PaintFullScreenEightRuns)->Unit(benchmark::kMicrosecond);

// ---- flood

// The stand-in core's "demo-flood": numbered, coloured lines.
QByteArray floodBytes(qsizetype total) {
  QByteArray out;
  out.reserve(total + 128);
  for (uint64_t n = 0; out.size() < total; ++n) {
    out += "\x1b[3" + QByteArray::number(1 + n % 6) + "m" + QByteArray::number(n) +
           "\x1b[0m the quick brown fox jumps over the lazy dog, line after line\r\n";
  }
  out.truncate(total);
  return out;
}

// A window on real time: Qt's clock and timers, fakes for the rest.
struct RealTimeWindow {
  RealTimeWindow()
      : fake(std::make_shared<bridge::FakeBridge>()),
        host(std::make_shared<bridge::FakeHostChannel>()),
        clock(std::make_shared<ui::QtClock>()),
        timers(std::make_shared<ui::QtTimers>()),
        ctx(std::make_unique<ui::WindowContext>(
            bridge::WindowContext::Options{bridge::DesktopType::terminal, std::nullopt, {}, host, fake},
            ui::WindowContext::Services{clock, timers, std::make_shared<ui::test::FakeClipboard>(),
                                        std::make_shared<ui::test::FakeWakeLock>(),
                                        std::make_shared<ui::test::FakeSystemAppearance>(),
                                        std::make_shared<ui::test::FakeToastSink>()})) {}
  std::shared_ptr<bridge::FakeBridge> fake;
  std::shared_ptr<bridge::FakeHostChannel> host;
  std::shared_ptr<ui::QtClock> clock;
  std::shared_ptr<ui::QtTimers> timers;
  std::unique_ptr<ui::WindowContext> ctx;
};

// Counts the paints of a widget and the shortest gap between two.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QElapsedTimer& clock) : clock_(clock) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const qint64 now = clock_.nsecsElapsed();
      if (paints > 0) shortestGapNs = std::min(shortestGapNs, now - lastNs_);
      lastNs_ = now;
      ++paints;
    }
    return false;
  }
  int paints = 0;
  qint64 shortestGapNs = std::numeric_limits<qint64>::max();

 private:
  QElapsedTimer& clock_;
  qint64 lastNs_ = 0;
};

// 100 MiB of flood into a shown view. A zero-interval heartbeat timer runs
// whenever the loop gets round to its timers: the longest gap between two
// beats is the longest turn the flood makes the window wait.
void Ours_FloodPaintsOffscreen(benchmark::State& state) {
  terminalBenchApp();
  const QByteArray bytes = floodBytes(qsizetype{100} << 20);
  const std::vector<Json> events = dataEvents(bytes);
  for (auto _ : state) {
    RealTimeWindow w;
    auto ffi = std::make_shared<ui::FFI>(*w.ctx);
    auto model = std::make_unique<ui::TerminalModel>(*ffi, 1);
    {
      ui::TerminalView view(*w.ctx, *model);
      view.resize(static_cast<int>(std::ceil(kCols * view.cellWidth() + 12)),
                  static_cast<int>(std::ceil(kRows * view.cellHeight() + 6)));
      view.show();
      QElapsedTimer clock;
      clock.start();
      // Settle: the first paint marks the view ready.
      while (!model->viewReady() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      }
      if (!model->viewReady()) {
        state.SkipWithError("view not ready");
        break;
      }
      PaintCounter counter(clock);
      view.viewport()->installEventFilter(&counter);
      qint64 longestTurnNs = 0;
      qint64 lastBeatNs = clock.nsecsElapsed();
      QEventLoop loop;
      bool delivered = false;
      qint64 drainedAtNs = -1;
      QTimer heartbeat;
      heartbeat.setInterval(0);
      QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestTurnNs = std::max(longestTurnNs, now - lastBeatNs);
        lastBeatNs = now;
        if (!delivered || model->terminal.hasQueuedOutput()) return;
        // Drained: give the last repaint its 16 ms, then stop.
        if (drainedAtNs < 0) drainedAtNs = now;
        if (now - drainedAtNs > 100'000'000) loop.quit();
      });
      const qint64 startNs = clock.nsecsElapsed();
      // The bridge hands a window every event waiting in its mailbox in one
      // turn: the stand-in posts the whole flood at once.
      QMetaObject::invokeMethod(
          &view,
          [&] {
            for (const Json& e : events) model->handleTerminalResponse(e);
            delivered = true;
          },
          Qt::QueuedConnection);
      heartbeat.start();
      QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
      loop.exec();
      heartbeat.stop();
      view.viewport()->removeEventFilter(&counter);
      const double seconds = static_cast<double>(drainedAtNs - startNs) / 1e9;
      state.counters["flood_s"] = seconds;
      state.counters["paints"] = counter.paints;
      state.counters["paints_allowed"] = std::floor(seconds * 1000 / 16) + 1;
      state.counters["shortest_paint_gap_ms"] =
          counter.paints > 1 ? static_cast<double>(counter.shortestGapNs) / 1e6 : 0;
      state.counters["longest_turn_ms"] = static_cast<double>(longestTurnNs) / 1e6;
      if (model->terminal.hasQueuedOutput()) state.SkipWithError("the flood did not drain in 300 s");
    }
    model->dispose();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes.size());
}
BENCHMARK(Ours_FloodPaintsOffscreen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// ---- memory

// The bytes the emulator holds (operator new) once 10,000 lines scrolled
// into its history.
void scrollbackBytes(benchmark::State& state, int cols, bool attributes) {
  QByteArray lines;
  for (int n = 0; n < 10000 + kRows; ++n) {
    if (attributes) {
      for (int run = 0; run < cols / 10; ++run) {
        lines += "\x1b[" + QByteArray::number(31 + run % 7) + "m" + QByteArray(10, 'x');
      }
      lines += "\x1b[0m\r\n";
    } else {
      lines += QByteArray(cols, 'x') + "\r\n";
    }
  }
  int64_t held = 0;
  for (auto _ : state) {
    const int64_t before = heapInUse();
    auto t = std::make_unique<ui::TerminalEmulator>();
    t->resize(cols, kRows);
    t->writeBytes(lines);
    t->feedAll();
    held = heapInUse() - before;
    benchmark::DoNotOptimize(t->scrollbackCount());
  }
  state.counters["held_MiB"] = static_cast<double>(held) / (1 << 20);
}
void Ours_ScrollbackMemory200ColumnsAttributes(benchmark::State& state) { scrollbackBytes(state, 200, true); }
void Ours_ScrollbackMemory80ColumnsPlain(benchmark::State& state) { scrollbackBytes(state, 80, false); }
BENCHMARK(Ours_ScrollbackMemory200ColumnsAttributes)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Ours_ScrollbackMemory80ColumnsPlain)->Unit(benchmark::kMillisecond)->Iterations(1);

// An unshown terminal (no size yet) holds at most 8192 units of output.
void Ours_UnshownTerminalHeldOutput(benchmark::State& state) {
  terminalBenchApp();
  const std::vector<Json> events = dataEvents(shortLines(8 << 20));
  for (auto _ : state) {
    ui::test::TestWindow w{bridge::DesktopType::terminal};
    auto ffi = std::make_shared<ui::FFI>(*w.ctx);
    ui::TerminalModel model(*ffi, 1);
    qsizetype most = 0;
    for (const Json& e : events) {
      model.handleTerminalResponse(e);
      most = std::max(most, model.bufferedOutputLength());
    }
    state.counters["most_held_units"] = static_cast<double>(most);
    model.dispose();
  }
}
BENCHMARK(Ours_UnshownTerminalHeldOutput)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- OSC 52

QByteArray clipboardPayload() {
  QByteArray text;
  text.reserve(16 << 20);
  while (text.size() < (16 << 20) - 64) text += "clipboard text \xc3\xa9\xe2\x82\xac line\n";
  return text;
}

void Ours_Osc52SixteenMiB(benchmark::State& state) {
  const QByteArray base64 = clipboardPayload().toBase64();
  const QByteArray stream = "\x1b]52;c;" + base64 + "\x07";
  qsizetype written = 0;
  int64_t held = 0;
  for (auto _ : state) {
    ui::PallorinTerminal::Hooks hooks;
    hooks.clipboardWritePermission = [] { return ui::TerminalClipboardWritePermission::allowed; };
    hooks.clipboardWriter = [&written](const QString& text) {
      written = text.size();
      return true;
    };
    ui::PallorinTerminal t(std::move(hooks));
    const int64_t before = heapInUse();
    t.writeBytes(stream);
    t.feedAll();
    held = heapInUse() - before;
  }
  if (written == 0) state.SkipWithError("nothing written");
  state.counters["held_after_MiB"] = static_cast<double>(held) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * base64.size());
}

void Baseline_Osc52SixteenMiB(benchmark::State& state) {
  const QByteArray base64 = clipboardPayload().toBase64();
  for (auto _ : state) {
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInvalidToNull);
    const QString text = utf8(decoded.decoded);
    benchmark::DoNotOptimize(text.constData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * base64.size());
}
BENCHMARK(Ours_Osc52SixteenMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_Osc52SixteenMiB)->Unit(benchmark::kMillisecond);

// An OSC that never ends holds at most the payload bound and one slice.
void Ours_EndlessOscHeld(benchmark::State& state) {
  const QByteArray chunk(1 << 20, 'A');
  int64_t held = 0;
  for (auto _ : state) {
    ui::PallorinTerminal::Hooks hooks;
    hooks.clipboardWritePermission = [] { return ui::TerminalClipboardWritePermission::allowed; };
    ui::PallorinTerminal t(std::move(hooks));
    const int64_t before = heapInUse();
    t.writeBytes("\x1b]52;c;");
    for (int i = 0; i < 40; ++i) {
      t.writeBytes(chunk);
      t.feedAll();
      held = std::max(held, heapInUse() - before);
    }
  }
  state.counters["most_held_MiB"] = static_cast<double>(held) / (1 << 20);
}
BENCHMARK(Ours_EndlessOscHeld)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
