// A file-transfer session over the stand-in core, for a POSIX and a Windows
// peer: both sides list, folders go up and down with their empty
// sub-folders, conflicts are answered once for a whole send, a folder is
// deleted, an entry renamed, a folder made, and a job stopped by a
// reconnect comes back paused and finishes once resumed. Every result is
// checked on disk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"
#include "ui/core/clock.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/file_path_util.hpp"
#include "ui/models/file_transfer_dialogs.hpp"
#include "ui/models/shared_states.hpp"
#include "ui/platform/fake_host_services.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;
using bridge::test::StandIn;

// Answers every question at once from its script; "OK" with the box ticked
// unless told otherwise.
class StandInFileDialogs final : public FileTransferDialogs {
 public:
  // Keeps the question so that a test can count how often it was asked, and returns a future that
  // is already complete, so the transfer never waits for a user.
  bridge::Future<std::optional<bool>> overwriteQuestion(OverlayDialogManager&,
                                                        const FileOverwriteQuestion& q) override {
    overwrites.push_back(q);
    // The box is ticked before the answer is handed back, so whoever reads the answer finds the
    // tick in place. The setter can be empty and is checked first.
    if (q.setApplyToAll) q.setApplyToAll(true);
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
  }
  bridge::Future<std::optional<bool>> deleteQuestion(OverlayDialogManager&, const FileDeleteQuestion& q) override {
    deletes.push_back(q);
    if (q.setApplyToAll) q.setApplyToAll(true);
    return bridge::Future<std::optional<bool>>::ready(std::optional<bool>(true));
  }
  // Gives no answer: the request is only stored, and the test calls its `submit` itself. A later
  // request replaces an earlier one.
  void renameDialog(OverlayDialogManager&, FileRenameRequest r) override { rename = std::move(r); }

  std::vector<FileOverwriteQuestion> overwrites;
  std::vector<FileDeleteQuestion> deletes;
  FileRenameRequest rename;
};

