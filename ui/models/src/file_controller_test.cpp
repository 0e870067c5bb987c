// One side of a file transfer: opens where the last one wins, failures,
// drive lists, history, the remote home, sorting, per-peer options and the
// fallbacks of getting ready.
#include "ui/models/file_controller.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/file_transfer_dialogs.hpp"
#include "ui/models/session_messages.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Builds the JSON text of a listing. Files carry entry type 4, and a type 0 folder named dir is
// put after them, so the default order is b.txt, a.txt, dir. Sorted by name it becomes dir, a.txt,
// b.txt, which lets a test tell from an index whether sorting has run.
std::string ctlListing(const std::string& path, int64_t id = 0,
                       std::vector<std::pair<std::string, int64_t>> files = {{"b.txt", 2}, {"a.txt", 1}}) {
  Json entries = Json::array();
  for (const auto& [name, size] : files) {
    entries.push_back(Json{{"entry_type", 4}, {"modified_time", 1}, {"name", name}, {"size", size}});
  }
  entries.push_back(Json{{"entry_type", 0}, {"modified_time", 1}, {"name", "dir"}, {"size", 0}});
  return Json{{"id", id}, {"path", path}, {"entries", entries}}.dump();
}

// Runs the real FFI and its file model against a scripted bridge and a clock the test moves by
// hand. The handlers look at missing and peerOptions when a call arrives, so a test can change
// either one between two steps and the next call sees it.
class FileControllerTest : public ::testing::Test {
 protected:
  // The members, ffi among them, are already built when this body runs, so the handlers are
  // installed on a window that already has its FFI.
  FileControllerTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Local folders exist unless listed as missing.
    w.fake->setHandler("session_read_local_dir_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string path = a["path"].get<std::string>();
      if (missing.count(path) != 0) return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("No such folder"));
      return FakeJson(ctlListing(path));
    });
    // Looking up an unknown name in the map adds an empty text, so an option that was not stored
    // is answered as "" and not as an error.
    w.fake->setHandler("session_get_peer_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(peerOptions[a["name"].get<std::string>()]);
    });
    w.fake->setHandler("session_peer_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      peerOptions[a["name"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    w.fake->setHandler("main_get_home_dir", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("/home/me"); });
  }
  FileController& local() { return ffi->fileModel.localController; }
  FileController& remote() { return ffi->fileModel.remoteController; }
  std::string shown(FileController& c) { return c.directory.get()->path.toStdString(); }
  // Starts an open and returns a slot for its result. The slot stays empty while the open is
  // pending, then holds the outcome's value, with a failed outcome recorded as false. It is shared
  // because the continuation may run long after this method has returned, as with a remote open
  // that waits for remoteAnswer.
  std::shared_ptr<std::optional<bool>> open(FileController& c, const char* path) {
    auto r = std::make_shared<std::optional<bool>>();
    c.openDirectory(QString::fromUtf8(path)).then([r](bridge::Outcome<bool> o) { *r = o ? o.value() : false; });
    test::drain();
    return r;
  }
  // Plays the peer's reply by handing a listing straight to the file model. With id 0 it is a
  // plain folder listing; a test passes a job's id to have it taken as that job's file list.
  void remoteAnswer(const std::string& path, int64_t id = 0,
                    std::vector<std::pair<std::string, int64_t>> files = {{"b.txt", 2}, {"a.txt", 1}}) {
    ffi->fileModel.receiveFileDir({{"value", ctlListing(path, id, std::move(files))}, {"is_local", "false"}});
    test::drain();
  }
  std::vector<std::string> remoteRequests() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_read_remote_dir")) out.push_back(c["path"].get<std::string>());
    return out;
  }
  // Moves the clock in steps of 50 ms and drains after each one, so a timer started by the work of
  // an earlier timer can still fire within the same call. One big step would leave such chains
  // unfinished. A time that is no multiple of 50 is rounded up.
  void after(int64_t ms) {
    for (int64_t t = 0; t < ms; t += 50) {
      w.clock->advance(50);
      test::drain();
    }
  }

  test_support::LogCapture capture;
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  std::set<std::string> missing;
  std::map<std::string, std::string> peerOptions;
  // Declared after w because it is built from w.ctx; members are destroyed in reverse order, so it
  // also goes before the window it refers to.
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
};

