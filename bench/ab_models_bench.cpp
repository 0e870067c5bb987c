// Address-book costs, each beside its baseline in the same run:
// - merging 100 decoded pages of 100 peers (10 % of the IDs repeated) into
//   the book with the model's ID index, against checking each peer against
//   every record already read; 2,000 users by name and 500 tags likewise;
// - the matching and change computation of one sync of 10,000 book peers
//   with 10,000 recent records of which 100 changed, with the model's
//   first-record index, against the linear first-match search;
// - a sync without changes (decoding the recent-peers text, matching,
//   computing no change), against decoding the text alone;
// - the legacy direction of that sync (each recent record against the
//   book's peers, unknown IDs appended), with the model's ID index, against
//   the linear search;
// - an idle sync tick (the option off) of a signed-in window whose personal
//   book is loaded, against one main_get_local_option call through the
//   facade;
// - a pull of a 10,000-peer book from the loopback account server, against
//   the same 100 requests and parses in a plain client loop (one client for
//   all, as the window's direct route keeps it, and one per request); the
//   cache save of that book, against a dump of its entries;
// - the memory after 100 pulls of that book, against its level after the
//   first (counters; a growth past the slack reports an error).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/ab_model.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/testing/fake_account_server.hpp"
#include "ui/models/user_model.hpp"
#include "ui/models/zyks.hpp"