// A file that can't be opened reads as empty text, so a wait can call this before the file exists.
std::string standInFileText(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One kind of peer. The same home folder is given twice, since a path such as "C:\Users\standin"
// is kept on disk as "C/Users/standin" below the sandbox.
struct StandInFileCase {
  const char* name;
  bool windows;
  const char* home;     // the peer's home folder as it writes it
  const char* homeDir;  // the same below the sandbox
  // GoogleTest finds this function by its name and prints the case as "posix" or "windows" instead
  // of its raw bytes.
  friend void PrintTo(const StandInFileCase& c, std::ostream* os) { *os << c.name; }
};

class FileTransferStandInTest : public ::testing::TestWithParam<StandInFileCase> {
 protected:
  void SetUp() override {
    standIn.reset();
    const fs::path base = fs::path(std::getenv("HOME")) / "ft-standin";
    // Starts from an empty tree, since tests wait for files to appear and one compares the whole
    // list of files. HOME must be set, because its value goes straight into the path.
    fs::remove_all(base);
    sandbox = base / "core" / "remote";
    localHome = base / "home";
    // A folder without files reaches the other side only if the folders themselves are transferred
    // too.
    fs::create_directories(localHome / "up" / "empty");
    fs::create_directories(localHome / "down");
    // Each stream is a temporary that closes at the end of its statement, so the text is on disk
    // at once. "local a.txt" has 11 bytes, which makes 33 for the three files.
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) std::ofstream(localHome / "up" / n) << "local " << n;
    // The last argument replaces a value that an earlier test has set.
    setenv("CORE_STANDIN_HOME", (base / "core").c_str(), 1);
    const auto& c = GetParam();
    // The peer answers the reads of "up" before their calls' replies.
    const std::string up = PathUtil::join(remoteHome(), QStringLiteral("up"), c.windows).toStdString();
    // The "step" pace spreads a transfer over many rounds, which lets a test catch it half way.
    // The path key must be spelled as the peer writes it, so it is joined in the peer's style.
    nlohmann::json peer = {{"id", peerId.toStdString()},
                           {"transfer", {{"pace", "step"}, {"paths", {{up, {{"before_reply", true}}}}}}}};
    if (c.windows) peer["info"] = {{"platform", "Windows"}};
    // Called after the default record is complete and before it is loaded, so an override can add
    // to it or change it. `sandbox` is already set by then.
    shapePeer(peer);
    // Two JSON records, one per line. dump() without an indent writes no line breaks of its own,
    // so the "\n" separates them.
    const std::string scenario = nlohmann::json({{"peer", peer}}).dump() + "\n" +
                                 nlohmann::json({{"fact", {{"key", "home_dir"}, {"value", localHome.string()}}}}).dump();
    char err[256] = {};
    ASSERT_EQ(reinterpret_cast<decltype(&standin_load_scenario)>(standIn.symbol("standin_load_scenario"))(
                  scenario.c_str(), err, sizeof err),
              0)
        << err;

    bridge::WindowContext::Options o;
    o.desktopType = bridge::DesktopType::fileTransfer;
    o.windowId = 1;
    o.lookup = standIn.lookup();
    // Both clock services are the same virtual clock, so the window's time moves only when `until`
    // advances it.
    ctx = std::make_unique<WindowContext>(
        std::move(o), WindowContext::Services{clock, clock, std::make_shared<test::FakeClipboard>(),
                                              std::make_shared<test::FakeWakeLock>(),
                                              std::make_shared<test::FakeSystemAppearance>(),
                                              std::make_shared<test::FakeToastSink>()});
    ASSERT_TRUE(bridge::test::await(ctx->platformFFI().init(QStringLiteral("file transfer"))).ok());
    // Registered before the session starts, so the first question already meets the scripted
    // answers.
    ctx->registry().put<FileTransferDialogs>(QString(), dialogs);
    initSharedStates(*ctx, peerId);
    ConnectionTypeState::init(*ctx, peerId);
    ffi = std::make_shared<FFI>(*ctx);
    SessionStartOptions start;
    start.isFileTransfer = true;
    ffi->start(peerId, start);
    // start returns before the peer has answered. Waiting for a path lets tests use the remote
    // side at once, but its entries and the local listing may still be on their way.
    ASSERT_TRUE(until([&] { return !remote().directory.get()->path.isEmpty(); }));
  }
  // What a test adds to the peer's scenario record.
  virtual void shapePeer(nlohmann::json&) {}
  void TearDown() override {
    // Torn down in reverse order of creation: `ffi` was built on `*ctx`, so it is released first.
    ffi.reset();
    ctx.reset();
    standIn.reset();
  }

  FileModel& model() { return ffi->fileModel; }
  FileController& local() { return model().localController; }
  FileController& remote() { return model().remoteController; }
  QString remoteHome() const { return QString::fromLatin1(GetParam().home); }
  // The peer's home as a real folder on this machine, for checks on disk; remoteHome is the same
  // place as the peer spells it.
  fs::path remoteHomeDir() const { return sandbox / GetParam().homeDir; }
  QString remoteJoin(const char* name) const {
    return PathUtil::join(remoteHome(), QString::fromLatin1(name), GetParam().windows);
  }

  // Moves the peer, the bridge and the window's time on until `done`.
  bool until(const std::function<bool()>& done, int rounds = 200) {
    for (int i = 0; i < rounds; ++i) {
      reinterpret_cast<decltype(&standin_step)>(standIn.symbol("standin_step"))();
      bridge::test::settle();
      for (int k = 0; k < 5; ++k) QCoreApplication::sendPostedEvents();
      clock->advance(100);
      for (int k = 0; k < 5; ++k) QCoreApplication::sendPostedEvents();
      if (done()) return true;
    }
    return false;
  }
  bool open(FileController& side, const QString& path) {
    (void)side.openDirectory(path);
    // Compares the exact text, so `path` must be spelled as the controller will report it. If the
    // side already shows that path, this returns after one round, perhaps before a fresh listing.
    return until([&] { return side.directory.get()->path == path; });
  }
  // Looks only in the listing now shown and gives null for a name that isn't there, which the
  // waits use to see entries come and go.
  std::shared_ptr<Entry> entry(FileController& side, const char* name) {
    for (const auto& e : side.directory.get()->entries) {
      if (e->name == QString::fromLatin1(name)) return e;
    }
    return nullptr;
  }
  // Selects `names` on `side`.
  const SelectedItems& pick(FileController& side, std::initializer_list<const char*> names) {
    auto items = std::make_unique<SelectedItems>(side.isLocal);
    for (const char* n : names) {
      auto e = entry(side, n);
      // A missing name fails the test but is left out of the selection, so no null entry is added.
      EXPECT_NE(e, nullptr) << n;
      if (e) items->add(e);
    }
    // Keeps the selection alive as long as the fixture, since callers get a reference and the send
    // goes on after the call. Each one is allocated on its own, so a growing vector doesn't move
    // it.
    picked.push_back(std::move(items));
    return *picked.back();
  }
  bool allRowsDone() {
    const auto& rows = model().jobController.jobTable.rows();
    // all_of is true for an empty table, hence the check for rows. Rows of earlier sends count
    // too, so after a second send this can hold too early, and the waits pair it with a look at
    // the disk.
    return !rows.empty() && std::all_of(rows.begin(), rows.end(),
                                        [](const JobProgress& r) { return r.state == JobState::done; });
  }

  const StandIn& standIn = StandIn::get();
  const QString peerId = QStringLiteral("123456789");
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<StandInFileDialogs> dialogs = std::make_shared<StandInFileDialogs>();
  std::unique_ptr<WindowContext> ctx;
  std::shared_ptr<FFI> ffi;
  fs::path sandbox;
  fs::path localHome;
  std::vector<std::unique_ptr<SelectedItems>> picked;
};