// Both opens are pending when the answers arrive in reverse order. The late answer for /a
// completes its own open but must not replace /b on screen. Both results are true, so an open that
// was overtaken does not count as a failure.
TEST_F(FileControllerTest, TheOpenStartedLastWinsWhateverOrderTheAnswersCome) {
  auto a = open(remote(), "/a");
  auto b = open(remote(), "/b");
  remoteAnswer("/b");
  remoteAnswer("/a");
  EXPECT_EQ(shown(remote()), "/b");
  EXPECT_EQ(*a, true);
  EXPECT_EQ(*b, true);
  // Formatted and sorted by name: the folder first.
  ASSERT_EQ(remote().directory.get()->entries.size(), 3u);
  EXPECT_EQ(remote().directory.get()->entries[0]->name, QStringLiteral("dir"));
  // The listing itself holds bare names; the full path appears once formatting has joined the
  // folder's path and the name.
  EXPECT_EQ(remote().directory.get()->entries[1]->path, QStringLiteral("/b/a.txt"));
}

TEST_F(FileControllerTest, AFailedOpenKeepsTheListingAndSaysSoUnlessALaterOpenStarted) {
  EXPECT_EQ(*open(local(), "/ok"), true);
  missing.insert("/gone");
  EXPECT_EQ(*open(local(), "/gone"), false);
  EXPECT_EQ(shown(local()), "/ok");
  EXPECT_EQ(capture.count_containing("Failed to openDirectory /gone: "), 1u);

  // Holding the reads keeps both opens unanswered, so the failure of /gone arrives after /next has
  // started. Without the hold, the first open would finish inside its own call and the overlap
  // would not happen.
  w.fake->hold("session_read_local_dir_sync");
  auto failing = open(local(), "/gone");
  auto later = open(local(), "/next");
  w.fake->release("session_read_local_dir_sync");
  test::drain();
  // True although the folder is missing: a later open had taken over by the time the read failed,
  // so the failure no longer matters to what is shown.
  EXPECT_EQ(*failing, true);
  EXPECT_EQ(*later, true);
  EXPECT_EQ(shown(local()), "/next");
}

// With isWindows set, "/" stands for the list of drives and "/C:" is one entry of it.
TEST_F(FileControllerTest, DrivesOnAWindowsSideAndParentsOfRoots) {
  remote().options.get()->isWindows = true;
  open(remote(), "/");
  remoteAnswer("/");
  open(remote(), "/C:");
  remoteAnswer("C:\\");
  // The open of "/C:" must reach the peer as "C:\", the form a Windows side uses for the root of a
  // drive. Going up from that root leads back to "/", the drive list.
  EXPECT_EQ(remoteRequests(), (std::vector<std::string>{"/", "C:\\"}));
  EXPECT_EQ(remote().directory.get()->entries[1]->path, QStringLiteral("C:\\a.txt"));
  remote().goToParentDirectory();
  test::drain();
  EXPECT_EQ(remoteRequests().back(), "/");

  // Going up from a root must not ask for some other folder; the last local read is still for "/".
  open(local(), "/");
  local().goToParentDirectory();
  test::drain();
  EXPECT_EQ(w.fake->callsOf("session_read_local_dir_sync").back()["path"], "/");
}

TEST_F(FileControllerTest, GoingBackWalksTheHistoryWithoutGrowingIt) {
  for (const char* p : {"/a", "/b", "/c"}) open(local(), p);
  // Each open pushes the path shown before it. The first one started from an empty directory,
  // hence the empty entry; /c is on screen and not yet in the history.
  EXPECT_EQ(local().history.get(), (std::vector<QString>{QString(), QStringLiteral("/a"), QStringLiteral("/b")}));
  local().goBack();
  test::drain();
  local().goBack();
  test::drain();
  EXPECT_EQ(shown(local()), "/a");
  EXPECT_EQ(local().history.get(), (std::vector<QString>{QString()}));
  // The two steps before this one popped /b and /a. This one takes the empty entry out without
  // opening anything, which is why the history further down starts with /a.
  local().goBack();  // the empty entry ends it
  test::drain();
  EXPECT_EQ(shown(local()), "/a");

  // An entry equal to the shown path is skipped.
  open(local(), "/x");
  open(local(), "/x");
  // The second open of /x pushed /x itself. Going back must drop that entry and go on to /a, or
  // the step would seem to do nothing.
  EXPECT_EQ(local().history.get(), (std::vector<QString>{QStringLiteral("/a"), QStringLiteral("/x")}));
  local().goBack();
  test::drain();
  EXPECT_EQ(shown(local()), "/a");
}