namespace {

constexpr int kPages = 100;
constexpr int kPageSize = 100;
constexpr int kSyncPeers = 10'000;
constexpr int kChanged = 100;

ui::Json benchPeerJson(const std::string& id, const std::string& host) {
  return ui::Json{{"id", id},         {"hash", "h-" + id}, {"username", "u-" + id}, {"hostname", host},
                  {"platform", "Linux"}, {"alias", ""},       {"tags", ui::Json::array()}};
}

ui::PeerPtr benchPeer(const std::string& id, const std::string& host) {
  return std::move(ui::Peer::fromJson(benchPeerJson(id, host))).value();
}

// Nine IDs in ten are new; every tenth repeats an ID of an earlier page.
std::vector<ui::PeerList> decodedPages() {
  std::vector<ui::PeerList> pages;
  int next = 0;
  for (int page = 0; page < kPages; ++page) {
    ui::PeerList items;
    for (int i = 0; i < kPageSize; ++i) {
      const bool repeat = page > 0 && i % 10 == 0;
      const int id = repeat ? (page * 37 + i) % next : next++;
      items.push_back(benchPeer(std::to_string(100'000'000 + id), "host"));
    }
    pages.push_back(std::move(items));
  }
  return pages;
}

void Ours_BookMerge(benchmark::State& state) {
  const auto pages = decodedPages();
  for (auto _ : state) {
    ui::PeerList list;
    std::unordered_map<QString, std::size_t> index;
    for (const auto& page : pages) {
      for (const auto& p : page) ui::mergeAbPeer(list, index, p);
    }
    benchmark::DoNotOptimize(list.data());
    if (list.size() != static_cast<std::size_t>(kPages * kPageSize - (kPages - 1) * kPageSize / 10))
      state.SkipWithError("wrong count");
  }
}
BENCHMARK(Ours_BookMerge)->Unit(benchmark::kMillisecond);

void Baseline_BookMerge(benchmark::State& state) {
  const auto pages = decodedPages();
  for (auto _ : state) {
    ui::PeerList list;
    for (const auto& page : pages) {
      for (const auto& p : page) {
        bool found = false;
        for (auto& stored : list) {
          if (stored->id == p->id) {
            stored = p;
            found = true;
            break;
          }
        }
        if (!found) list.push_back(p);
      }
    }
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Baseline_BookMerge)->Unit(benchmark::kMillisecond);

// `count` decoded items named by `make`, one in ten repeating an earlier name.
template <class T, class Make>
std::vector<T> namedItems(int count, Make make) {
  std::vector<T> out;
  int next = 0;
  for (int i = 0; i < count; ++i) {
    const bool repeat = i >= 10 && i % 10 == 0;
    out.push_back(make("name-" + std::to_string(repeat ? (i * 37) % next : next++)));
  }
  return out;
}

std::vector<ui::UserPayload> decodedUsers() {
  return namedItems<ui::UserPayload>(2'000, [](const std::string& name) {
    return std::move(ui::UserPayload::fromJson(ui::Json{{"name", name}, {"email", name + "@example.org"}}))
        .value();
  });
}

std::vector<ui::AbTag> decodedTags() {
  return namedItems<ui::AbTag>(
      500, [](const std::string& name) { return std::move(ui::AbTag::fromJson(ui::Json{{"name", name}})).value(); });
}

template <class T>
void plainMergeByName(std::vector<T>& list, const T& item) {
  for (auto& stored : list) {
    if (stored.name == item.name) {
      stored = item;
      return;
    }
  }
  list.push_back(item);
}

void Ours_UsersMerge(benchmark::State& state) {
  const auto items = decodedUsers();
  for (auto _ : state) {
    std::vector<ui::UserPayload> list;
    ui::MergeByName<ui::UserPayload> merge(list);
    for (const auto& u : items) merge.add(u);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Ours_UsersMerge)->Unit(benchmark::kMicrosecond);

void Baseline_UsersMerge(benchmark::State& state) {
  const auto items = decodedUsers();
  for (auto _ : state) {
    std::vector<ui::UserPayload> list;
    for (const auto& u : items) plainMergeByName(list, u);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Baseline_UsersMerge)->Unit(benchmark::kMicrosecond);

void Ours_TagsMerge(benchmark::State& state) {
  const auto items = decodedTags();
  for (auto _ : state) {
    std::vector<ui::AbTag> list;
    ui::MergeByName<ui::AbTag> merge(list);
    for (const auto& t : items) merge.add(t);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Ours_TagsMerge)->Unit(benchmark::kMicrosecond);

void Baseline_TagsMerge(benchmark::State& state) {
  const auto items = decodedTags();
  for (auto _ : state) {
    std::vector<ui::AbTag> list;
    for (const auto& t : items) plainMergeByName(list, t);
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(Baseline_TagsMerge)->Unit(benchmark::kMicrosecond);

// 10,000 book peers; the recent records hold the same IDs in another order,
// a second (later) record for every tenth, and a new host name for 100.
struct SyncData {
  ui::PeerList book;
  ui::PeerList recent;
  std::vector<std::pair<ui::PeerPtr, ui::Peer>> restore;  // the changed peers as they were
  std::string recentText;                                 // the recent records as the core gives them
  explicit SyncData(bool withChanges) {
    ui::Json text = ui::Json::array();
    for (int i = 0; i < kSyncPeers; ++i) book.push_back(benchPeer(std::to_string(200'000'000 + i), "host"));
    for (int i = kSyncPeers - 1; i >= 0; --i) {
      const std::string id = std::to_string(200'000'000 + i);
      const bool changed = withChanges && i % (kSyncPeers / kChanged) == 0;
      const auto j = benchPeerJson(id, changed ? "moved" : "host");
      recent.push_back(std::move(ui::Peer::fromJson(j)).value());
      text.push_back(j);
      if (i % 10 == 0) recent.push_back(benchPeer(id, "stale"));
    }
    for (const auto& p : book) restore.emplace_back(p, *p);
    recentText = text.dump();
  }
  // Puts back what a computation changed, so each run sees the same book.
  void reset() {
    for (auto& [p, before] : restore) {
      if (p->hostname != before.hostname) *p = before;
    }
  }
};

void Ours_SyncMatchAndChange(benchmark::State& state) {
  SyncData d(true);
  for (auto _ : state) {
    int changes = 0;
    bool hashChanged = false;
    for (const auto& [peer, record] : ui::matchRecentRecords(d.book, d.recent)) {
      if (!ui::recentRecordChange(*peer, *record, true, hashChanged).empty()) ++changes;
    }
    if (changes != kChanged) state.SkipWithError("wrong change count");
    d.reset();
  }
}
BENCHMARK(Ours_SyncMatchAndChange)->Unit(benchmark::kMillisecond);

void Baseline_SyncMatchAndChange(benchmark::State& state) {
  SyncData d(true);
  for (auto _ : state) {
    int changes = 0;
    bool hashChanged = false;
    for (const auto& peer : d.book) {
      for (const auto& record : d.recent) {
        if (record->id == peer->id) {
          if (!ui::recentRecordChange(*peer, *record, true, hashChanged).empty()) ++changes;
          break;
        }
      }
    }
    if (changes != kChanged) state.SkipWithError("wrong change count");
    d.reset();
  }
}
BENCHMARK(Baseline_SyncMatchAndChange)->Unit(benchmark::kMillisecond);

void Ours_SyncWithoutChanges(benchmark::State& state) {
  SyncData d(false);
  const QString text = QString::fromStdString(d.recentText);
  for (auto _ : state) {
    const ui::PeerList recent = ui::decodeRecentPeers(text);
    int changes = 0;
    bool hashChanged = false;
    for (const auto& [peer, record] : ui::matchRecentRecords(d.book, recent)) {
      if (!ui::recentRecordChange(*peer, *record, true, hashChanged).empty()) ++changes;
    }
    if (changes != 0) state.SkipWithError("a change");
  }
}
BENCHMARK(Ours_SyncWithoutChanges)->Unit(benchmark::kMillisecond);

void Baseline_SyncWithoutChanges(benchmark::State& state) {
  SyncData d(false);
  const QString text = QString::fromStdString(d.recentText);
  for (auto _ : state) {
    const ui::PeerList recent = ui::decodeRecentPeers(text);
    benchmark::DoNotOptimize(recent.data());
  }
}
BENCHMARK(Baseline_SyncWithoutChanges)->Unit(benchmark::kMillisecond);

// The legacy direction: 10,000 book peers, the same IDs among the recent
// records in another order, a new host name for 100 of them.
struct LegacySyncData {
  ui::PeerList book;
  ui::PeerList recent;
  std::vector<std::pair<ui::PeerPtr, ui::Peer>> restore;
  LegacySyncData() {
    for (int i = 0; i < kSyncPeers; ++i) book.push_back(benchPeer(std::to_string(300'000'000 + i), "host"));
    for (int i = kSyncPeers - 1; i >= 0; --i) {
      const bool changed = i % (kSyncPeers / kChanged) == 0;
      recent.push_back(benchPeer(std::to_string(300'000'000 + i), changed ? "moved" : "host"));
    }
    for (const auto& p : book) restore.emplace_back(p, *p);
  }
  void reset() {
    for (auto& [p, before] : restore) {
      if (p->hostname != before.hostname) *p = before;
    }
  }
};

void Ours_LegacySyncMerge(benchmark::State& state) {
  LegacySyncData d;
  for (auto _ : state) {
    ui::PeerList next = d.book;
    const bool changed = ui::mergeLegacyRecent(next, d.recent);
    if (!changed || next.size() != d.book.size()) state.SkipWithError("wrong merge");
    d.reset();
  }
}
BENCHMARK(Ours_LegacySyncMerge)->Unit(benchmark::kMillisecond);

void Baseline_LegacySyncMerge(benchmark::State& state) {
  LegacySyncData d;
  for (auto _ : state) {
    ui::PeerList next = d.book;
    bool changed = false;
    for (const auto& r : d.recent) {
      auto it = std::find_if(next.begin(), next.end(), [&](const ui::PeerPtr& p) { return p->id == r->id; });
      if (it == next.end()) {
        next.push_back(r);
        changed = true;
      } else if (ui::mergeLegacyPeer(*r, **it)) {
        changed = true;
      }
    }
    if (!changed || next.size() != d.book.size()) state.SkipWithError("wrong merge");
    d.reset();
  }
}
BENCHMARK(Baseline_LegacySyncMerge)->Unit(benchmark::kMillisecond);

// A signed-in main window with a loaded personal book and the sync option
// off: each tick of the sync timer is an idle one.
struct IdleSyncWindow {
  IdleSyncWindow() {
    w.fake->setHandler("main_get_local_option", [this](const bridge::FakeJson& a) -> bridge::FakeAnswer {
      return bridge::FakeJson(local[a["key"].get<std::string>()]);
    });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    ffi->userModel->userName.set(QStringLiteral("ann"));
    auto& ab = ffi->abModel;
    auto personal = std::make_shared<ui::Ab>(ui::AbProfile{}, true);
    ab.addBook(personal);
    personal->initialized = true;
    ab.currentName.set(ui::kPersonalAddressBookName);
    ab.listInitialized = true;
  }
  ~IdleSyncWindow() {
    ui::test::drain();
    ffi.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  std::size_t optionAsks() const { return w.fake->countOf("main_get_local_option"); }
  ui::test::TestWindow w;
  std::map<std::string, std::string> local{{"sync-ab-with-recent-sessions", "N"}};
  std::shared_ptr<ui::FFI> ffi;
};

QCoreApplication& abBenchApp() {
  static int argc = 1;
  static char name[] = "ab_models_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return *app;
}

void Ours_IdleSyncTick(benchmark::State& state) {
  abBenchApp();
  IdleSyncWindow b;
  const std::size_t before = b.optionAsks();
  int64_t ticks = 0;
  for (auto _ : state) {
    b.w.clock->advance(500);
    ++ticks;
  }
  ui::test::drain();
  // Every sixth tick asks whether to sync; the option stops it there.
  if (b.optionAsks() - before < static_cast<std::size_t>(ticks / 6)) state.SkipWithError("the tick did not run");
  if (b.w.fake->countOf("main_load_recent_peers_for_ab") != 0) state.SkipWithError("a sync ran");
}
BENCHMARK(Ours_IdleSyncTick);

void Baseline_IdleSyncTick(benchmark::State& state) {
  abBenchApp();
  IdleSyncWindow b;
  const QString key = QStringLiteral("sync-ab-with-recent-sessions");
  for (auto _ : state) {
    auto v = b.w.ctx->bridge().mainGetLocalOption(key);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(Baseline_IdleSyncTick);

// Runs the event loop until `done` (at most 30 s of real time).
bool abBenchWait(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 30'000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::sendPostedEvents();
  }
  return true;
}

constexpr int kLoopbackPeers = 10'000;
const QString kLoopbackGuid = QStringLiteral("personal-guid");

// A main window signed in to the loopback account server over the direct
// route, whose personal book holds 10,000 peers (100 pages); the book list
// is read once at the start.
struct LoopbackBookWindow {
  LoopbackBookWindow() {
    using bridge::FakeAnswer;
    using bridge::FakeJson;
    ui::UserPayload ann;
    ann.name = QStringLiteral("ann");
    server.addAccount({ann, QStringLiteral("pw")});
    local["access_token"] = server.issueToken(QStringLiteral("ann")).toStdString();
    auto& book = server.data(QStringLiteral("ann")).books[kLoopbackGuid];
    for (int i = 0; i < kLoopbackPeers; ++i) book.peers.push_back(benchPeerJson(std::to_string(400'000'000 + i), "host"));
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("get_local_ui_option", [](const FakeJson&) -> FakeAnswer { return FakeJson(""); });
    w.fake->setHandler("main_get_option", [](const FakeJson&) -> FakeAnswer { return FakeJson(""); });
    const std::string base = server.baseUrl().toStdString();
    w.fake->setHandler("main_get_api_server", [base](const FakeJson&) -> FakeAnswer { return FakeJson(base); });
    w.fake->setHandler("main_get_proxy_status", [](const FakeJson&) -> FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("is_custom_client", [](const FakeJson&) -> FakeAnswer { return FakeJson(false); });
    w.fake->setHandler("translate", [](const FakeJson& a) -> FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_save_ab", [this](const FakeJson& a) -> FakeAnswer {
      abCache = a["json"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_load_ab", [this](const FakeJson&) -> FakeAnswer { return FakeJson(abCache); });
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    w.ctx->registry().putPermanent<ui::FFI>(QString(), ffi);
    ffi->userModel->userName.set(QStringLiteral("ann"));
    baseline = w.ctx->tasks().pending();
    pull(ui::ForcePullAb::listAndCurrent);
  }
  ~LoopbackBookWindow() {
    ui::test::drain();
    ffi.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // One pull; true when it ended with the whole book read.
  bool pull(ui::ForcePullAb force = ui::ForcePullAb::current) {
    bool done = false;
    ffi->abModel.pullAb(force).then([&](bridge::Outcome<void>) { done = true; });
    // The work the pull left running (the current book's pull after the
    // list's) ends as well.
    const bool ended = abBenchWait([&] { return done && w.ctx->tasks().pending() <= baseline; });
    ui::test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The fake core and the server log every call: not the program's memory.
    w.fake->clearCalls();
    server.clearRequests();
    return ended && ffi->abModel.current().peers.get().size() == static_cast<std::size_t>(kLoopbackPeers) &&
           ffi->abModel.current().pullError.get().isEmpty();
  }
  QCoreApplication& app = abBenchApp();  // before any window object
  ui::test::TestWindow w;
  ui::testing::FakeAccountServer server;
  std::map<std::string, std::string> local{{"enable-ui-http-on-core", "N"}};
  std::string abCache;
  std::shared_ptr<ui::FFI> ffi;
  std::size_t baseline = 0;
};

void Ours_LoopbackBookPull(benchmark::State& state) {
  LoopbackBookWindow b;
  for (auto _ : state) {
    if (!b.pull()) state.SkipWithError("the book was not read");
  }
}
BENCHMARK(Ours_LoopbackBookPull)->Unit(benchmark::kMillisecond);

void Baseline_LoopbackBookPull(benchmark::State& state) {
  LoopbackBookWindow b;
  const QString base = b.server.baseUrl();
  const QByteArray auth = "Bearer " + QByteArray::fromStdString(b.local["access_token"]);
  QNetworkAccessManager manager;
  for (auto _ : state) {
    std::size_t read = 0;
    for (int page = 1; page <= kLoopbackPeers / 100; ++page) {
      QNetworkRequest request(QUrl(base + QStringLiteral("/api/ab/peers?current=%1&pageSize=100&ab=%2")
                                              .arg(page)
                                              .arg(kLoopbackGuid)));
      request.setRawHeader("Authorization", auth);
      request.setRawHeader("Content-Length", "0");
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
      QNetworkReply* reply = manager.post(request, QByteArray());
      bool done = false;
      QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
      if (!abBenchWait([&] { return done; })) state.SkipWithError("no answer");
      const auto j = nlohmann::json::parse(reply->readAll().toStdString());
      read += j["data"].size();
      reply->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (read != static_cast<std::size_t>(kLoopbackPeers)) state.SkipWithError("the book was not read");
  }
}
BENCHMARK(Baseline_LoopbackBookPull)->Unit(benchmark::kMillisecond);
// The same loop with a new client per request: what the direct route would
// cost without the window's one client, beside the model's pull.
void Baseline_LoopbackBookPullClientPerRequest(benchmark::State& state) {
  LoopbackBookWindow b;
  const QString base = b.server.baseUrl();
  const QByteArray auth = "Bearer " + QByteArray::fromStdString(b.local["access_token"]);
  for (auto _ : state) {
    std::size_t read = 0;
    for (int page = 1; page <= kLoopbackPeers / 100; ++page) {
      QNetworkRequest request(QUrl(base + QStringLiteral("/api/ab/peers?current=%1&pageSize=100&ab=%2")
                                              .arg(page)
                                              .arg(kLoopbackGuid)));
      request.setRawHeader("Authorization", auth);
      request.setRawHeader("Content-Length", "0");
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
      auto* manager = new QNetworkAccessManager;
      QNetworkReply* reply = manager->post(request, QByteArray());
      bool done = false;
      QObject::connect(reply, &QNetworkReply::finished, [&] { done = true; });
      if (!abBenchWait([&] { return done; })) state.SkipWithError("no answer");
      const auto j = nlohmann::json::parse(reply->readAll().toStdString());
      read += j["data"].size();
      manager->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (read != static_cast<std::size_t>(kLoopbackPeers)) state.SkipWithError("the book was not read");
  }
}
BENCHMARK(Baseline_LoopbackBookPullClientPerRequest)->Unit(benchmark::kMillisecond);

void Ours_SaveCache(benchmark::State& state) {
  LoopbackBookWindow b;
  for (auto _ : state) {
    b.ffi->abModel.saveCache();
    ui::test::drain();
    b.w.fake->clearCalls();
  }
  if (b.abCache.size() < static_cast<std::size_t>(kLoopbackPeers) * 100) state.SkipWithError("no cache written");
}
BENCHMARK(Ours_SaveCache)->Unit(benchmark::kMillisecond);

void Baseline_SaveCache(benchmark::State& state) {
  LoopbackBookWindow b;
  const ui::Json entries = b.ffi->abModel.serializeCache();
  for (auto _ : state) {
    std::string text = entries.dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(Baseline_SaveCache)->Unit(benchmark::kMillisecond);

int64_t residentKb() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * 4;
}

int64_t heapInUse() { return static_cast<int64_t>(mallinfo2().uordblks); }

// Heap bytes 99 further pulls may leave above the first one's level
// (allocator bookkeeping, Qt's caches).
constexpr int64_t kPullHeapSlack = 256 * 1024;

void Memory_HundredPulls(benchmark::State& state) {
  LoopbackBookWindow b;
  if (!b.pull()) state.SkipWithError("the book was not read");
  const int64_t rss = residentKb();
  const int64_t heap = heapInUse();
  for (auto _ : state) {
    for (int i = 1; i < 100; ++i) {
      if (!b.pull()) state.SkipWithError("the book was not read");
    }
  }
  const int64_t heapGrowth = heapInUse() - heap;
  state.counters["rss_after_1_kb"] = static_cast<double>(rss);
  state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rss);
  state.counters["heap_growth_bytes"] = static_cast<double>(heapGrowth);
  if (heapGrowth > kPullHeapSlack) {
    const std::string what = "the heap grew by " + std::to_string(heapGrowth) + " bytes";
    state.SkipWithError(what.c_str());
  }
}
BENCHMARK(Memory_HundredPulls)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
