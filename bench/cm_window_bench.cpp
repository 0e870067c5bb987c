// The connection manager's window, offscreen, each case beside its
// baseline in the same run: the chat page's first paint with 10,000
// messages against 100; one page of scrolling through 10,000 messages
// against painting the visible rows alone; a server-model notification
// with 10 clients (the shown card, bar and banner re-read in place, no
// widget made or deleted; the repaint left out) against building that card
// anew; the one refresh after a "transfer" event of 1,000 jobs while the
// log is shown, with its repaint, against repainting the log's visible
// cards once, unchanged (TransferWhileLogShown; both paint through the
// window's backing store, once a round). The event's decoding by the file
// model is left out: it is the model's, measured with it;
// TransferEventWhole keeps it in, for reference.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QListView>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "ui/models/chat_model.hpp"
#include "ui/models/cm_file_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/models/testing/cm_client_record.hpp"
#include "ui/models/testing/cm_transfer_event.hpp"
#include "ui/views/chat_page.hpp"
#include "ui/windows/server_page.hpp"
#include "ui/windows/cm_window_fixture.hpp"

namespace {

using bridge::FakeJson;
using ui::Json;

QApplication& cmWindowBenchApp() {
  static int argc = 1;
  static char name[] = "cm_window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The debug log and rating file go to a HOME of the run's own.
    static QTemporaryDir home;
    setenv("HOME", home.path().toUtf8().constData(), 1);
    return new QApplication(argc, argv);
  }();
  return *a;
}

Json cmWindowBenchClient(int id, bool authorized, bool file = false) {
  return ui::test::cmClientRecord(id, "Technician " + std::to_string(id), std::to_string(100000000 + id),
                                  authorized, file);
}

// A connection-manager window 700 wide, made by `open`.
struct CmWindowBench : ui::test::CmWindowFixture {
  CmWindowBench() { cmWindowBenchApp(); }
  ui::DesktopServerPage& open() { return CmWindowFixture::open(QSize(700, 490)); }
  // `n` messages from client 5, received through the chat model.
  void chatOf(int n) {
    add(cmWindowBenchClient(5, true));
    for (int i = 0; i < n; ++i) {
      static_cast<void>(
          ffi->chatModel.receive(5, QStringLiteral("Message number %1 from the technician").arg(i)));
    }
    settle();
  }
};

// ---- Chat page ----

// A chat page of `n` messages made, laid out and painted once.
void cmChatFirstPaint(benchmark::State& state, int n) {
  CmWindowBench win;
  win.chatOf(n);
  QImage image(400, 490, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    auto page = std::make_unique<ui::ChatPage>(*win.ctx, win.ffi->chatModel, ui::ChatPageType::desktopCM);
    page->resize(400, 490);
    page->render(&image);
    benchmark::DoNotOptimize(image.constBits());
    state.PauseTiming();
    QListView* list = page->list();
    const QModelIndex newest = list->model()->index(list->model()->rowCount() - 1, 0);
    if (!list->viewport()->rect().intersects(list->visualRect(newest))) {
      state.SkipWithError("newest message not in sight");
      break;
    }
    page.reset();
    state.ResumeTiming();
  }
}
void Ours_ChatFirstPaint(benchmark::State& state) { cmChatFirstPaint(state, 10000); }
BENCHMARK(Ours_ChatFirstPaint)->Unit(benchmark::kMillisecond);
void Baseline_ChatFirstPaint(benchmark::State& state) { cmChatFirstPaint(state, 100); }
BENCHMARK(Baseline_ChatFirstPaint)->Unit(benchmark::kMillisecond);

// One page down through 10,000 messages (back to the top at the end) and
// the list's repaint; the baseline paints the visible rows without moving.
void cmChatScroll(benchmark::State& state, bool scroll) {
  CmWindowBench win;
  win.chatOf(10000);
  ui::ChatPage page(*win.ctx, win.ffi->chatModel, ui::ChatPageType::desktopCM);
  page.resize(400, 490);
  page.show();
  QApplication::processEvents();
  QWidget* viewport = page.list()->viewport();
  QScrollBar* bar = page.list()->verticalScrollBar();
  bar->setValue(0);
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    if (scroll) {
      const int next = bar->value() + bar->pageStep();
      bar->setValue(next > bar->maximum() ? 0 : next);
    }
    viewport->render(&image);
    benchmark::DoNotOptimize(image.constBits());
  }
  if (bar->maximum() <= 0) state.SkipWithError("nothing to scroll");
}
void Ours_ChatScrollPage(benchmark::State& state) { cmChatScroll(state, true); }
BENCHMARK(Ours_ChatScrollPage)->Unit(benchmark::kMicrosecond);
void Baseline_ChatScrollPage(benchmark::State& state) { cmChatScroll(state, false); }
BENCHMARK(Baseline_ChatScrollPage)->Unit(benchmark::kMicrosecond);

