// The peer lists' costs, each beside its baseline: an online answer through
// the id index against the plain loop of every id over every record; the
// decoding of a 10,000-record list against parsing its text; the merge of
// the suggestions against copying the records with an id set; searching
// and sorting against plain loops over precomputed keys; and the selection
// lookup against a scan.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <string>
#include <unordered_set>

#include "test_support/bench_memory.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/all_peers_loader.hpp"
#include "ui/models/peer_model.hpp"
#include "ui/models/peer_tab_model.hpp"
#include "ui/models/peers_view_state.hpp"

namespace {

using ui::Json;

QCoreApplication& peerBenchApp() {
  static int argc = 1;
  static char name[] = "peer_models_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// About 300 bytes each.
std::string peerBenchText(int n) {
  Json list = Json::array();
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(100000000 + i);
    list.push_back(Json{{"id", id},
                        {"hash", ""},
                        {"password", ""},
                        {"username", "user" + std::to_string(i % 977)},
                        {"hostname", "Host-" + std::to_string(i * 7919 % 10007)},
                        {"platform", "Linux"},
                        {"alias", i % 3 == 0 ? "Alias " + std::to_string(i) : ""},
                        {"tags", Json::array({"office", "floor" + std::to_string(i % 5)})},
                        {"forceAlwaysRelay", "false"},
                        {"rdpPort", ""},
                        {"rdpUsername", ""},
                        {"loginName", ""},
                        {"device_group_name", ""},
                        {"note", "a note of this peer"},
                        {"same_server", nullptr}});
  }
  return list.dump();
}

ui::PeerList peerBenchList(int n) { return ui::Peers::decodePeers(QString::fromStdString(peerBenchText(n))); }

QString onlineIds(int count, int stride) {
  QStringList ids;
  for (int i = 0; i < count; ++i) ids.push_back(QString::number(100000000 + i * stride));
  return ids.join(QLatin1Char(','));
}

void Ours_OnlineAnswer(benchmark::State& state) {
  peerBenchApp();
  ui::test::TestWindow w;
  ui::Peers peers(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
  peers.updatePeers(Json{{"name", "load_recent_peers"}, {"peers", peerBenchText(10000)}});
  const int count = static_cast<int>(state.range(0));
  const std::string on = onlineIds(count, 10000 / count).toStdString();
  const Json answerOn{{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", ""}};
  const Json answerOff{{"name", "callback_query_onlines"}, {"onlines", ""}, {"offlines", on}};
  bool flip = false;
  for (auto _ : state) {
    peers.updateOnlineState(flip ? answerOff : answerOn);
    flip = !flip;
  }
}
BENCHMARK(Ours_OnlineAnswer)->Arg(1000)->Arg(20);

void Baseline_OnlineAnswer(benchmark::State& state) {
  ui::PeerList peers = peerBenchList(10000);
  const int count = static_cast<int>(state.range(0));
  const QString text = onlineIds(count, 10000 / count);
  bool flip = false;
  for (auto _ : state) {
    const QStringList ids = text.split(QLatin1Char(','));
    for (const auto& id : ids) {
      for (const auto& p : peers) {
        if (p->id == id && p->online == flip) p->online = !flip;
      }
    }
    flip = !flip;
  }
}
BENCHMARK(Baseline_OnlineAnswer)->Arg(1000)->Arg(20);

void Ours_Reload(benchmark::State& state) {
  const QString text = QString::fromStdString(peerBenchText(10000));
  for (auto _ : state) {
    auto list = ui::Peers::decodePeers(text);
    ui::PeerIndex index;
    index.rebuild(list);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Ours_Reload);

void Baseline_Reload(benchmark::State& state) {
  const QString text = QString::fromStdString(peerBenchText(10000));
  for (auto _ : state) {
    auto parsed = Json::parse(text.toStdString());
    benchmark::DoNotOptimize(parsed.size());
  }
}
BENCHMARK(Baseline_Reload);

struct MergeInput {
  ui::PeerList ab = peerBenchList(10000);
  ui::PeerList group = peerBenchList(5000);
  ui::PeerList lan = peerBenchList(100);
  ui::PeerList recent = peerBenchList(500);
};

void Ours_Merge(benchmark::State& state) {
  MergeInput in;
  for (auto _ : state) {
    auto merged = ui::mergeAutocompletePeers(in.ab, in.group, in.lan, in.recent, {});
    benchmark::DoNotOptimize(merged.data());
  }
}
BENCHMARK(Ours_Merge);

void Baseline_Merge(benchmark::State& state) {
  MergeInput in;
  for (auto _ : state) {
    ui::PeerList out;
    std::unordered_set<QString> seen;
    for (const auto* list : {&in.ab, &in.group, &in.lan, &in.recent}) {
      for (const auto& p : *list) {
        if (seen.insert(p->id).second) out.push_back(std::make_shared<ui::Peer>(*p));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(Baseline_Merge);

void Ours_Search(benchmark::State& state) {
  const auto list = peerBenchList(10000);
  for (auto _ : state) {
    auto hits = ui::searchPeers(list, QStringLiteral("host-12"), ui::PeerTabIndex::fav);
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(Ours_Search);

void Baseline_Search(benchmark::State& state) {
  const auto list = peerBenchList(10000);
  const QString s = QStringLiteral("host-12");
  for (auto _ : state) {
    ui::PeerList hits;
    for (const auto& p : list) {
      if (p->id.toLower().contains(s) || p->hostname.toLower().contains(s) ||
          p->username.toLower().contains(s) || p->alias.toLower().contains(s)) {
        hits.push_back(p);
      }
    }
    benchmark::DoNotOptimize(hits.data());
  }
}
BENCHMARK(Baseline_Search);

const char* const kPeerBenchSortKeys[] = {"Remote ID", "Remote Host", "Username", "Status"};

void Ours_Sort(benchmark::State& state) {
  const auto original = peerBenchList(10000);
  const QString key = QString::fromLatin1(kPeerBenchSortKeys[state.range(0)]);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = original;
    state.ResumeTiming();
    ui::sortPeers(list, key);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Ours_Sort)->DenseRange(0, 3);

// Out of line, so that an instruction count can take the sort alone, as it
// takes ui::sortPeers; on a loaded machine the count is the steadier
// figure. One sort each, for key K:
//   valgrind --tool=callgrind --toggle-collect='ui::sortPeers(*'
//     peer_models_bench --benchmark_filter='^Ours_Sort/K$' --benchmark_min_time=0.01
//   valgrind --tool=callgrind
//     --toggle-collect='(anonymous namespace)::peerBenchBaselineSort(*'
//     peer_models_bench --benchmark_filter='^Baseline_Sort/K$' --benchmark_min_time=0.01
// (the pattern must not match the sort's own template functions, whose
// names hold the comparison's lambda and with it the caller's name).
[[gnu::noinline]] void peerBenchBaselineSort(std::vector<std::pair<QString, ui::PeerPtr>>& keyed) {
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

void Baseline_Sort(benchmark::State& state) {
  const auto original = peerBenchList(10000);
  const int which = static_cast<int>(state.range(0));
  std::vector<std::pair<QString, ui::PeerPtr>> keyedOriginal;
  for (const auto& p : original) {
    keyedOriginal.emplace_back(which == 0   ? p->getId()
                               : which == 1 ? p->hostname.toLower()
                               : which == 2 ? p->username.toLower()
                                            : QString(p->online ? QStringLiteral("0") : QStringLiteral("1")),
                               p);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto keyed = keyedOriginal;
    state.ResumeTiming();
    peerBenchBaselineSort(keyed);
    benchmark::DoNotOptimize(keyed.data());
  }
}
BENCHMARK(Baseline_Sort)->DenseRange(0, 3);

void Ours_IsPeerSelected(benchmark::State& state) {
  peerBenchApp();
  ui::test::TestWindow w;
  ui::PeerTabModel tabs(*w.ctx);
  const auto list = peerBenchList(1000);
  tabs.setCurrentTabCachedPeers(list);
  w.clock->advance(0);
  tabs.setMultiSelectionMode(true);
  tabs.selectAll();
  for (auto _ : state) {
    int n = 0;
    for (const auto& p : list) n += tabs.isPeerSelected(p->id) ? 1 : 0;
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(Ours_IsPeerSelected);

void Baseline_IsPeerSelected(benchmark::State& state) {
  const auto list = peerBenchList(1000);
  const ui::PeerList selected = list;
  for (auto _ : state) {
    int n = 0;
    for (const auto& p : list) {
      n += std::any_of(selected.begin(), selected.end(), [&](const ui::PeerPtr& s) { return s->id == p->id; })
               ? 1
               : 0;
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(Baseline_IsPeerSelected);

// Live heap in KiB: the bytes malloc has handed out and not had back
// (mallinfo2: uordblks of every arena plus hblkhd, the mmapped chunks).
double liveHeapKib() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1024.0;
}

// Not a ratio: the memory after the first reload, after 10 and after 100
// more of the same records, as counters, each both ways: resident (what
// the process holds, freed pages the allocator keeps included) and live
// heap (what the program still owns). Growth in live bytes would be a
// leak or a growing container; growth in resident bytes alone is the
// allocator keeping freed pages for later use. Under the address
// sanitizer the live figures read 0 (its allocator answers mallinfo2) and
// the resident ones hold its shadow memory: there, leaks are its to find.
void Memory_Reload100(benchmark::State& state) {
  peerBenchApp();
  const std::string text = peerBenchText(10000);
  for (auto _ : state) {
    ui::test::TestWindow w;
    ui::Peers peers(*w.ctx, QStringLiteral("recent peer"), QStringLiteral("load_recent_peers"));
    const Json event{{"name", "load_recent_peers"}, {"peers", text}};
    peers.updatePeers(event);
    const double firstRss = benchResidentKib();
    const double firstLive = liveHeapKib();
    for (int i = 0; i < 10; ++i) peers.updatePeers(event);
    const double rss10 = benchResidentKib();
    const double live10 = liveHeapKib();
    for (int i = 10; i < 100; ++i) peers.updatePeers(event);
    state.counters["rss_first_kib"] = firstRss;
    state.counters["rss_after_10_kib"] = rss10;
    state.counters["rss_after_100_kib"] = benchResidentKib();
    state.counters["live_first_kib"] = firstLive;
    state.counters["live_after_10_kib"] = live10;
    state.counters["live_after_100_kib"] = liveHeapKib();
  }
}
BENCHMARK(Memory_Reload100)->Iterations(1);

}  // namespace