// The steps build on each other: the folder "up" is sent, fetched back, overwritten, changed and
// finally deleted, so their order matters.
TEST_P(FileTransferStandInTest, FoldersGoBothWaysAndEveryChangeLandsOnDisk) {
  // Both sides list: the local home and the peer's home under its own path.
  EXPECT_EQ(remote().directory.get()->path, remoteHome());
  EXPECT_EQ(remote().options.get()->isWindows, GetParam().windows);
  // SetUp waits for the remote side only, so the local listing is awaited here before an entry is
  // picked from it.
  ASSERT_TRUE(until([&] { return local().directory.get()->path == QString::fromStdString(localHome.string()); }));
  ASSERT_NE(entry(local(), "up"), nullptr);

  // A folder with an empty sub-folder goes up...
  (void)local().sendFiles(pick(local(), {"up"}), remote().directoryData());
  ASSERT_TRUE(until([&] { return allRowsDone() && fs::is_directory(remoteHomeDir() / "up" / "empty"); }));
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) {
    EXPECT_EQ(standInFileText(remoteHomeDir() / "up" / n), std::string("local ") + n) << n;
  }
  JobProgress upRow = model().jobController.jobTable.rows().back();
  // The count covers files and not the empty sub-folder; 33.00 B is three times 11 bytes.
  EXPECT_EQ(upRow.getStatus(*ctx), QStringLiteral("Finished, 3/3 files, 33.00 B"));

  // ...and comes down into another folder.
  const QString down = QString::fromStdString((localHome / "down").string());
  // The local side moves first, because its current folder is the target that directoryData hands
  // to the send.
  ASSERT_TRUE(open(local(), down));
  // The upload made "up" on disk, but it can be picked only once the peer's listing shows it.
  ASSERT_TRUE(until([&] { return entry(remote(), "up") != nullptr; }));
  (void)remote().sendFiles(pick(remote(), {"up"}), local().directoryData());
  ASSERT_TRUE(until([&] { return allRowsDone() && fs::is_directory(localHome / "down" / "up" / "empty"); }));
  EXPECT_EQ(standInFileText(localHome / "down" / "up" / "b.txt"), "local b.txt");

  // Three conflicts, answered once with the box ticked.
  for (const char* n : {"a.txt", "b.txt", "c.txt"}) std::ofstream(localHome / "up" / n) << "newer " << n;
  const QString remoteUp = remoteJoin("up");
  ASSERT_TRUE(open(remote(), remoteUp));
  ASSERT_TRUE(open(local(), QString::fromStdString((localHome / "up").string())));
  (void)local().sendFiles(pick(local(), {"a.txt", "b.txt", "c.txt"}), remote().directoryData());
  // The rows of the two earlier sends are done already, so the new text in "c.txt", the last file
  // picked, is what shows that this send has got through.
  ASSERT_TRUE(until([&] {
    return allRowsDone() && standInFileText(remoteHomeDir() / "up" / "c.txt") == "newer c.txt";
  }));
  // Three files were in conflict, but the ticked box lets the first answer stand for the rest.
  EXPECT_EQ(dialogs->overwrites.size(), 1u);
  for (const char* n : {"a.txt", "b.txt"}) EXPECT_EQ(standInFileText(remoteHomeDir() / "up" / n), std::string("newer ") + n);

  // A rename and a new folder on the peer.
  remote().renameAction(entry(remote(), "a.txt"), false);
  // renameAction must have reached the dialog before it returned; calling an empty `submit` would
  // throw.
  ASSERT_TRUE(static_cast<bool>(dialogs->rename.submit));
  // Both callbacks do nothing, as the result is read from disk below.
  dialogs->rename.submit(QStringLiteral("renamed.txt"), [](const QString&) {}, [] {});
  remote().createDir(PathUtil::join(remoteUp, QStringLiteral("fresh"), GetParam().windows));
  ASSERT_TRUE(until([&] {
    return fs::exists(remoteHomeDir() / "up" / "renamed.txt") && fs::is_directory(remoteHomeDir() / "up" / "fresh");
  }));
  EXPECT_FALSE(fs::exists(remoteHomeDir() / "up" / "a.txt"));

  // The folder is deleted with one answer for all its files.
  ASSERT_TRUE(open(remote(), remoteHome()));
  ASSERT_TRUE(until([&] { return entry(remote(), "up") != nullptr; }));
  (void)remote().removeAction(pick(remote(), {"up"}));
  ASSERT_TRUE(until([&] { return !fs::exists(remoteHomeDir() / "up"); }));
  // Three files and two sub-folders are gone by now, after a single question.
  EXPECT_EQ(dialogs->deletes.size(), 1u);
  // The listing is awaited apart from the disk, as it may catch up later.
  ASSERT_TRUE(until([&] { return entry(remote(), "up") == nullptr; }));
}