// ---- Server-model notification ----

// Ten clients, the last one shown with the bar and the banner.
void cmTenClients(CmWindowBench& win) {
  win.open();
  for (int id = 1; id <= 10; ++id) win.add(cmWindowBenchClient(id, true));
}

void Ours_NotifyTenClients(benchmark::State& state) {
  CmWindowBench win;
  cmTenClients(win);
  const auto widgets = QApplication::allWidgets().size();
  for (auto _ : state) {
    // The re-read is synchronous; the repaint it asks for is not measured
    // (building a card paints nothing either).
    win.server().notifier.notify();
    state.PauseTiming();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  if (QApplication::allWidgets().size() != widgets) state.SkipWithError("widgets made or deleted");
}
BENCHMARK(Ours_NotifyTenClients)->Unit(benchmark::kMicrosecond);

void Baseline_NotifyTenClients(benchmark::State& state) {
  CmWindowBench win;
  cmTenClients(win);
  const auto client = win.server().clients.back();
  for (auto _ : state) {
    std::unique_ptr<QObject> card(win.server().cardFactory(client));
    auto* widget = qobject_cast<QWidget*>(card.get());
    if (widget != nullptr) {
      widget->resize(400, 446);
      widget->ensurePolished();
    }
    benchmark::DoNotOptimize(widget);
  }
}
BENCHMARK(Baseline_NotifyTenClients)->Unit(benchmark::kMicrosecond);

// ---- File-operation log ----

// A file client's log of 1,000 jobs shown beside its card.
QAbstractScrollArea* cmShownLog(CmWindowBench& win) {
  win.open();
  win.add(cmWindowBenchClient(5, true, true));
  win.ffi->cmFileModel.onFileTransferLog(ui::test::cmTransferEvent(1000, 0));
  win.settle();
  return win.page->findChild<QAbstractScrollArea*>(QStringLiteral("fileTransferLogPage"));
}

// Counts the paints of a widget.
struct CmPaintCount final : QObject {
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
  int64_t paints = 0;
};

// What a log case times.
enum class CmLogCase {
  paintOnly,   // the log's visible cards repainted once, nothing changed (the baseline)
  refresh,     // a 1,000-job event given to the file model untimed, then the
               // page's one refresh and the repaint it asks for
  wholeEvent,  // the same with the file model's decoding of the event
};

// Every case paints the way a shown window does: the view asks for an
// update and the next turn of the event loop paints the viewport into the
// window's backing store, once per round (counted).
void cmTransferWhileLogShown(benchmark::State& state, CmLogCase what) {
  CmWindowBench win;
  QAbstractScrollArea* log = cmShownLog(win);
  if (log == nullptr) {
    state.SkipWithError("no log page");
    return;
  }
  // Jobs that had sent nothing in the first event start in the second,
  // which changes their cards' shape and lays the list out anew once; in
  // every later round each card keeps its height.
  win.ffi->cmFileModel.onFileTransferLog(ui::test::cmTransferEvent(1000, 1));
  win.settle();
  CmPaintCount count;
  log->viewport()->installEventFilter(&count);
  int round = 2;
  for (auto _ : state) {
    if (what == CmLogCase::paintOnly) {
      log->viewport()->update();
    } else {
      state.PauseTiming();
      const Json event = ui::test::cmTransferEvent(1000, round++);
      if (what == CmLogCase::refresh) win.ffi->cmFileModel.onFileTransferLog(event);
      state.ResumeTiming();
      if (what == CmLogCase::wholeEvent) win.ffi->cmFileModel.onFileTransferLog(event);
    }
    win.settle();
  }
  if (count.paints != state.iterations()) state.SkipWithError("not one paint a round");
}

void Ours_TransferWhileLogShown(benchmark::State& state) {
  cmTransferWhileLogShown(state, CmLogCase::refresh);
}
BENCHMARK(Ours_TransferWhileLogShown)->Unit(benchmark::kMillisecond);

void Ours_TransferEventWhole(benchmark::State& state) {
  cmTransferWhileLogShown(state, CmLogCase::wholeEvent);
}
BENCHMARK(Ours_TransferEventWhole)->Unit(benchmark::kMillisecond);

void Baseline_TransferWhileLogShown(benchmark::State& state) {
  cmTransferWhileLogShown(state, CmLogCase::paintOnly);
}
BENCHMARK(Baseline_TransferWhileLogShown)->Unit(benchmark::kMillisecond);

}  // namespace
