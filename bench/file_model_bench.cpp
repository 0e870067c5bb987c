// The file-transfer model's costs, each beside its baseline in the same run:
// a listing's intake (parse, read, format with the name check, sort by
// name) against parsing its text alone; a re-sort by each key against
// std::sort over keys computed beforehand; reconciling a selection against
// hashing the new paths alone; a progress event in a 1,000-row job table
// against one in a 10-row table; deleting a 1,000-file folder with one
// answer for all against 1,000 queued bridge round trips one after the
// other. The listing's memory is reported as counters beside the UTF-16
// bytes of its names and paths.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QHash>
#include <QMetaObject>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "counting_new.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/file_job_controller.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/file_transfer_dialogs.hpp"

namespace {

using ui::Json;

// Times the file-transfer model on generated listings and, for jobs and deletion, on a fake bridge
// whose handlers answer its calls. fileBenchListing() writes the JSON text and
// fileBenchDirectory() turns it into a formatted directory, from which the sort, selection and
// memory runs start. The deletion runs depend on the Qt event loop: answers are posted to it, and
// fileBenchPump() delivers them until a condition holds. The job and deletion runs therefore call
// this function first. It makes one application and keeps it, with argc and argv static because Qt
// refers to them for the object's whole life.
QCoreApplication& fileBenchApp() {
  static int argc = 1;
  static char name[] = "file_model_bench";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

// Writes a listing of n entries whose content depends only on i, so runs are repeatable. Entry 1
// is the file Report-7919.PDF of size 131, entry 3 is Report-23757.txt and entry 10 is Folder
// 79190 of size 0. The modulus 1000003 is prime, so the numbers in the names don't repeat below
// that many entries, and the names arrive out of order. The products are plain int: i * 7919 fits
// up to about 271,000 entries, well above the 100,000 used here.
std::string fileBenchListing(int n) {
  Json entries = Json::array();
  for (int i = 0; i < n; ++i) {
    // One entry in ten is a folder, written as type 0; the rest are files of type 4.
    const bool folder = i % 10 == 0;
    const std::string name = (folder ? "Folder " : "Report-") + std::to_string(i * 7919 % 1000003) +
                             (folder ? "" : (i % 3 == 0 ? ".txt" : i % 3 == 1 ? ".PDF" : ".tar.gz"));
    entries.push_back(Json{{"entry_type", folder ? 0 : 4},
                           {"modified_time", 1600000000 + i * 37 % 100000},
                           {"name", name},
                           {"size", folder ? 0 : i * 131 % 10000000}});
  }
  return Json{{"id", 0}, {"path", "/home/user/Documents"}, {"entries", entries}}.dump();
}

// Does untimed what Ours_ListingIntake times, and leaves the entries sorted by name as a common
// starting point.
ui::FileDirectory fileBenchDirectory(int n) {
  auto dir = ui::FileDirectory::fromText(fileBenchListing(n), std::size_t{1} << 30);
  ui::FileDirectory out = std::move(dir).value();
  out.format(false, ui::SortBy::name);
  return out;
}

void Ours_ListingIntake(benchmark::State& state) {
  const std::string text = fileBenchListing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Each pass parses the text anew, because the directory is moved out of the result and then
    // sorted in place.
    auto dir = ui::FileDirectory::fromText(text, std::size_t{1} << 30);
    ui::FileDirectory d = std::move(dir).value();
    d.format(false, ui::SortBy::name);
    benchmark::DoNotOptimize(d.entries.data());
  }
}
BENCHMARK(Ours_ListingIntake)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void Baseline_ListingIntake(benchmark::State& state) {
  const std::string text = fileBenchListing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto j = Json::parse(text);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(Baseline_ListingIntake)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void Ours_Resort(benchmark::State& state) {
  ui::FileDirectory dir = fileBenchDirectory(100000);
  // The range 0 to 3 is cast straight to SortBy. Baseline_Resort reads the same numbers as name,
  // extension, modified time and size, so both must follow the order of the enum.
  const auto by = static_cast<ui::SortBy>(state.range(0));
  bool ascending = true;
  for (auto _ : state) {
    dir.changeSortStyle(by, ascending);
    // Flipping the direction keeps later passes from sorting a list that is already in the wanted
    // order.
    ascending = !ascending;
    benchmark::DoNotOptimize(dir.entries.data());
  }
}
BENCHMARK(Ours_Resort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same entries with their keys computed before the clock runs, sorted
// as the model sorts them: each time from the last order, the direction
// alternating (descending: each group reversed after the sort).
void Baseline_Resort(benchmark::State& state) {
  const ui::FileDirectory dir = fileBenchDirectory(100000);
  // The entry pointer is borrowed from dir, which is const and outlives both vectors. It moves
  // along with the keys, so the sort yields an order of entries and not just of keys.
  struct Keyed {
    QString text;
    int64_t number;
    bool folder;
    const ui::Entry* entry;
  };
  std::vector<Keyed> keyed;
  for (const auto& e : dir.entries) {
    const QString lower = e->name.toLower();
    const qsizetype dot = lower.lastIndexOf(u'.');
    // For range 1 the text is what follows the last dot: report-7919.pdf gives pdf and a .tar.gz
    // name gives gz. A name without a dot, such as a folder's, keeps its whole lower-case text.
    keyed.push_back({state.range(0) == 1 && dot >= 0 ? lower.mid(dot + 1) : lower,
                     state.range(0) == 2 ? e->modifiedTime : e->size, !e->isFile(), e.get()});
  }
  const bool byNumber = state.range(0) >= 2;
  std::vector<Keyed> work = keyed;
  bool ascending = true;
  for (auto _ : state) {
    std::sort(work.begin(), work.end(), [byNumber](const Keyed& a, const Keyed& b) {
      // Folders come before files whatever the key is. Numbers then run from largest to smallest
      // and texts from a to z, which is what ascending means in this baseline.
      if (a.folder != b.folder) return a.folder;
      return byNumber ? a.number > b.number : a.text < b.text;
    });
    if (!ascending) {
      // split is the first file. Reversing the two ranges apart keeps the folders in front;
      // reversing the whole vector would put them last.
      const auto split = std::find_if(work.begin(), work.end(), [](const Keyed& k) { return !k.folder; });
      std::reverse(work.begin(), split);
      std::reverse(split, work.end());
    }
    ascending = !ascending;
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(Baseline_Resort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void Ours_Reconcile(benchmark::State& state) {
  const ui::FileDirectory dir = fileBenchDirectory(100000);
  ui::EntryList selected;
  // Takes each tenth entry, 10,000 of the 100,000.
  for (std::size_t i = 0; i < dir.entries.size(); i += 10) selected.push_back(dir.entries[i]);
  for (auto _ : state) {
    state.PauseTiming();
    // A new selection is filled with the clock stopped, so each pass reconciles the same 10,000
    // entries. It goes out of scope with the clock running, so its destruction is timed, as the
    // hash's is in the baseline.
    ui::SelectedItems selection(true);
    selection.selectAll(selected);
    state.ResumeTiming();
    selection.reconcile(dir.entries);
    benchmark::DoNotOptimize(selection.items().data());
  }
}
BENCHMARK(Ours_Reconcile)->Unit(benchmark::kMillisecond);

void Baseline_Reconcile(benchmark::State& state) {
  const ui::FileDirectory dir = fileBenchDirectory(100000);
  for (auto _ : state) {
    QHash<QString, const ui::Entry*> byPath;
    // Reserving first keeps rehashing out of the measurement, which leaves hashing and inserting
    // the paths.
    byPath.reserve(static_cast<qsizetype>(dir.entries.size()));
    for (const auto& e : dir.entries) byPath.insert(e->path, e.get());
    benchmark::DoNotOptimize(byPath.size());
  }
}
BENCHMARK(Baseline_Reconcile)->Unit(benchmark::kMillisecond);

// One "job_progress" for the last row of a table of `rows` rows.
void fileBenchProgress(benchmark::State& state, int rows) {
  fileBenchApp();
  ui::test::TestWindow w;
  int next = 1;
  // Job numbers are handed out as 1, 2, 3 and so on, as text. With 1,000 rows the last job is
  // therefore number 1000, which is why the event below uses rows as its id.
  w.fake->setHandler("main_get_common_sync",
                     [&next](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(std::to_string(next++)); });
  ui::JobController jobs(*w.ctx, [] { return bridge::SessionId(); }, [] { return nullptr; });
  ui::Entry entry;
  entry.path = QStringLiteral("/home/user/file");
  for (int i = 0; i < rows; ++i) jobs.addTransferJob(entry, false);
  Json evt = {{"id", std::to_string(rows)}, {"file_num", "1"}, {"speed", "1024.5"}, {"finished_size", "4096"}};
  // The same event is applied on each pass, so no row is added and the table keeps its size. A
  // cost that grows with the row count shows up as a gap between the two callers.
  for (auto _ : state) jobs.tryUpdateJobProgress(evt);
}

void Ours_JobProgress(benchmark::State& state) { fileBenchProgress(state, 1000); }
BENCHMARK(Ours_JobProgress);
void Baseline_JobProgress(benchmark::State& state) { fileBenchProgress(state, 10); }
BENCHMARK(Baseline_JobProgress);

// Every delete question answered OK with "Do this for all conflicts".
class FileBenchDeleteDialogs final : public ui::FileTransferDialogs {
 public:
  // Returns a ready future holding no answer. The deletion run isn't about overwriting, so this
  // only completes the interface.
  bridge::Future<std::optional<bool>> overwriteQuestion(ui::OverlayDialogManager&,
                                                        const ui::FileOverwriteQuestion&) override {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  bridge::Future<std::optional<bool>> deleteQuestion(ui::OverlayDialogManager&,
                                                     const ui::FileDeleteQuestion& q) override {
    // The callback may be unset, hence the test. It is called before the answer is returned, so
    // the choice is already in place when the caller reads the true.
    if (q.setApplyToAll) q.setApplyToAll(true);
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
  }
  void renameDialog(ui::OverlayDialogManager&, ui::FileRenameRequest) override {}
};

constexpr int kFileBenchDeleteFiles = 1000;

// Runs the window's loop until `done` (bounded).
template <class Done>
void fileBenchPump(Done done) {
  // The condition is tested before each round, so nothing is delivered once it holds. Only posted
  // events are sent, without waiting for timers or input. After 1,000,000 rounds it returns with
  // no error, so a caller that needs proof has to check for itself.
  for (int i = 0; i < 1000000 && !done(); ++i) QCoreApplication::sendPostedEvents();
}

// A local folder of 1,000 files deleted with one answer: the fake bridge
// answers each removal at once with its "job_done", queued on the loop as
// the core's events are.
void Ours_DeleteFolder(benchmark::State& state) {
  fileBenchApp();
  ui::test::TestWindow w{bridge::DesktopType::fileTransfer};
  int next = 1;
  w.fake->setHandler("main_get_common_sync",
                     [&next](const bridge::FakeJson&) -> bridge::FakeAnswer { return bridge::FakeJson(std::to_string(next++)); });
  w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  // Local folder reads get a valid, empty listing that repeats the path asked for.
  w.fake->setHandler("session_read_local_dir_sync", [](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    return bridge::FakeJson(Json{{"id", 0}, {"path", a["path"]}, {"entries", Json::array()}}.dump());
  });
  w.ctx->registry().put<ui::FileTransferDialogs>(QString(), std::make_shared<FileBenchDeleteDialogs>());
  auto ffi = std::make_shared<ui::FFI>(*w.ctx);
  // The handler stored in the fake bridge holds only a weak pointer, so it doesn't keep the FFI
  // alive. A queued answer that runs after the FFI has gone finds nothing to lock and does
  // nothing.
  std::weak_ptr<ui::FFI> weak = ffi;
  w.fake->setHandler("session_remove_file", [weak](const bridge::FakeJson& a) -> bridge::FakeAnswer {
    const Json done = {{"id", std::to_string(a["actId"].get<int64_t>())},
                       {"file_num", std::to_string(a["fileNum"].get<int64_t>())}};
    // Queued delivery lets the removal call return before jobDone() runs. A direct call would
    // report the result from inside the request itself.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, done] {
          if (auto p = weak.lock()) static_cast<void>(p->fileModel.jobController.jobDone(done));
        },
        Qt::QueuedConnection);
    return bridge::FakeJson();
  });
  Json entries = Json::array();
  for (int i = 0; i < kFileBenchDeleteFiles; ++i) {
    entries.push_back(Json{{"entry_type", 4}, {"modified_time", 1}, {"name", "f" + std::to_string(i)}, {"size", 1}});
  }
  ui::FileController& side = ffi->fileModel.localController;
  auto& table = ffi->fileModel.jobController.jobTable;
  for (auto _ : state) {
    state.PauseTiming();
    // The waits below look at recorded calls. Calls left from the last pass would satisfy them at
    // once, and back() would give an old job number.
    w.fake->clearCalls();
    auto folder = std::make_shared<ui::Entry>();
    folder->path = QStringLiteral("/h/dir");
    folder->name = QStringLiteral("dir");
    folder->entryType = 0;
    ui::SelectedItems items(true);
    items.add(folder);
    state.ResumeTiming();
    static_cast<void>(side.removeAction(items));
    fileBenchPump([&] { return !w.fake->callsOf("session_read_dir_to_remove_recursive").empty(); });
    // The listing must carry the actId of the request just recorded, since that number ties the
    // answer to the job.
    const auto read = w.fake->callsOf("session_read_dir_to_remove_recursive").back();
    const Json listing{{"id", read["actId"]}, {"path", "/h/dir"}, {"entries", entries}};
    ffi->fileModel.receiveFileDir({{"value", listing.dump()}, {"is_local", "true"}});
    // Waits for both the last row to be done and the call that removes the empty folders. The size
    // test comes first because back() needs a row.
    fileBenchPump([&] { return table.size() > 0 && table.rows().back().state == ui::JobState::done &&
                               !w.fake->callsOf("session_remove_all_empty_dirs").empty(); });
    ui::test::drain();
  }
  // Calls are cleared at the start of each pass, so this counts the last pass alone: exactly 1,000
  // removals, one for each file.
  if (w.fake->callsOf("session_remove_file").size() != static_cast<std::size_t>(kFileBenchDeleteFiles))
    state.SkipWithError("not every file was removed");
  // Nothing is left waiting once the folder is gone.
  state.counters["timers_left"] = static_cast<double>(w.clock->pending());
  state.counters["waiting"] = ffi->fileModel.jobController.jobResultListener.isWaiting() ? 1 : 0;
}
BENCHMARK(Ours_DeleteFolder)->Unit(benchmark::kMillisecond);

// 1,000 bridge calls one after the other, each answered by a queued
// callback before the next is made.
void Baseline_DeleteFolder(benchmark::State& state) {
  fileBenchApp();
  ui::test::TestWindow w{bridge::DesktopType::fileTransfer};
  int answered = 0;
  w.fake->setHandler("session_remove_file", [&answered](const bridge::FakeJson&) -> bridge::FakeAnswer {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&answered] { ++answered; }, Qt::QueuedConnection);
    return bridge::FakeJson();
  });
  for (auto _ : state) {
    state.PauseTiming();
    w.fake->clearCalls();
    answered = 0;
    state.ResumeTiming();
    for (int i = 0; i < kFileBenchDeleteFiles; ++i) {
      static_cast<void>(w.ctx->bridge().sessionRemoveFile(bridge::SessionId(), 1, QStringLiteral("/h/dir/f"), i, false));
      // Call i is followed by a wait for answer i + 1, so there is never more than one request
      // open.
      fileBenchPump([&] { return answered == i + 1; });
    }
  }
}
BENCHMARK(Baseline_DeleteFolder)->Unit(benchmark::kMillisecond);

void Ours_ListingMemory(benchmark::State& state) {
  const std::string text = fileBenchListing(100000);
  for (auto _ : state) {
    const int64_t before = live_bytes();
    ui::FileDirectory dir = fileBenchDirectory(100000);
    // The JSON text made inside fileBenchDirectory() is freed before it returns, so it isn't part
    // of the difference. Blocks count at the size the heap gives them, which can exceed the size
    // asked for.
    const int64_t held = live_bytes() - before;
    int64_t textBytes = 0;
    // size() counts UTF-16 units of two bytes each, hence the factor.
    for (const auto& e : dir.entries) textBytes += (e->name.size() + e->path.size()) * 2;
    state.counters["held_bytes"] = static_cast<double>(held);
    // Twice the text plus 256 bytes an entry; for 100,000 entries the second part alone is
    // 25,600,000 bytes.
    state.counters["limit_bytes"] = static_cast<double>(2 * textBytes + 256 * static_cast<int64_t>(dir.entries.size()));
  }
}
BENCHMARK(Ours_ListingMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