TEST_P(FileTransferStandInTest, AJobStoppedByAReconnectComesBackPausedAndFinishes) {
  // Written straight into the peer's folder, behind the back of the listing, which therefore has
  // to be read again.
  fs::create_directories(remoteHomeDir() / "big");
  for (const char* n : {"1", "2", "3", "4"}) std::ofstream(remoteHomeDir() / "big" / n) << "part " << n;
  ASSERT_TRUE(open(remote(), remoteHome()));
  // The remote side already showed its home, so `open` may have returned with the old entries;
  // this waits for the new one.
  ASSERT_TRUE(until([&] { return entry(remote(), "big") != nullptr; }));
  const QString down = QString::fromStdString((localHome / "down").string());
  ASSERT_TRUE(open(local(), down));
  (void)remote().sendFiles(pick(remote(), {"big"}), local().directoryData());
  // One file per step: stop it half way.
  ASSERT_TRUE(until([&] { return fs::exists(localHome / "down" / "big" / "1"); }));
  // Makes sure the job really is unfinished. Had all four files arrived, the reconnect would have
  // nothing to stop.
  ASSERT_FALSE(fs::exists(localHome / "down" / "big" / "4"));
  const auto rowsBefore = model().jobController.jobTable.size();
  EXPECT_EQ(model().jobController.jobTable.rows().back().entryCount, 4);  // from the receiving job's file list

  (void)bridge::test::await(ctx->bridge().sessionReconnect(model().jobController.sessionId(), false));
  // The stopped job comes back as a row of its own, so the table grows by one and the last row is
  // the one to look at.
  ASSERT_TRUE(until([&] { return model().jobController.jobTable.size() == rowsBefore + 1; }));
  // A copy, so that its id and state stay as they were while the table changes.
  const JobProgress paused = model().jobController.jobTable.rows().back();
  EXPECT_EQ(paused.state, JobState::paused);
  EXPECT_TRUE(paused.isRemote);
  EXPECT_EQ(paused.path, remoteJoin("big"));
  // A condition that never holds turns `until` into a plain single round. Five of them give a job
  // that wasn't really paused the time to write "4".
  for (int i = 0; i < 5; ++i) until([] { return false; }, 1);
  EXPECT_FALSE(fs::exists(localHome / "down" / "big" / "4"));  // waits for its resume

  model().jobController.resumeJob(paused.id);
  ASSERT_TRUE(until([&] {
    // Fetched anew in each round, since a reference kept from before could dangle when the table
    // changes.
    const auto& row = model().jobController.jobTable.rows().back();
    return row.state == JobState::done;
  }));
  // Covers the files from before the stop as well as those after it, so a file spoiled by the
  // resume would show.
  for (const char* n : {"1", "2", "3", "4"}) {
    EXPECT_EQ(standInFileText(localHome / "down" / "big" / n), std::string("part ") + n) << n;
  }
}

