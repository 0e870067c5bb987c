// The peers views offscreen, each figure beside its baseline in the same
// run: the first show of a list of 100 and of 1,000 records in each layout
// (only the visible cards should cost), a scroll step's repaint at 100 and
// 1,000, one keystroke's suggestions over 20,000 merged peers with the list
// relaid out against a plain loop of lower-cased `contains` over the same
// four fields, and the widgets a view holds with 10 and 1,000 records.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <QWidget>

#include <memory>
#include <string>

#include "bridge/platform_ffi.hpp"
#include "ui/core/json.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/connect_suggestions.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peers_view_state.hpp"
#include "ui/windows/peer_tab_page.hpp"

namespace {

using ui::Json;

QApplication& peerViewsApp() {
  static int argc = 1;
  static char name[] = "peer_views_bench";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static auto* a = new QApplication(argc, argv);
  return *a;
}

Json peerViewsRecords(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    list.push_back(Json{{"id", std::to_string(100000000 + i)},
                        {"username", "user" + std::to_string(i % 977)},
                        {"hostname", "Host-" + std::to_string(i * 7919 % 10007)},
                        {"platform", i % 2 == 0 ? "Windows" : "Android"},
                        {"alias", i % 3 == 0 ? "Alias " + std::to_string(i) : ""},
                        {"tags", Json::array({"office", "floor" + std::to_string(i % 5)})}});
  }
  return list;
}

// The main window's models with `n` recent peers loaded.
struct PeerViewsWindow {
  explicit PeerViewsWindow(int n) {
    peerViewsApp();
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    w.ctx->platformFFI().init(QStringLiteral("main")).then([](bridge::Outcome<void>) {});
    ui::test::drain();
    ffi->recentPeersModel.updatePeers(
        Json{{"name", "load_recent_peers"}, {"peers", peerViewsRecords(n).dump()}});
    ui::test::drain();
  }
  std::unique_ptr<ui::PeersListView> makeView() {
    auto view = std::make_unique<ui::PeersListView>(*w.ctx, ffi->recentPeersModel, ui::PeerTabIndex::recent);
    view->resize(900, 560);
    return view;
  }
  ui::test::TestWindow w;
  std::shared_ptr<ui::FFI> ffi;
};

void setLayout(PeerViewsWindow& window, int layout) {
  ui::peerCardUiType(*window.w.ctx).set(static_cast<ui::PeerUiType>(layout));
}

// Building the view, showing it and painting its first frame.
void PeersView_FirstShow(benchmark::State& state) {
  PeerViewsWindow window(static_cast<int>(state.range(0)));
  setLayout(window, static_cast<int>(state.range(1)));
  for (auto _ : state) {
    auto view = window.makeView();
    view->show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(view->grab());
    state.PauseTiming();
    view.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["records"] = static_cast<double>(window.ffi->recentPeersModel.peers().size());
}
BENCHMARK(PeersView_FirstShow)
    ->ArgsProduct({{100, 1000}, {0, 1, 2}})
    ->ArgNames({"records", "layout"})
    ->Unit(benchmark::kMicrosecond);

// One wheel step's scroll and the repaint of the viewport.
void PeersView_ScrollStep(benchmark::State& state) {
  PeerViewsWindow window(static_cast<int>(state.range(0)));
  setLayout(window, 2);
  auto view = window.makeView();
  view->show();
  QApplication::processEvents();
  QScrollBar* bar = view->list().verticalScrollBar();
  const int step = 45;
  bool down = true;
  for (auto _ : state) {
    bar->setValue(down ? bar->value() + step : bar->value() - step);
    down = !down;
    view->list().viewport()->repaint();
  }
}
BENCHMARK(PeersView_ScrollStep)->Arg(100)->Arg(1000)->ArgName("records")->Unit(benchmark::kMicrosecond);

ui::PeerList suggestionPeers(int n) {
  return ui::Peers::decodePeers(QString::fromStdString(peerViewsRecords(n).dump()));
}

// One keystroke: the match over the merged peers, the list model reset and
// the list's layout.
void Suggestions_Keystroke(benchmark::State& state) {
  peerViewsApp();
  const ui::PeerList peers = suggestionPeers(20000);
  ui::SuggestionListModel model;
  QListView list;
  list.setModel(&model);
  list.setUniformItemSizes(true);
  list.resize(319, 200);
  const QString query = QStringLiteral("host-12");
  for (auto _ : state) {
    ui::PeerList found = ui::matchSuggestions(peers, query);
    model.setPeers(std::move(found));
    list.doItemsLayout();
  }
  state.counters["matches"] = model.rowCount();
}
BENCHMARK(Suggestions_Keystroke)->Unit(benchmark::kMicrosecond);

// The baseline: lower-cased `contains` over ID, user, host and alias.
void Suggestions_PlainLoop(benchmark::State& state) {
  peerViewsApp();
  const ui::PeerList peers = suggestionPeers(20000);
  const QString query = QStringLiteral("host-12");
  for (auto _ : state) {
    int matches = 0;
    for (const auto& p : peers) {
      if (p->id.toLower().contains(query) || p->username.toLower().contains(query) ||
          p->hostname.toLower().contains(query) || p->alias.toLower().contains(query)) {
        ++matches;
      }
    }
    benchmark::DoNotOptimize(matches);
  }
}
BENCHMARK(Suggestions_PlainLoop)->Unit(benchmark::kMicrosecond);

// The widgets a shown view holds: the same with 10 records as with 1,000.
void PeersView_Widgets(benchmark::State& state) {
  PeerViewsWindow window(static_cast<int>(state.range(0)));
  setLayout(window, 0);
  auto view = window.makeView();
  view->show();
  QApplication::processEvents();
  qsizetype widgets = 0;
  for (auto _ : state) {
    widgets = view->findChildren<QWidget*>().size();
    benchmark::DoNotOptimize(widgets);
  }
  state.counters["widgets"] = static_cast<double>(widgets);
}
BENCHMARK(PeersView_Widgets)->Arg(10)->Arg(1000)->ArgName("records");

}  // namespace