// No open is pending here, so the listing is taken as the peer's home folder and is also shown. A
// later unrequested listing must leave the home as it is.
TEST_F(FileControllerTest, TheFirstRemoteListingSetsTheHomeAndIsShownBeforeAnyOpen) {
  remoteAnswer("/home/standin");
  EXPECT_EQ(remote().homePath(), QStringLiteral("/home/standin"));
  EXPECT_EQ(shown(remote()), "/home/standin");
  EXPECT_EQ(capture.count_containing("init remote home: /home/standin"), 1u);
  remoteAnswer("/other");  // the home is known
  EXPECT_EQ(remote().homePath(), QStringLiteral("/home/standin"));
  // A text that is not complete JSON must end in a log line and leave the model usable.
  ffi->fileModel.receiveFileDir({{"value", "{"}, {"is_local", "false"}});
  EXPECT_EQ(capture.count_containing("initDirAndHome err="), 1u);
}

// The listing carries a job's id, so it goes to that job's row and not to the directory view. That
// is also why the remote home is still empty at the end, although this is the first listing
// received.
TEST_F(FileControllerTest, AReceivingJobsListSetsItsSizeAndCount) {
  Entry e;
  e.path = QStringLiteral("/srv/d");
  const int32_t job = ffi->fileModel.jobController.addTransferJob(e, true);
  remoteAnswer("/srv/d", job, {{"x", 1000}, {"y", 24}});
  const JobProgress& row = ffi->fileModel.jobController.jobTable.rows()[0];
  // 1000 for x plus 24 for y; the folder entry has size 0 and adds nothing.
  EXPECT_EQ(row.totalSize, 1024);
  EXPECT_EQ(row.entryCount, 3);  // two files and the folder entry
  EXPECT_EQ(capture.count_containing("update receive details: /srv/d"), 1u);
  EXPECT_TRUE(remote().homePath().isEmpty());
}

// A new folder is loaded in ascending order, while the chosen column survives. Going from /a to /b
// therefore brings a.txt back to index 1 with sortBy still at name.
TEST_F(FileControllerTest, ADescendingSortHoldsUntilTheNextFolderLoads) {
  open(local(), "/a");
  local().changeSortStyle(SortBy::name, false);
  // Descending order reverses the files among themselves and leaves the folder in front, so index
  // 1 is the first file in both directions.
  EXPECT_EQ(local().directory.get()->entries[1]->name, QStringLiteral("b.txt"));
  open(local(), "/b");
  EXPECT_EQ(local().directory.get()->entries[1]->name, QStringLiteral("a.txt"));
  EXPECT_EQ(local().sortBy.get(), SortBy::name);
}

// Closing writes the options and then resets the controller. The empty path and the cleared
// showHidden matter for the second half: what is there after getting ready must have come from the
// stored options.
TEST_F(FileControllerTest, ClosingStoresThePeersChoicesAndGettingReadyUsesThem) {
  open(local(), "/work");
  local().toggleShowHidden();
  test::drain();
  static_cast<void>(ffi->fileModel.close());
  test::drain();
  EXPECT_EQ(peerOptions["local_dir"], "/work");
  EXPECT_EQ(peerOptions["local_show_hidden"], "Y");
  // A switch that is off is stored as an empty text, the same value an option that was never
  // stored reads as.
  EXPECT_EQ(peerOptions["remote_show_hidden"], "");
  EXPECT_TRUE(shown(local()).empty());
  EXPECT_FALSE(local().options.get()->showHidden);

  // Clears the recorded calls so that index 0 below is the first read made while getting ready.
  w.fake->clearCalls();
  static_cast<void>(local().onReady());
  after(200);
  EXPECT_TRUE(local().options.get()->showHidden);
  EXPECT_EQ(local().homePath(), QStringLiteral("/home/me"));
  EXPECT_EQ(shown(local()), "/work");
  // The first read already asks for hidden entries, so the stored option has to be loaded before
  // the folder is opened.
  EXPECT_EQ(w.fake->callsOf("session_read_local_dir_sync")[0]["showHidden"], true);
}

// The stored folder is tried first, then the home folder. If both fail, one more attempt follows a
// second later, and this time the stored folder opens.
TEST_F(FileControllerTest, GettingReadyFallsBackToHomeAndTriesOnceMoreAfterASecond) {
  peerOptions["local_dir"] = "/stored";
  missing = {"/stored", "/home/me"};
  static_cast<void>(local().onReady());
  after(200);
  EXPECT_TRUE(shown(local()).empty());
  // One read for /stored and one for /home/me; within these 200 ms there is no further attempt.
  EXPECT_EQ(w.fake->callsOf("session_read_local_dir_sync").size(), 2u);
  missing.clear();
  // The third read succeeds for /stored, so no further fallback to the home folder is needed and
  // the count stops at three.
  after(1000);
  EXPECT_EQ(shown(local()), "/stored");
  EXPECT_EQ(w.fake->callsOf("session_read_local_dir_sync").size(), 3u);
}

