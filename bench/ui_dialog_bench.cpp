// Dialog costs, each beside its baseline, offscreen:
// - a message box (title, text, Cancel and OK) shown on a window's root
//   overlay and closed, against a plain QDialog with the same labels and
//   buttons shown and deleted;
// - 1,000 show/close cycles of each dialog kind (message box, loading,
//   update download, notice), after which no layer, widget or timer is
//   left: the overlay's child count is back to its start, the dialog
//   manager holds no tag and the window's timers are idle. A leak fails the
//   run ("leaked" error); the counters report what was left.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/message_box.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/update_dialog.hpp"
#include "bridge/platform_ffi.hpp"

namespace {

// Dialogs are opened and closed against a fake core on an offscreen window, either timed singly or
// run through 1,000 cycles with a leak check. Each benchmark function builds its own
// DialogBenchWindow, which ties the overlay, session object and notice sink to one window context.
// After a dialog is closed, dialogBenchFlush has to run, because widgets released with deleteLater
// are freed only there. dialogCycles takes its starting counts, runs the show and close step it is
// given, and compares what remains. Waiting is done on the window's virtual clock, so timers fall
// due without real delay.
QApplication& dialogBenchApp() {
  static int argc = 1;
  static char name[] = "ui_dialog_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    // Qt picks its platform plugin while the application is constructed, so the variable must be
    // set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

// The first call runs queued work, which may itself call deleteLater. Outside an event loop Qt
// holds such deletions back unless DeferredDelete is asked for by type, hence the second call and
// this order.
void dialogBenchFlush() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A window with its root overlay, its session object and a fake core.
struct DialogBenchWindow {
  DialogBenchWindow() {
    dialogBenchApp();
    // Answers with the key itself, so labels show their untranslated text.
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_app_name_sync",
                       [](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson("Tessaly"); });
    w.fake->setHandler("main_get_common_sync", [](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson("tessaly.dmg");
    });
    host = std::make_unique<ui::OverlayHost>(*w.ctx, ui::OverlayHost::Role::root, QString());
    host->setContent(new QWidget());
    host->resize(800, 600);
    host->show();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    toasts = std::make_shared<ui::OverlayToastSink>(*w.ctx);
    // Delivers what the set-up posted, so that it falls neither into the first timed iteration nor
    // after the starting counts of dialogCycles.
    dialogBenchFlush();
  }
  ui::OverlayDialogManager& mgr() { return ffi->dialogManager(); }

  // Stays the first member: the others are built from its context and must be destroyed before it.
  ui::test::TestWindow w;
  std::unique_ptr<ui::OverlayHost> host;
  std::shared_ptr<ui::FFI> ffi;
  std::shared_ptr<ui::OverlayToastSink> toasts;
};

void showInfoBox(DialogBenchWindow& b) {
  ui::msgBox(bridge::SessionId(), QStringLiteral("custom-info"), QStringLiteral("Title"),
             QStringLiteral("The text of the box"), QString(), b.mgr(), {.onSubmit = [] {}});
}

void Ours_MessageBoxOpenClose(benchmark::State& state) {
  DialogBenchWindow b;
  for (auto _ : state) {
    showInfoBox(b);
    b.mgr().dismissAll();
    dialogBenchFlush();
  }
}
BENCHMARK(Ours_MessageBoxOpenClose);

void Baseline_MessageBoxOpenClose(benchmark::State& state) {
  DialogBenchWindow b;
  for (auto _ : state) {
    auto* dialog = new QDialog(b.host.get());
    auto* column = new QVBoxLayout(dialog);
    column->addWidget(new QLabel(QStringLiteral("Title"), dialog));
    column->addWidget(new QLabel(QStringLiteral("The text of the box"), dialog));
    auto* row = new QHBoxLayout();
    row->addWidget(new QPushButton(QStringLiteral("Cancel"), dialog));
    row->addWidget(new QPushButton(QStringLiteral("OK"), dialog));
    column->addLayout(row);
    dialog->show();
    dialog->close();
    // close only hides a dialog without WA_DeleteOnClose. The flush that follows frees it, with
    // its labels, buttons and layouts, inside the iteration.
    dialog->deleteLater();
    dialogBenchFlush();
  }
}
BENCHMARK(Baseline_MessageBoxOpenClose);

// 1,000 cycles of one kind; reports what is left over.
template <class ShowClose>
void dialogCycles(benchmark::State& state, ShowClose showClose) {
  DialogBenchWindow b;
  const auto children = b.host->children().size();
  // Counts widgets of the whole process, and so also finds a leftover that is not a direct child
  // of the overlay.
  const auto widgets = QApplication::allWidgets().size();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      showClose(b);
      dialogBenchFlush();
    }
  }
  // Converted before subtracting, so a loss shows as negative: 11 children after 12 gives -1,
  // which fails the run as well.
  const double leftChildren = static_cast<double>(b.host->children().size()) - static_cast<double>(children);
  const double leftWidgets = static_cast<double>(QApplication::allWidgets().size()) - static_cast<double>(widgets);
  state.counters["left_children"] = leftChildren;
  state.counters["left_widgets"] = leftWidgets;
  state.counters["left_layers"] = static_cast<double>(b.host->layerCount());
  state.counters["left_tags"] = static_cast<double>(b.mgr().tags().size());
  state.counters["left_timers"] = static_cast<double>(b.w.clock->pending());
  // Layers, tags and timers are compared with zero and not with a starting count, so the window
  // itself must hold none of them.
  if (leftChildren != 0 || leftWidgets != 0 || b.host->layerCount() != 0 || !b.mgr().tags().empty() ||
      b.w.clock->pending() != 0) {
    state.SkipWithError("leaked");
  }
}

