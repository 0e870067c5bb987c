// The file-transfer window's rules on a 10,000-entry folder, each beside
// its baseline in the same run: a header tap (re-sort through the side's
// controller, then the rows the list shows and the entries type-to-find
// keeps) against std::sort of the same records on keys computed
// beforehand; a fresh listing applied (format, reconcile of 1,000 selected
// entries, sort, the shown rows under a search filter) against the same
// sort; one type-to-find keystroke against one startsWith pass over the
// lower-case names.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_controller.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/file_manager.hpp"
#include "ui/models/file_model.hpp"

namespace {

using ui::Json;

QCoreApplication& fileWindowBenchApp() {
  static int argc = 1;
  static char name[] = "file_window_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

ui::FileDirectory fileWindowDirectory(int n) {
  ui::FileDirectory dir;
  dir.path = QStringLiteral("/home/user/Documents");
  for (int i = 0; i < n; ++i) {
    auto e = std::make_shared<ui::Entry>();
    const bool folder = i % 10 == 0;
    e->entryType = folder ? 0 : 4;
    e->name = QStringLiteral("%1%2.txt")
                  .arg(folder ? QStringLiteral("Folder ") : QStringLiteral("Report-"))
                  .arg(i * 7919 % 1000003);
    e->modifiedTime = 1600000000 + i * 37 % 100000;
    e->size = folder ? 0 : i * 131 % 10000000;
    dir.entries.push_back(e);
  }
  dir.format(false, ui::SortBy::name);
  return dir;
}

struct FileWindowBench {
  FileWindowBench() {
    fileWindowBenchApp();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    controller().directory.set(std::make_shared<ui::FileDirectory>(fileWindowDirectory(10000)));
    state = std::make_unique<ui::FileManagerViewState>(*w.ctx, ffi->weak(), controller());
    state->keepEntries();
  }
  ui::FileController& controller() { return ffi->fileModel.localController; }
  ui::test::TestWindow w{bridge::DesktopType::fileTransfer};
  std::shared_ptr<ui::FFI> ffi;
  std::unique_ptr<ui::FileManagerViewState> state;
};

// The baseline of the sorts: the records with their lower-case names
// computed before the clock runs.
struct Keyed {
  QString name;
  bool folder;
};
std::vector<Keyed> fileWindowKeys(const ui::FileDirectory& dir) {
  std::vector<Keyed> keyed;
  for (const auto& e : dir.entries) keyed.push_back({e->name.toLower(), !e->isFile()});
  return keyed;
}
void fileWindowSort(std::vector<Keyed>& work, bool ascending) {
  std::sort(work.begin(), work.end(), [ascending](const Keyed& a, const Keyed& b) {
    if (a.folder != b.folder) return a.folder;
    return ascending ? a.name < b.name : b.name < a.name;
  });
}

void Ours_HeaderTap(benchmark::State& state) {
  FileWindowBench b;
  bool ascending = false;
  for (auto _ : state) {
    b.controller().changeSortStyle(ui::SortBy::name, ascending);
    ascending = !ascending;
    auto shown = b.state->shownEntries();
    b.state->keepEntries();
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(Ours_HeaderTap)->Unit(benchmark::kMillisecond);

void Baseline_HeaderTap(benchmark::State& state) {
  std::vector<Keyed> work = fileWindowKeys(fileWindowDirectory(10000));
  bool ascending = false;
  for (auto _ : state) {
    fileWindowSort(work, ascending);
    ascending = !ascending;
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(Baseline_HeaderTap)->Unit(benchmark::kMillisecond);

void Ours_ApplyListing(benchmark::State& state) {
  FileWindowBench b;
  const ui::FileDirectory fresh = fileWindowDirectory(10000);
  ui::EntryList selected(b.controller().directory.get()->entries.begin(),
                         b.controller().directory.get()->entries.begin() + 1000);
  b.state->searchText.set(QStringLiteral("Report"));
  for (auto _ : state) {
    state.PauseTiming();
    ui::FileDirectory dir;
    dir.path = fresh.path;
    for (const auto& e : fresh.entries) dir.entries.push_back(std::make_shared<ui::Entry>(*e));
    b.controller().selectedItems().selectAll(selected);
    state.ResumeTiming();
    dir.format(false, ui::SortBy::name);
    b.controller().selectedItems().reconcile(dir.entries);
    b.controller().directory.set(std::make_shared<ui::FileDirectory>(std::move(dir)));
    b.state->keepEntries();
    auto shown = b.state->shownEntries();
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(Ours_ApplyListing)->Unit(benchmark::kMillisecond);

void Baseline_ApplyListing(benchmark::State& state) { Baseline_HeaderTap(state); }
BENCHMARK(Baseline_ApplyListing)->Unit(benchmark::kMillisecond);

void Ours_TypeToFind(benchmark::State& state) {
  FileWindowBench b;
  for (auto _ : state) {
    // A name no entry starts with: the whole folder is looked through.
    b.state->onSearch(QStringLiteral("zz"));
    benchmark::DoNotOptimize(b.state->keptEntries().data());
  }
}
BENCHMARK(Ours_TypeToFind)->Unit(benchmark::kMicrosecond);

void Baseline_TypeToFind(benchmark::State& state) {
  std::vector<Keyed> keyed = fileWindowKeys(fileWindowDirectory(10000));
  const QString prefix = QStringLiteral("zz");
  for (auto _ : state) {
    int found = 0;
    for (const Keyed& k : keyed) found += k.name.startsWith(prefix) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(Baseline_TypeToFind)->Unit(benchmark::kMicrosecond);

}  // namespace