// Sends from a local folder to a Windows peer, then from an old remote peer to the local side. A
// local selection with four entries must give two jobs in one batch, plus one created folder on
// the receiving side.
TEST_F(FileControllerTest, SendingMakesOneBatchAndTheEmptyFoldersOnTheReceivingSide) {
  ffi->ffiModel->pi.version = QStringLiteral("1.4.0");
  // Orders the versions used here: 1.0.0 gives 10000, 1.3.3 gives 10303 and 1.4.0 gives 10400. The
  // two peers of this test thus fall on either side of 1.3.3.
  w.fake->setHandler("version_to_number", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["v"].get<std::string>() == "1.3.3" ? 10303 : a["v"].get<std::string>() == "1.4.0" ? 10400 : 10000);
  });
  remote().options.get()->isWindows = true;
  open(local(), "/h/u");
  open(remote(), "C:\\t");
  remoteAnswer("C:\\t");
  auto make = [](const char* name, int64_t type) {
    auto e = std::make_shared<Entry>();
    e->name = QString::fromUtf8(name);
    e->entryType = type;
    e->path = QStringLiteral("/h/u/") + e->name;
    return e;
  };
  SelectedItems items(true);
  items.selectAll({make("b", 0), make("f.txt", 4), make("a:b", 4), make("x\\y", 4)});
  // The queued reply lists three empty folders. The first lies below the selected folder b and is
  // made as C:\t\b\c. The second lies elsewhere, and the third climbs out through "..", so both
  // are skipped and logged.
  w.fake->push("session_read_local_empty_dirs_recursive_sync",
               FakeJson(Json::array({Json::parse(ctlListing("/h/u/b/c")), Json::parse(ctlListing("/elsewhere/x")),
                                     Json::parse(ctlListing("/h/u/b/../../y"))})
                            .dump()));
  static_cast<void>(local().sendFiles(items, remote().directoryData()));
  test::drain();
  const auto sent = w.fake->callsOf("session_send_files");
  ASSERT_EQ(sent.size(), 2u);  // the names a Windows side cannot hold are refused
  EXPECT_EQ(sent[0]["to"], "C:\\t\\b");
  EXPECT_EQ(sent[0]["isDir"], true);
  EXPECT_EQ(sent[1]["to"], "C:\\t\\f.txt");
  EXPECT_EQ(sent[1]["isRemote"], false);
  EXPECT_EQ(ffi->fileModel.jobController.jobTable.size(), 2u);
  // Both jobs must share a batch id, since they came from one send.
  EXPECT_EQ(ffi->fileModel.jobController.transferConflictBatchId(sent[0]["actId"].get<int32_t>()),
            ffi->fileModel.jobController.transferConflictBatchId(sent[1]["actId"].get<int32_t>()));
  const auto made = w.fake->callsOf("session_create_dir");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["path"], "C:\\t\\b\\c");
  EXPECT_EQ(made[0]["isRemote"], true);
  EXPECT_EQ(capture.count_containing("sendFiles: skipped the empty folder"), 2u);

  // From an old remote peer: the transfer starts, no folders are made.
  w.fake->clearCalls();
  ffi->ffiModel->pi.version = QStringLiteral("1.0.0");
  remote().options.get()->isWindows = false;
  SelectedItems remoteItems(false);
  remoteItems.selectAll({make("b", 0)});
  static_cast<void>(remote().sendFiles(remoteItems, local().directoryData()));
  test::drain();
  EXPECT_EQ(w.fake->callsOf("session_send_files").size(), 1u);
  // The peer's version is below 1.3.3, so it must not even be asked for its empty folders.
  EXPECT_EQ(w.fake->callsOf("session_read_remote_empty_dirs_recursive_sync").size(), 0u);
  // A selection of the other side is refused.
  static_cast<void>(local().sendFiles(remoteItems, remote().directoryData()));
  test::drain();
  // Still one call, the one from the transfer above: the local controller must not send items that
  // were selected on the remote side.
  EXPECT_EQ(w.fake->callsOf("session_send_files").size(), 1u);
}