void Cycles_MessageBox(benchmark::State& state) {
  dialogCycles(state, [](DialogBenchWindow& b) {
    showInfoBox(b);
    b.mgr().dismissAll();
  });
}
// One iteration already holds 1,000 cycles, so a reported 250 ms means 0.25 ms per cycle.
BENCHMARK(Cycles_MessageBox)->Iterations(1)->Unit(benchmark::kMillisecond);

void Cycles_CountDownBox(benchmark::State& state) {
  dialogCycles(state, [](DialogBenchWindow& b) {
    ui::msgBox(bridge::SessionId(), QStringLiteral("custom-nocancel"), QStringLiteral("Title"), QStringLiteral("Text"),
               QString(), b.mgr(), {.onSubmit = [] {}, .submitTimeout = 5});
    // Lets the count-down run before the box is dismissed; a timer that outlives the box then
    // shows in left_timers.
    b.w.clock->advance(1000);
    b.mgr().dismissAll();
  });
}
BENCHMARK(Cycles_CountDownBox)->Iterations(1)->Unit(benchmark::kMillisecond);

void Cycles_Loading(benchmark::State& state) {
  dialogCycles(state, [](DialogBenchWindow& b) {
    ui::showLoading(b.mgr(), QStringLiteral("Waiting"));
    b.mgr().dismissAll();
  });
}
BENCHMARK(Cycles_Loading)->Iterations(1)->Unit(benchmark::kMillisecond);

void Cycles_UpdateDownload(benchmark::State& state) {
  dialogCycles(state, [](DialogBenchWindow& b) {
    ui::handleUpdate(*b.w.ctx, QStringLiteral("https://example.com/tag/1.3.0"));
    // Hands the window a download event directly, as no real core sends one. The flush after it
    // runs queued work before the clock moves.
    static_cast<void>(
        b.w.ctx->platformFFI().tryHandle(bridge::FakeJson{{"name", "download-new-version"}, {"id", "d1"}}));
    dialogBenchFlush();
    b.w.clock->advance(300);
    b.mgr().dismissAll();
  });
}
BENCHMARK(Cycles_UpdateDownload)->Iterations(1)->Unit(benchmark::kMillisecond);

void Cycles_Notice(benchmark::State& state) {
  dialogCycles(state, [](DialogBenchWindow& b) {
    b.toasts->showToast(QStringLiteral("Copied"));
    // Nothing dismisses the notice here: it has to go by its own timer within these 3,000 ms, or
    // it counts as left over.
    b.w.clock->advance(3000);
  });
}
BENCHMARK(Cycles_Notice)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
