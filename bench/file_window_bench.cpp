// The file-transfer window's rules on a 10,000-entry folder, each beside
// its baseline in the same run: a header tap (re-sort through the side's
// controller, then the rows the list shows and the entries type-to-find
// keeps) against std::sort of the same records on keys computed
// beforehand; a fresh listing applied (format, reconcile of 1,000 selected
// entries, sort, the shown rows under a search filter) against the same
// sort; one type-to-find keystroke against one startsWith pass over the
// lower-case names. Offscreen, the page's paints: the visible rows of a
// 10,000-entry folder against those of a 100-entry one, and a job's
// progress event with the job list's repaint at 1,000 cards against 10.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>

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
#include "ui/models/file_job_controller.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/file_manager_page.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/theme_style.hpp"

namespace {

using ui::Json;

// Times the file-transfer window at two levels. FileWindowBench joins a controller to the view
// state without the page, for sorting, applying a listing and type-to-find; FileWindowPageBench
// opens the whole page and paints its lists into an image. Both take folders from
// fileWindowDirectory(), and the plain sorts work on keys from fileWindowKeys(). In the page runs,
// changes are followed by settle() or drain() before painting, so that queued updates reach the
// widgets first. This function makes the one application they share, setting the platform variable
// before the constructor because Qt picks its platform plugin there.
QApplication& fileWindowBenchApp() {
  static int argc = 1;
  static char name[] = "file_window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* a = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *a;
}

// Builds the entries directly, with no JSON involved. Entry 1 is Report-7919.txt of size 131 and
// entry 10 is Folder 79190.txt of size 0; folders get the ending too, and one entry in ten is a
// folder. format() runs last because it has to see the full list.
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

// A side's controller and its view state over a folder of 10,000 entries, ready for the timed
// loops.
struct FileWindowBench {
  FileWindowBench() {
    fileWindowBenchApp();
    ffi = std::make_shared<ui::FFI>(*w.ctx);
    controller().directory.set(std::make_shared<ui::FileDirectory>(fileWindowDirectory(10000)));
    state = std::make_unique<ui::FileManagerViewState>(*w.ctx, ffi->weak(), controller());
    state->keepEntries();
  }
  ui::FileController& controller() { return ffi->fileModel.localController; }
  // Declared first and so destroyed last: ffi and state are both built on its context, and state
  // is released before ffi.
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
// Folders stay in front in both directions, since only the name comparison turns round. Descending
// swaps the operands instead of negating the result, because std::sort needs equal names to
// compare false both ways.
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
    // Alternating the direction makes later passes reorder the rows instead of meeting a list
    // already sorted as asked.
    ascending = !ascending;
    // A tap costs more than the sort, so the pass also rebuilds the rows to show and the entries
    // kept for type-to-find. Both follow the sort because they depend on the new order.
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
  // Takes the first 1,000 entries before the loop replaces the directory. The list holds shared
  // pointers, so these entries stay alive after their folder is gone.
  ui::EntryList selected(b.controller().directory.get()->entries.begin(),
                         b.controller().directory.get()->entries.begin() + 1000);
  // 9,000 of the 10,000 names contain this text; the 1,000 folder names don't.
  b.state->searchText.set(QStringLiteral("Report"));
  for (auto _ : state) {
    state.PauseTiming();
    ui::FileDirectory dir;
    dir.path = fresh.path;
    // Copies each entry into a new object, as a listing that has just arrived would have. Sharing
    // the pointers would let reconcile() meet the same objects on each pass.
    for (const auto& e : fresh.entries) dir.entries.push_back(std::make_shared<ui::Entry>(*e));
    // The selection is set again with the clock stopped, so each pass begins with the same 1,000
    // entries.
    b.controller().selectedItems().selectAll(selected);
    state.ResumeTiming();
    dir.format(false, ui::SortBy::name);
    // This has to read the entries before the next line moves dir away. The kept and shown lists
    // come after directory.set(), because they are made from the new directory.
    b.controller().selectedItems().reconcile(dir.entries);
    b.controller().directory.set(std::make_shared<ui::FileDirectory>(std::move(dir)));
    b.state->keepEntries();
    auto shown = b.state->shownEntries();
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(Ours_ApplyListing)->Unit(benchmark::kMillisecond);

// Runs the header tap's sort again under its own name, so the report has a baseline beside
// Ours_ApplyListing.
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
  // Lower case, as the keys are. Names here begin with folder or report, so nothing matches and
  // the loop goes through all 10,000 keys.
  const QString prefix = QStringLiteral("zz");
  for (auto _ : state) {
    int found = 0;
    for (const Keyed& k : keyed) found += k.name.startsWith(prefix) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(Baseline_TypeToFind)->Unit(benchmark::kMicrosecond);

// The page offscreen over the fake bridge, as its tests open it.
struct FileWindowPageBench {
  FileWindowPageBench() {
    fileWindowBenchApp();
    using bridge::FakeAnswer;
    using bridge::FakeJson;
    // The handlers are set before any widget is made, so that calls made while the page is being
    // built already find an answer.
    w.fake->setHandler("translate", [](const FakeJson& a) -> FakeAnswer { return a["name"]; });
    w.fake->setHandler("get_double_click_time", [](const FakeJson&) -> FakeAnswer { return FakeJson(500); });
    w.fake->setHandler("main_get_local_option", [](const FakeJson&) -> FakeAnswer { return FakeJson(""); });
    w.fake->setHandler("main_get_home_dir", [](const FakeJson&) -> FakeAnswer { return FakeJson("/home/me"); });
    w.fake->setHandler("session_read_local_dir_sync", [](const FakeJson& a) -> FakeAnswer {
      return FakeJson(
          nlohmann::json{{"id", 0}, {"path", a["path"]}, {"entries", nlohmann::json::array()}}.dump());
    });
    w.fake->setHandler("session_get_platform", [](const FakeJson&) -> FakeAnswer { return FakeJson("Linux"); });
    w.fake->setHandler("version_to_number", [](const FakeJson&) -> FakeAnswer { return FakeJson(1003000); });
    // The handler captures this, so the object must stay where it was built. nextJob already holds
    // 1 here, because member initialisers run before the constructor's body.
    w.fake->setHandler("main_get_common_sync",
                       [this](const FakeJson&) -> FakeAnswer { return FakeJson(std::to_string(nextJob++)); });
    root = std::make_unique<ui::OverlayHost>(*w.ctx, ui::OverlayHost::Role::root, QString());
    new ui::ThemeApplier(*w.ctx, root.get());
    root->resize(1300, 700);
    ui::FileManagerPage::Args args;
    args.id = QStringLiteral("123");
    page = new ui::FileManagerPage(*w.ctx, std::move(args));
    root->setContent(page);
    root->show();
    settle();
    // Work that waits on the window's test clock doesn't run by itself. Moving the clock on and
    // settling again gets it out of the way before anything is timed.
    w.clock->advance(1);
    settle();
  }
  ~FileWindowPageBench() {
    // Releasing the widgets by hand, and not leaving it to the member order, allows one more
    // settle() while w still exists. Events posted during their destruction are handled there.
    root.reset();
    settle();
  }
  // Handles Qt's pending events first and then drains the test window's queue.
  static void settle() {
    QApplication::processEvents();
    ui::test::drain();
  }
  // The local pane on a folder of `n` entries.
  void showFolder(int n) {
    page->ffi()->fileModel.localController.directory.set(
        std::make_shared<ui::FileDirectory>(fileWindowDirectory(n)));
    settle();
  }
  // `n` upload cards, every one running.
  void addJobs(int n) {
    ui::JobController& jobs = page->ffi()->fileModel.jobController;
    for (int i = 0; i < n; ++i) {
      // The values are type 4 for a file, time 0, name, path and a size of 1,000,000 bytes, the
      // same total that fileWindowJobUpdate() reports. The returned ids are kept in order so that
      // a card can be addressed later.
      ui::Entry e{4, 0, QStringLiteral("file %1.bin").arg(i), QStringLiteral("/home/me/file %1.bin").arg(i), 1000000};
      jobIds.push_back(jobs.addTransferJob(e, false));
    }
    settle();
  }
  // What the screen shows of `view`: its visible part painted once.
  static void paint(QWidget* view, QImage& into) {
    // Clearing first keeps one pass from painting over the last. The painter ends with the
    // function, so the caller reads a finished image.
    into.fill(Qt::transparent);
    QPainter p(&into);
    view->render(&p);
  }

  ui::test::TestWindow w{bridge::DesktopType::fileTransfer};
  std::unique_ptr<ui::OverlayHost> root;
  ui::FileManagerPage* page = nullptr;
  std::vector<int32_t> jobIds;
  int nextJob = 1;
};

void fileWindowListPaint(benchmark::State& state, int entries) {
  FileWindowPageBench b;
  b.showFolder(entries);
  // The page has a fixed size, so both folder sizes paint the same area. A difference between
  // 10,000 and 100 entries then comes from rows outside the view.
  QWidget* viewport = b.page->localView()->list()->viewport();
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    FileWindowPageBench::paint(viewport, image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
void Ours_ListPaint(benchmark::State& state) { fileWindowListPaint(state, 10000); }
BENCHMARK(Ours_ListPaint)->Unit(benchmark::kMicrosecond);
void Baseline_ListPaint(benchmark::State& state) { fileWindowListPaint(state, 100); }
BENCHMARK(Baseline_ListPaint)->Unit(benchmark::kMicrosecond);

// A "job_progress" event for the middle card, then the list's repaint.
void fileWindowJobUpdate(benchmark::State& state, int cards) {
  FileWindowPageBench b;
  b.addJobs(cards);
  ui::JobController& jobs = b.page->ffi()->fileModel.jobController;
  // With 1,000 cards this is index 500, in the middle of the list, so neither end of it is
  // favoured.
  const std::string id = std::to_string(b.jobIds[b.jobIds.size() / 2]);
  QWidget* viewport = b.page->jobList()->viewport();
  QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
  int64_t done = 0;
  for (auto _ : state) {
    // The amount changes on each pass and stays below the total: 4096, 8192 and so on to 999424,
    // then 1003520 wraps to 3520. A repeated value could leave the card with nothing new to show.
    done = (done + 4096) % 1000000;
    jobs.tryUpdateJobProgress({{"id", id},
                               {"file_num", "0"},
                               {"speed", "1572864"},
                               {"finished_size", std::to_string(done)},
                               {"total_size", "1000000"}});
    // Updates queued by the event must reach the list before it is painted, or the image would
    // show the previous state.
    ui::test::drain();
    FileWindowPageBench::paint(viewport, image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
void Ours_JobUpdate(benchmark::State& state) { fileWindowJobUpdate(state, 1000); }
BENCHMARK(Ours_JobUpdate)->Unit(benchmark::kMicrosecond);
void Baseline_JobUpdate(benchmark::State& state) { fileWindowJobUpdate(state, 10); }
BENCHMARK(Baseline_JobUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
