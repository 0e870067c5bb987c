// The file events of a session, fed to its file model over the fake bridge
// on virtual time. The first byte picks one of the eight events (and
// whether a result wait is pending); the rest is the event map's JSON text.
// Three rows (a transfer, a folder delete and a file delete) with the job
// numbers 1 to 3, and three pending reads, exist before each event. Checks:
// nothing throws, every row's status and percentage can be written, no wait
// or read outlives its limit.

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/fake_bridge.hpp"
#include "bridge/fake_host_channel.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/file_directory.hpp"
#include "ui/models/file_model.hpp"

namespace {

struct FileJobFuzzWindow {
  std::shared_ptr<bridge::FakeBridge> fake = std::make_shared<bridge::FakeBridge>();
  std::shared_ptr<ui::VirtualClock> clock = std::make_shared<ui::VirtualClock>();
  ui::WindowContext ctx{bridge::WindowContext::Options{bridge::DesktopType::remote, 1, {},
                                                       std::make_shared<bridge::FakeHostChannel>(), fake},
                        ui::WindowContext::Services{clock, clock, nullptr, nullptr, nullptr, nullptr}};
  ui::FFI ffi{ctx};
  int nextId = 0;
};

FileJobFuzzWindow& fileJobFuzzWindow() {
  static int argc = 1;
  static char name[] = "file_job_event_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  static FileJobFuzzWindow* w = [] {
    auto* window = new FileJobFuzzWindow;
    window->fake->setHandler("main_get_common_sync", [window](const bridge::FakeJson&) -> bridge::FakeAnswer {
      return bridge::FakeJson(std::to_string(window->nextId++ % 3 + 1));
    });
    window->fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    window->ffi.fileModel.evtLoop.onReady();  // questions only: no side reads its folders
    return window;
  }();
  return *w;
}

const char* const kFileJobFuzzEvents[] = {"job_progress", "job_done",   "job_error",  "load_last_job",
                                          "update_folder_files", "file_dir", "empty_dirs", "override_file_confirm"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FileJobFuzzWindow& w = fileJobFuzzWindow();
  auto read = ui::readJson(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), std::size_t{1} << 20);
  if (!read || !read.value().is_object()) return 0;
  ui::Json evt = std::move(read).value();
  const std::string name = kFileJobFuzzEvents[data[0] % 8];
  evt["name"] = name;

  ui::FileModel& model = w.ffi.fileModel;
  ui::JobController& jobs = model.jobController;
  while (jobs.jobTable.size() > 0) jobs.jobTable.removeAt(0);
  w.nextId = 0;
  ui::Entry entry;
  entry.path = QStringLiteral("/srv/a");
  entry.size = 100;
  jobs.registerTransferConflictBatch({jobs.addTransferJob(entry, true)});
  jobs.addDeleteDirJob(entry, false, 3);
  jobs.addDeleteFileJob(entry, false);
  if ((data[0] & 8) != 0) jobs.jobResultListener.start(3).then([](bridge::Outcome<ui::Json>) {});
  // Reads the events may answer: a remote listing, an empty-folder search
  // and the recursive read of job 2.
  model.fileFetcher.fetchDirectory(QStringLiteral("/srv"), false, false).then([](bridge::Outcome<ui::FileDirectory>) {});
  model.fileFetcher.readEmptyDirs(QStringLiteral("/srv"), false, false)
      .then([](bridge::Outcome<std::vector<ui::FileDirectory>>) {});
  model.fileFetcher.fetchDirectoryRecursiveToRemove(2, QStringLiteral("/srv/d"), false)
      .then([](bridge::Outcome<ui::FileDirectory>) {});

  if (name == "job_progress") {
    jobs.tryUpdateJobProgress(evt);
  } else if (name == "job_done") {
    jobs.jobDone(evt).then([](bridge::Outcome<bool>) {});
  } else if (name == "job_error") {
    model.handleJobError(evt);
  } else if (name == "load_last_job") {
    jobs.loadLastJob(evt);
  } else if (name == "update_folder_files") {
    jobs.updateFolderFiles(evt);
  } else if (name == "file_dir") {
    model.receiveFileDir(evt);
  } else if (name == "empty_dirs") {
    model.receiveEmptyDirs(evt);
  } else {
    model.postOverrideFileConfirm(evt);
  }
  for (std::size_t i = 0; i < jobs.jobTable.size(); ++i) {
    ui::JobProgress& row = jobs.jobTable.at(i);
    static_cast<void>(row.getStatus(w.ctx));
    static_cast<void>(row.percentText());
  }
  w.clock->advance(ui::FileFetcher::kRemoteReadTimeoutMs);
  for (int i = 0; i < 20; ++i) QCoreApplication::sendPostedEvents();
  if (jobs.jobResultListener.isWaiting()) std::abort();
  if (model.fileFetcher.pendingCount() != 0) std::abort();  // no read outlives its limit
  return 0;
}