// Keeps the rename request so the test can submit names.
class FileCtlRenameDialogs final : public FileTransferDialogs {
 public:
  bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager&, const FileOverwriteQuestion&) override {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager&, const FileDeleteQuestion&) override {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  void renameDialog(OverlayDialogManager&, FileRenameRequest r) override { request = std::move(r); }
  // "closed", "error: …" or "pending" after the core's reply.
  std::string submit(const char* name) {
    // Shared with both callbacks, because the core's reply can arrive after submit has returned
    // "pending".
    auto out = std::make_shared<std::string>("pending");
    request.submit(
        QString::fromUtf8(name), [out](const QString& e) { *out = "error: " + e.toStdString(); },
        [out] { *out = "closed"; });
    // The caller gets a copy of the state at this moment. Keeping the shared text lets a test
    // drain and then see the "closed" or error written later.
    last = out;
    return *out;
  }
  FileRenameRequest request;
  std::shared_ptr<std::string> last;
};

// Runs the same names through both kinds of peer. Names refused by the local checks must produce
// an error without a call to the core, and the accepted ones stay pending until the core replies.
TEST_F(FileControllerTest, RenameChecksTheNameBeforeAskingTheCore) {
  auto views = std::make_shared<FileCtlRenameDialogs>();
  w.ctx->registry().put<FileTransferDialogs>(QString(), views);
  for (bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "windows" : "posix");
    w.fake->clearCalls();
    remote().options.get()->isWindows = windows;
    open(remote(), "/d");
    remoteAnswer("/d");
    const auto& entries = remote().directory.get()->entries;
    const std::shared_ptr<Entry> file = entries[1];  // a.txt
    const std::shared_ptr<Entry> folder = entries[0];  // dir
    remote().renameAction(file, false);
    EXPECT_EQ(views->request.label, QStringLiteral("Rename a.txt"));
    EXPECT_EQ(views->request.initialName, QStringLiteral("a.txt"));
    // An empty name and the unchanged name both close the dialog without a rename, as the call
    // count below confirms.
    EXPECT_EQ(views->submit(""), "closed");
    EXPECT_EQ(views->submit("a.txt"), "closed");
    EXPECT_EQ(views->submit("b.txt"), "error: Already exists");
    EXPECT_EQ(views->submit("a/b"), "error: Invalid file name");
    // A colon is refused for a Windows peer and accepted for the other kind, while the slash above
    // is refused for both.
    EXPECT_EQ(views->submit("c:d"), windows ? "error: Invalid file name" : "pending");
    remote().renameAction(folder, false);
    EXPECT_EQ(views->submit("x|y"), windows ? "error: Invalid folder name" : "pending");
    test::drain();
    EXPECT_EQ(*views->last, windows ? "error: Invalid folder name" : "closed");  // closed once the core replied
    const auto renames = w.fake->callsOf("session_rename_file");
    // On the posix pass "c:d" and "x|y" reach the core, which makes two calls. On the Windows pass
    // both are stopped earlier. The calls are cleared at the top of each pass, so the counts do
    // not add up.
    ASSERT_EQ(renames.size(), windows ? 0u : 2u);
    if (!windows) {
      EXPECT_EQ(renames[0]["path"], "/d/a.txt");
      EXPECT_EQ(renames[0]["newName"], "c:d");
      EXPECT_EQ(renames[0]["isRemote"], true);
    }
  }
  // The side comes from the controller that is asked, not from the look of the path.
  remote().createDir(QStringLiteral("/d/new"));
  local().createDir(QStringLiteral("/home/me/new"));
  test::drain();
  const auto made = w.fake->callsOf("session_create_dir");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0]["isRemote"], true);
  EXPECT_EQ(made[1]["isRemote"], false);
  EXPECT_EQ(made[1]["path"], "/home/me/new");
}

// Answers the delete questions from a script (ticking the box first when
// asked) and records them.
class FileRemoveScriptedDialogs final : public FileTransferDialogs {
 public:
  // One scripted reply: true is OK, false is Cancel, and an empty result is a dialog closed
  // without an answer.
  struct Answer {
    std::optional<bool> result;
    bool tick = false;
  };
  bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager&, const FileOverwriteQuestion&) override {
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>());
  }
  bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager&, const FileDeleteQuestion& q) override {
    asked.push_back(q);
    // Once the script has run out, further questions get the empty result, so an unexpected
    // question shows up in asked and cannot confirm a deletion.
    Answer a = script.empty() ? Answer{} : script.front();
    if (!script.empty()) script.erase(script.begin());
    // The box has to be set before the result is handed back, since the controller may go on as
    // soon as the answer is ready. The callback is tested first because a question can come
    // without one.
    if (a.tick && q.setApplyToAll) q.setApplyToAll(true);
    return bridge::Future<std::optional<bool>>::ready(a.result);
  }
  void renameDialog(OverlayDialogManager&, FileRenameRequest) override {}
  std::vector<Answer> script;
  std::vector<FileDeleteQuestion> asked;
};