// A peer whose listings hold names that lead elsewhere.
class FileTransferUnsafeStandInTest : public FileTransferStandInTest {
 protected:
  // Replaces the peer's answer to a folder read with a fixed listing. Only "ok.txt" exists on
  // disk, and its four bytes match the size given for the entries.
  void shapePeer(nlohmann::json& peer) override {
    fs::create_directories(sandbox / GetParam().homeDir);
    std::ofstream(sandbox / GetParam().homeDir / "ok.txt") << "fine";
    nlohmann::json entries = nlohmann::json::array();
    std::vector<std::string> names = {"../../x", "/etc/x", "a/b", ".", "..", "ok.txt"};
    // For a POSIX peer "a\b" is an ordinary name that may be listed, so it belongs only to the
    // Windows case.
    if (GetParam().windows) names.push_back("a\\b");
    for (const auto& n : names) entries.push_back({{"entry_type", 4}, {"modified_time", 1}, {"name", n}, {"size", 4}});
    // The listing travels as JSON text inside the event, hence the dump() below, and "is_local" is
    // a text as well.
    const nlohmann::json listing = {{"id", 0}, {"path", GetParam().home}, {"entries", entries}};
    peer["answers"] = {{"session_read_remote_dir",
                        {{{"event", {{"name", "file_dir"}, {"is_local", "false"}, {"value", listing.dump()}}}}}}};
  }
};

TEST_P(FileTransferUnsafeStandInTest, OnlyTheSafeEntriesAreListedAndNothingLandsOutsideTheTarget) {
  // SetUp saw the listing's path only, so its entries are awaited before they are compared.
  ASSERT_TRUE(until([&] { return entry(remote(), "ok.txt") != nullptr; }));
  std::vector<QString> shown;
  for (const auto& e : remote().directory.get()->entries) shown.push_back(e->name);
  EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("ok.txt")});

  // Everything the peer listed, selected and downloaded.
  const QString down = QString::fromStdString((localHome / "down").string());
  ASSERT_TRUE(open(local(), down));
  // The listing has dropped these names, so the entries are built by hand. That way sendFiles gets
  // them directly and has to refuse them itself.
  std::vector<std::shared_ptr<Entry>> all;
  // (A Windows peer's "a\b" never reaches a selection: its listing drops
  // it, as checked above.)
  for (const char* n : {"../../x", "/etc/x", "a/b", ".", ".."}) {
    auto e = std::make_shared<Entry>();
    e->name = QString::fromLatin1(n);
    // join lets an absolute name win, so "/etc/x" stays "/etc/x" for a POSIX peer and becomes
    // "C:/etc/x" for a Windows one.
    e->path = PathUtil::join(remoteHome(), e->name, GetParam().windows);
    all.push_back(e);
  }
  all.push_back(entry(remote(), "ok.txt"));
  // `false` marks a selection from the remote side, as `pick` does through `isLocal`.
  SelectedItems items(false);
  items.selectAll(all);
  (void)remote().sendFiles(items, local().directoryData());
  // This is the first send of the test, so no older row can satisfy the wait.
  ASSERT_TRUE(until([&] { return allRowsDone(); }));
  EXPECT_EQ(model().jobController.jobTable.size(), 1u);
  EXPECT_EQ(standInFileText(localHome / "down" / "ok.txt"), "fine");
  std::vector<std::string> written;
  // Two levels above the sandbox is the base folder that SetUp emptied. Walking all of it, not
  // just the target, also finds a file that landed beside the target.
  for (const auto& f : fs::recursive_directory_iterator(sandbox.parent_path().parent_path())) {
    if (f.is_regular_file()) written.push_back(f.path().lexically_relative(sandbox.parent_path().parent_path()).generic_string());
  }
  // The directory iterator promises no order, so the list is sorted before it is compared.
  std::sort(written.begin(), written.end());
  const std::string homeFile = std::string("core/remote/") + GetParam().homeDir + "/ok.txt";
  // The peer's own file, its downloaded copy and the three files from SetUp, and nothing else.
  EXPECT_EQ(written, (std::vector<std::string>{homeFile, "home/down/ok.txt", "home/up/a.txt", "home/up/b.txt",
                                               "home/up/c.txt"}));
}

// The lambda turns the case name into the end of the test name, so the names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Peers, FileTransferUnsafeStandInTest,
                         ::testing::Values(StandInFileCase{"posix", false, "/home/standin", "home/standin"},
                                           StandInFileCase{"windows", true, "C:\\Users\\standin",
                                                           "C/Users/standin"}),
                         [](const ::testing::TestParamInfo<StandInFileCase>& i) { return std::string(i.param.name); });

// The base fixture is a suite of its own and needs its own list of cases, even though the peers
// are the same.
INSTANTIATE_TEST_SUITE_P(Peers, FileTransferStandInTest,
                         ::testing::Values(StandInFileCase{"posix", false, "/home/standin", "home/standin"},
                                           StandInFileCase{"windows", true, "C:\\Users\\standin",
                                                           "C/Users/standin"}),
                         [](const ::testing::TestParamInfo<StandInFileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace ui