// Drives a deletion in stages: remove starts it and collects the scripted answers, answerRead
// supplies the content of a folder, and answerRemovals reports the removals as done. A file needs
// no answerRead.
class FileRemoveTest : public FileControllerTest {
 protected:
  FileRemoveTest() { w.ctx->registry().put<FileTransferDialogs>(QString(), dialogs); }
  std::shared_ptr<Entry> entry(const char* path, int64_t type) {
    auto e = std::make_shared<Entry>();
    e->path = QString::fromUtf8(path);
    e->name = e->path.mid(e->path.lastIndexOf(u'/') + 1);
    e->entryType = type;
    return e;
  }
  // The selection is made for the controller's own side, because removeAction refuses one that
  // belongs to the other side.
  void remove(FileController& c, std::vector<std::shared_ptr<Entry>> entries) {
    SelectedItems items(c.isLocal);
    items.selectAll(entries);
    static_cast<void>(c.removeAction(items));
    test::drain();
  }
  // Answers the pending recursive read of the folder with `names` below it.
  void answerRead(const char* isLocal, std::vector<std::pair<std::string, int64_t>> names) {
    // The reply copies the id and path of the latest request, so that it can be matched to the
    // waiting read. A failed assertion here leaves this helper only; the test itself goes on.
    const auto reads = w.fake->callsOf("session_read_dir_to_remove_recursive");
    ASSERT_FALSE(reads.empty());
    const auto& read = reads.back();
    Json entries = Json::array();
    for (const auto& [name, size] : names) {
      entries.push_back(Json{{"entry_type", 4}, {"modified_time", 1}, {"name", name}, {"size", size}});
    }
    const Json listing{{"id", read["actId"].get<int64_t>()}, {"path", read["path"].get<std::string>()}, {"entries", entries}};
    ffi->fileModel.receiveFileDir({{"value", listing.dump()}, {"is_local", isLocal}});
    test::drain();
  }
  // Reports every removal asked for so far as done, one at a time.
  void answerRemovals() {
    // The calls are fetched again on every round, because finishing one removal can make the
    // controller ask for the next. The loop ends when a round finds nothing new.
    for (;;) {
      const auto calls = w.fake->callsOf("session_remove_file");
      if (answered >= calls.size()) return;
      const auto& c = calls[answered++];
      static_cast<void>(ffi->fileModel.jobController.jobDone(
          {{"id", std::to_string(c["actId"].get<int64_t>())}, {"file_num", std::to_string(c["fileNum"].get<int64_t>())}}));
      test::drain();
    }
  }
  std::vector<std::string> removedPaths() const {
    std::vector<std::string> out;
    for (const auto& c : w.fake->callsOf("session_remove_file")) out.push_back(c["path"].get<std::string>());
    return out;
  }
  // The newest job's row; at least one job must have been added before.
  const JobProgress& lastRow() { return ffi->fileModel.jobController.jobTable.at(ffi->fileModel.jobController.jobTable.size() - 1); }

  std::shared_ptr<FileRemoveScriptedDialogs> dialogs = std::make_shared<FileRemoveScriptedDialogs>();
  // Number of removals already reported. It lasts across calls so that none is reported twice, and
  // it must go back to 0 whenever the recorded calls are cleared, or the new ones would be passed
  // over.
  std::size_t answered = 0;
};

TEST_F(FileRemoveTest, AFolderWithApplyToAllLosesOnlyItsOwnFilesThenItselfAndItsHistory) {
  remote().history.set({QStringLiteral("/d"), QStringLiteral("/d/dir"), QStringLiteral("/d/dir/c"),
                        QStringLiteral("/d/dirc")});
  // One ticked OK has to serve all three files, so a second question would show up as an extra
  // entry in asked.
  dialogs->script = {{true, true}};
  remove(remote(), {entry("/d/dir", 0)});
  EXPECT_EQ(w.fake->callsOf("session_read_dir_to_remove_recursive")[0]["isRemote"], true);
  // The peer lists names that would leave the folder: they get no question
  // and are never removed.
  answerRead("false", {{"f1", 1}, {"../../x", 1}, {"sub/f2", 1}, {"/etc/x", 1}, {"./f3", 1}, {"f3", 1}});
  answerRemovals();
  ASSERT_EQ(dialogs->asked.size(), 1u);
  // Six names were listed and three are left after skipping "../../x", "/etc/x" and "./f3". The
  // total counts the ones that are left.
  EXPECT_EQ(dialogs->asked[0].title, QStringLiteral("Not an empty directory (1/3)"));
  EXPECT_EQ(dialogs->asked[0].content,
            QStringLiteral("Are you sure you want to delete the file of this directory?\n\n\n/d/dir/f1"));
  EXPECT_TRUE(dialogs->asked[0].showCheckbox);
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/d/dir/f1", "/d/dir/sub/f2", "/d/dir/f3"}));
  const auto files = w.fake->callsOf("session_remove_file");
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The number is the position among the kept files: sub/f2 has 1 here, although it was third in
    // the peer's list.
    EXPECT_EQ(files[i]["fileNum"], static_cast<int64_t>(i));
    EXPECT_EQ(files[i]["isRemote"], true);
  }
  const auto dirs = w.fake->callsOf("session_remove_all_empty_dirs");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0]["path"], "/d/dir");
  EXPECT_EQ(remote().history.get(), std::vector<QString>{QStringLiteral("/d")});
  EXPECT_EQ(lastRow().type, JobType::deleteDir);
  EXPECT_EQ(lastRow().state, JobState::done);
  // A listener still waiting here could take the result of a later job for its own.
  EXPECT_FALSE(ffi->fileModel.jobController.jobResultListener.isWaiting());
  EXPECT_EQ(capture.count_containing("removeAction: skipped"), 3u);
}

TEST_F(FileRemoveTest, QuestionsAndTheirAnswers) {
  // A file: one question without a count; Cancel marks it cancelled.
  dialogs->script = {{false, false}};
  remove(local(), {entry("/h/a.txt", 4)});
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].title, QStringLiteral("Are you sure you want to delete this file?"));
  EXPECT_EQ(dialogs->asked[0].content, QStringLiteral("/h/a.txt"));
  EXPECT_FALSE(dialogs->asked[0].showCheckbox);
  EXPECT_EQ(lastRow().state, JobState::error);
  EXPECT_EQ(lastRow().err, QStringLiteral("cancel"));

  // A folder: answered one by one, the second kept.
  dialogs->asked.clear();
  dialogs->script = {{true, false}, {false, false}, {true, false}};
  remove(local(), {entry("/h/dir", 0)});
  answerRead("true", {{"f1", 1}, {"f2", 1}, {"f3", 1}});
  answerRemovals();
  ASSERT_EQ(dialogs->asked.size(), 3u);
  EXPECT_EQ(dialogs->asked[2].title, QStringLiteral("Not an empty directory (3/3)"));
  // The refused f2 is passed over and the loop goes on to f3.
  EXPECT_EQ(removedPaths(), (std::vector<std::string>{"/h/dir/f1", "/h/dir/f3"}));
  EXPECT_EQ(w.fake->callsOf("session_remove_file")[1]["isRemote"], false);
  EXPECT_EQ(w.fake->callsOf("session_remove_all_empty_dirs").size(), 1u);  // its last file went

  // Ticked and Cancel: the job is done with every file counted, nothing goes.
  w.fake->clearCalls();
  answered = 0;
  dialogs->asked.clear();
  dialogs->script = {{false, true}};
  remove(local(), {entry("/h/dir", 0)});
  answerRead("true", {{"f1", 1}, {"f2", 1}, {"f3", 1}});
  EXPECT_EQ(dialogs->asked.size(), 1u);
  EXPECT_TRUE(removedPaths().empty());
  EXPECT_EQ(lastRow().state, JobState::done);
  // All three files count as handled, so the row reads as finished although nothing was removed.
  EXPECT_EQ(lastRow().fileNum, 3);

  // An empty folder: asked once with its name; Cancel marks it done, OK
  // removes it.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    w.fake->clearCalls();
    dialogs->asked.clear();
    dialogs->script = {{ok, false}};
    remove(local(), {entry("/h/empty", 0)});
    answerRead("true", {});
    ASSERT_EQ(dialogs->asked.size(), 1u);
    EXPECT_EQ(dialogs->asked[0].title, QStringLiteral("Are you sure you want to delete this empty directory?"));
    EXPECT_EQ(dialogs->asked[0].content, QStringLiteral("empty"));
    EXPECT_EQ(w.fake->callsOf("session_remove_all_empty_dirs").size(), ok ? 1u : 0u);
    // Cancel on an empty folder ends as done, unlike Cancel on a single file, which ends as an
    // error with the text "cancel".
    if (!ok) {
      EXPECT_EQ(lastRow().state, JobState::done);
    }
  }
  // The calls were cleared at the start of the OK pass, so this read belongs to that pass.
  EXPECT_FALSE(w.fake->callsOf("session_read_local_dir_sync").empty());  // refreshed after
}

TEST_F(FileRemoveTest, FailuresGoOnWithTheNextQuestion) {
  // Another side's selection is refused.
  SelectedItems items(true);
  static_cast<void>(remote().removeAction(items));
  EXPECT_EQ(capture.count_containing("Failed to removeFile, wrong files"), 1u);

  // No result within 5 s: no folder removal, and the next entry is asked.
  dialogs->script = {{true, false}, {true, false}};
  remove(local(), {entry("/h/a.txt", 4), entry("/h/b.txt", 4)});
  // No result is reported for a.txt, so its wait runs out, the error is logged and b.txt is asked
  // about.
  after(5000);
  EXPECT_EQ(capture.count_containing("remove error: "), 1u);
  EXPECT_EQ(capture.count_containing("Time out"), 1u);
  EXPECT_EQ(dialogs->asked.size(), 2u);
  // Reports both removals, a.txt long after its wait has ended; the late report must not start
  // another removal.
  answerRemovals();
  EXPECT_EQ(removedPaths().size(), 2u);

  // A local folder whose read is answered for the remote side stays
  // pending until it times out: nothing is asked, nothing removed.
  w.fake->clearCalls();
  answered = 0;
  dialogs->asked.clear();
  remove(local(), {entry("/h/dir", 0)});
  // The id and path match the request but the side does not, so the waiting local read must not
  // accept this listing.
  answerRead("false", {{"f1", 1}});
  EXPECT_TRUE(dialogs->asked.empty());
  after(2000);
  EXPECT_TRUE(dialogs->asked.empty());
  EXPECT_TRUE(removedPaths().empty());
  EXPECT_EQ(capture.count_containing("Failed to read dir, timeout"), 1u);

  // Without the dialogs nothing is asked and a delete acts as Cancel.
  w.ctx->registry().remove<FileTransferDialogs>(QString());
  remove(local(), {entry("/h/c.txt", 4)});
  EXPECT_TRUE(removedPaths().empty());
  EXPECT_EQ(lastRow().err, QStringLiteral("cancel"));
}

// Records message boxes and loading texts in place of showing them.
class FileRemoveRecordingViews final : public SessionMessageViews {
 public:
  void msgBox(OverlayDialogManager&, const SessionMsgBoxRequest& r) override { boxes.push_back(r); }
  void choiceDialog(OverlayDialogManager&, const SessionChoiceDialog&) override {}
  QString showLoading(OverlayDialogManager&, const QString& text, std::function<void()>) override {
    loading.push_back(text);
    return QStringLiteral("0");
  }
  std::vector<SessionMsgBoxRequest> boxes;
  std::vector<QString> loading;
};

TEST_F(FileRemoveTest, AFolderThatCannotBeReadIsKeptAndTheErrorShown) {
  auto views = std::make_shared<FileRemoveRecordingViews>();
  w.ctx->registry().put<SessionMessageViews>(QString(), views);
  // Replaces the read with one that fails at once, so this test needs no answerRead.
  w.fake->setHandler("session_read_dir_to_remove_recursive", [](const FakeJson&) -> bridge::FakeAnswer {
    return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("No such folder"));
  });
  dialogs->script = {{true, false}};
  remove(local(), {entry("/h/dir", 0), entry("/h/a.txt", 4)});
  EXPECT_EQ(views->loading, std::vector<QString>{QStringLiteral("Waiting")});
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].type, QStringLiteral("custom-error-nook-nocancel-hasclose"));
  EXPECT_EQ(views->boxes[0].title, QStringLiteral("Error"));
  EXPECT_TRUE(views->boxes[0].text.contains(QStringLiteral("No such folder")));
  EXPECT_TRUE(views->boxes[0].link.isEmpty());
  // The next selected entry is still asked about.
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].content, QStringLiteral("/h/a.txt"));
  // The single scripted OK went to the file, which shows that the unreadable folder used up no
  // question.
  EXPECT_EQ(removedPaths(), std::vector<std::string>{"/h/a.txt"});
}

}  // namespace
}  // namespace ui
