// File transfer, terminals, tunnels and the connection manager's clients
// of the stand-in, driven through the bridge.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bridge/platform_ffi.hpp"
#include "bridge/window_context.hpp"
#include "core_standin/standin_api.h"
#include "harness.hpp"

namespace bridge {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::await;
using test::settle;
using test::StandIn;

// Looks an exported function up by name and casts it to the type the caller gives. Nothing checks
// the cast, so Fn must match the exported signature exactly: parameter types, order and return
// type.
template <class Fn>
Fn api(const char* name) {
  return reinterpret_cast<Fn>(StandIn::get().symbol(name));
}

void step() {
  api<size_t (*)()>("standin_step")();
  settle();
}

// One session with the peer "123456789" in a window of its own, and the events that session hears.
// The listener holds this object's address, so a Peer has to stay where it was built for as long
// as it listens.
struct Peer {
  std::unique_ptr<WindowContext> context;
  SessionId id = SessionId::createV4();
  std::vector<json> events;
  // Declared last so that it is destroyed first, while the events vector its listener writes to
  // and the window context still exist.
  StreamSubscription sub;

  // The three flags choose the kind of session. They go into sessionAddSync at separate positions,
  // with fixed values between them, so a change in that call's parameter order would silently open
  // another kind.
  Peer(DesktopType type, const char* appType, bool fileTransfer, bool portForward, bool terminal) {
    WindowContext::Options o;
    o.desktopType = type;
    o.windowId = 1;
    o.lookup = StandIn::get().lookup();
    context = std::make_unique<WindowContext>(std::move(o));
    EXPECT_TRUE(await(context->platformFFI().init(QString::fromLatin1(appType))).ok());
    // Adding the session answers an empty text when it is accepted. It comes before sessionStart
    // because the start refers to the session by the same id.
    EXPECT_EQ(core()
                  .sessionAddSync(id, QStringLiteral("123456789"), fileTransfer, false, portForward, false,
                                  terminal, QString(), false, QString(), false, std::nullopt)
                  .value(),
              QString());
    // The listener is attached before the first step, so nothing the start sends is lost.
    sub = core().sessionStart(id, QStringLiteral("123456789")).listen([this](EventToUI item) {
      if (auto* e = std::get_if<EventToUI::Event>(&item.value)) {
        // Parsing with exceptions off turns bad text into a discarded value, which is not an
        // object and is dropped, instead of throwing out of the stream's callback.
        auto j = json::parse(e->field0.toStdString(), nullptr, false);
        if (j.is_object()) events.push_back(j);
      }
    });
    step();
    // The step above lets the session's start-up events arrive. Dropping them here means a test
    // sees only what its own calls cause.
    events.clear();
  }
  PallorinImpl& core() { return *context->platformFFI().pallorinImpl(); }
  // The events named `name` that arrived since the last call.
  std::vector<json> take(const std::string& name) {
    step();
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.value("name", "") == name) out.push_back(e);
    }
    // Events of other names are thrown away too. A test that needs two names from the same step,
    // or their order, reads the events vector itself.
    events.clear();
    return out;
  }
};

class PeerSide : public ::testing::Test {
 protected:
  void SetUp() override {
    StandIn::get().reset();
    home = fs::path(std::getenv("HOME")) / "standin-home";
    // The last argument replaces a value already in the environment, so a home set outside the
    // test run does not win over this one.
    setenv("CORE_STANDIN_HOME", home.c_str(), 1);
    local = fs::path(std::getenv("HOME")) / "local";
    fs::create_directories(local);
    fs::create_directories(home / "remote" / "docs");
    std::ofstream(home / "remote" / "docs" / "report.txt") << "remote bytes";
    std::ofstream(local / "notes.txt") << "local bytes";
    // Here so that a listing made without hidden files has something to leave out.
    std::ofstream(local / ".hidden") << "x";
  }
  void TearDown() override { StandIn::get().reset(); }

  fs::path home;
  fs::path local;
};

// The order of the parts matters: the first download creates the target file, which is what makes
// the second, identical download stop and ask.
TEST_F(PeerSide, ListingsJobsOverwriteQuestionsAndTheSandbox) {
  Peer p(DesktopType::fileTransfer, "file transfer", true, false, false);

  // The local listing is the call's own reply, while a remote one arrives later as a "file_dir"
  // event.
  auto localDir =
      await(p.core().sessionReadLocalDirSync(p.id, QString::fromStdString(local.string()), false));
  ASSERT_TRUE(localDir.ok());
  const json listing = json::parse(localDir.value().toStdString());
  // This read belongs to no job, and its listing carries id 0. The read before a delete, in the
  // Windows test, carries its job's id instead.
  EXPECT_EQ(listing["id"], 0);
  EXPECT_EQ(listing["path"], local.string());
  ASSERT_EQ(listing["entries"].size(), 1u);  // the hidden file is left out
  EXPECT_EQ(listing["entries"][0]["name"], "notes.txt");
  // 4 is the type of a plain file in a listing; the drives of the Windows test have 3.
  EXPECT_EQ(listing["entries"][0]["entry_type"], 4);
  // "local bytes" is 11 characters, written without a line end.
  EXPECT_EQ(listing["entries"][0]["size"], 11);
  EXPECT_TRUE(listing["entries"][0]["modified_time"].is_number_integer());

  ASSERT_TRUE(await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("/docs"), false)).ok());
  auto dirs = p.take("file_dir");
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0]["is_local"], "false");
  // The event carries the listing as JSON text inside a JSON string, hence the second parse.
  const json remote = json::parse(dirs[0]["value"].get<std::string>());
  EXPECT_EQ(remote["path"], "/docs");
  EXPECT_EQ(remote["entries"][0]["name"], "report.txt");

  // Download: a fresh file is copied; the second time the target exists.
  const QString target = QString::fromStdString((local / "report.txt").string());
  (void)await(
      p.core().sessionSendFiles(p.id, 7, QStringLiteral("/docs/report.txt"), target, 0, false, true, false));
  auto done = p.take("job_done");
  ASSERT_EQ(done.size(), 1u);
  // Job ids go into the calls as numbers and come back in the events as text.
  EXPECT_EQ(done[0]["id"], "7");
  std::ifstream copied(local / "report.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "remote bytes");

  (void)await(
      p.core().sessionSendFiles(p.id, 8, QStringLiteral("/docs/report.txt"), target, 0, false, true, false));
  // An extra step before take() loses nothing, since events pile up until a take() clears them.
  step();
  auto asked = p.take("override_file_confirm");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["id"], "8");
  // False because the file comes from the peer; a question about a file sent to the peer has
  // "true".
  EXPECT_EQ(asked[0]["is_upload"], "false");
  (void)await(p.core().sessionSetConfirmOverrideFile(p.id, 8, 0, true, false, false));
  // The answer above says to overwrite, and only then does the waiting job finish.
  EXPECT_EQ(p.take("job_done").size(), 1u);

  // Paths that leave the shared folder.
  const char* escapes[] = {"/../outside.txt", "/docs/../../etc/passwd"};
  // The first path climbs out at once. The second goes one folder down and two up, so it ends one
  // level above the shared folder although it starts inside it.
  for (const char* path : escapes) {
    SCOPED_TRACE(path);
    (void)await(p.core().sessionSendFiles(p.id, 9, QString::fromLatin1(path), target, 0, false, true, false));
    auto errors = p.take("job_error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["id"], "9");
  }
  // This path has no ".." in it and leaves only through the link's target, so a check of the
  // path's text alone would let it pass.
  fs::create_symlink("/etc", home / "remote" / "link");
  (void)await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("/link"), false));
  EXPECT_EQ(p.take("job_error").size(), 1u);
  EXPECT_FALSE(fs::exists(fs::path(std::getenv("HOME")) / "outside.txt"));
}

// Reads the JSON text held in an event's "value". The event must have that member as a string,
// because operator[] on a const object neither inserts nor checks a key.
json peerValue(const json& event) { return json::parse(event["value"].get<std::string>()); }

// Sorted, so comparisons do not depend on the order of the listing. A test about order has to look
// at the entries directly.
std::vector<std::string> entryNames(const json& listing) {
  std::vector<std::string> out;
  for (const auto& e : listing["entries"]) out.push_back(e["name"]);
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened reads as an empty text, so comparing the result with a text that is
// not empty also proves that the file exists.
std::string fileText(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The assertion needs a void function and leaves only this helper: after a failed load the test is
// marked as failed but still goes on. The loader's own message is printed with the failure.
void loadScenario(const std::string& text) {
  char err[256] = {};
  ASSERT_EQ(api<int (*)(const char*, char*, size_t)>("standin_load_scenario")(text.c_str(), err, sizeof err),
            0)
      << err;
}

// On this peer each drive is a folder under home/remote, so "C:\work" is home/remote/C/work. The
// scenario is loaded before the session opens, and the paths are then read in Windows style.
TEST_F(PeerSide, AWindowsPeerShowsDrivesHomeEmptyFoldersAndRemovalTrees) {
  loadScenario(R"({"peer": {"id": "123456789", "info": {"platform": "Windows"}}})");
  fs::create_directories(home / "remote" / "C" / "work" / "empty" / "deeper");
  fs::create_directories(home / "remote" / "C" / "work" / "sub");
  std::ofstream(home / "remote" / "C" / "work" / "a.txt") << "a";
  std::ofstream(home / "remote" / "C" / "work" / "sub" / "b.txt") << "bb";
  std::ofstream(home / "remote" / "C" / "work" / "desktop.ini") << "x";
  Peer p(DesktopType::fileTransfer, "file transfer", true, false, false);

  (void)await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("/"), false));
  auto drives = p.take("file_dir");
  ASSERT_EQ(drives.size(), 1u);
  const json driveList = peerValue(drives[0]);
  // The test itself makes only C, yet the root lists D: as well; the last removal below relies on
  // that drive's folder existing.
  ASSERT_EQ(entryNames(driveList), (std::vector<std::string>{"C:", "D:"}));
  EXPECT_EQ(driveList["entries"][0]["entry_type"], 3);

  // "" is the home folder, under its own path.
  (void)await(p.core().sessionReadRemoteDir(p.id, QString(), false));
  auto homeDir = p.take("file_dir");
  ASSERT_EQ(homeDir.size(), 1u);
  EXPECT_EQ(peerValue(homeDir[0])["path"], "C:\\Users\\standin");
  EXPECT_TRUE(fs::is_directory(home / "remote" / "C" / "Users" / "standin"));

  // Both separators are read; the hidden list applies unless asked for.
  for (const char* path : {"C:\\work", "C:/work"}) {
    SCOPED_TRACE(path);
    (void)await(p.core().sessionReadRemoteDir(p.id, QString::fromLatin1(path), false));
    auto work = p.take("file_dir");
    ASSERT_EQ(work.size(), 1u);
    // desktop.ini is left out: this peer counts it as hidden although its name has no leading dot.
    EXPECT_EQ(entryNames(peerValue(work[0])), (std::vector<std::string>{"a.txt", "empty", "sub"}));
  }
  (void)await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("C:\\work"), true));
  // With hidden files asked for there are four: a.txt, desktop.ini, empty and sub.
  EXPECT_EQ(peerValue(p.take("file_dir")[0])["entries"].size(), 4u);

  (void)await(p.core().sessionReadRemoteEmptyDirsRecursiveSync(p.id, QStringLiteral("C:\\work"), false));
  auto empty = p.take("empty_dirs");
  ASSERT_EQ(empty.size(), 1u);
  const json emptyValue = peerValue(empty[0]);
  EXPECT_EQ(emptyValue["path"], "C:\\work");
  // Only the innermost folder counts as empty. "empty" itself holds "deeper", and "sub" holds a
  // file, so neither is reported.
  ASSERT_EQ(emptyValue["empty_dirs"].size(), 1u);
  EXPECT_EQ(emptyValue["empty_dirs"][0]["path"], "C:\\work\\empty\\deeper");

  // The read before a delete names every file relative to the folder.
  (void)await(p.core().sessionReadDirToRemoveRecursive(p.id, 12, QStringLiteral("C:\\work"), true, true));
  auto tree = p.take("file_dir");
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["is_local"], "false");
  const json treeValue = peerValue(tree[0]);
  EXPECT_EQ(treeValue["id"], 12);
  // Folders without files leave no trace here, so "empty" and "deeper" do not appear. A nested
  // file is joined with the peer's separator, and the hidden one is in because the call asked for
  // hidden files.
  EXPECT_EQ(entryNames(treeValue), (std::vector<std::string>{"a.txt", "desktop.ini", "sub\\b.txt"}));

  // Removing empty folders keeps every file; a drive is never removed.
  fs::create_directories(home / "remote" / "C" / "work" / "sub" / "gone" / "too");
  (void)await(p.core().sessionRemoveAllEmptyDirs(p.id, 50, QStringLiteral("C:\\work"), true));
  EXPECT_EQ(p.take("job_done").size(), 1u);
  // This folder held only "deeper", so it can go only after its child has gone: the removal has to
  // work from the inside out.
  EXPECT_FALSE(fs::exists(home / "remote" / "C" / "work" / "empty"));
  EXPECT_FALSE(fs::exists(home / "remote" / "C" / "work" / "sub" / "gone"));
  EXPECT_TRUE(fs::exists(home / "remote" / "C" / "work" / "sub" / "b.txt"));
  EXPECT_TRUE(fs::exists(home / "remote" / "C" / "work" / "a.txt"));
  (void)await(p.core().sessionRemoveAllEmptyDirs(p.id, 51, QStringLiteral("D:\\"), true));
  EXPECT_EQ(p.take("job_error").size(), 1u);
  EXPECT_TRUE(fs::is_directory(home / "remote" / "D"));

  // Not a path of the peer's style, or out of the sandbox.
  for (const char* path : {"/work", "C:..\\..", "C:\\..\\..\\etc", "CC:\\x"}) {
    // In turn: no drive at all, a drive with no separator after it, a climb above the drive's
    // root, and a drive name of two letters.
    SCOPED_TRACE(path);
    (void)await(p.core().sessionReadRemoteDir(p.id, QString::fromLatin1(path), false));
    EXPECT_EQ(p.take("job_error").size(), 1u);
  }
}

// The job's file numbers are positions in name order, from 0: inner/four, one, three, two. The
// peer already has the last three, one of them identical, so this first job can copy only
// inner/four without asking.
TEST_F(PeerSide, AFolderJobCopiesFileByFileAndAsksOncePerExistingFile) {
  fs::create_directories(local / "up" / "inner");
  // Each file holds its own name as its text, so a later look at the contents tells which file was
  // written and gives the sizes.
  for (const char* n : {"one", "two", "three"}) std::ofstream(local / "up" / n) << n;
  std::ofstream(local / "up" / "inner" / "four") << "four";
  fs::create_directories(home / "remote" / "dst" / "up");
  std::ofstream(home / "remote" / "dst" / "up" / "one") << "one";    // identical
  std::ofstream(home / "remote" / "dst" / "up" / "three") << "old";  // differs
  std::ofstream(home / "remote" / "dst" / "up" / "two") << "old";
  Peer p(DesktopType::fileTransfer, "file transfer", true, false, false);

  // The last two flags of sessionSendFiles say whether the files come from the peer and whether
  // the path is a folder: false, true below uploads a folder.
  const QString from = QString::fromStdString((local / "up").string());
  (void)await(p.core().sessionSendFiles(p.id, 20, from, QStringLiteral("/dst/up"), 0, false, false, true));
  step();
  // Read directly rather than with take(), because the order of events with different names is
  // what is checked here.
  std::vector<json> seen = p.events;
  p.events.clear();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0]["name"], "update_folder_files");
  const json info = json::parse(seen[0]["info"].get<std::string>());
  // Only files are counted; the folder "inner" is not an entry of its own.
  EXPECT_EQ(info["num_entries"], 4);
  // The size has to be written as a floating-point number: a plain integer 15 would fail this
  // check even though its value is right.
  EXPECT_TRUE(info["total_size"].is_number_float());
  // 3 for "one", 3 for "two", 5 for "three" and 4 for "four" make 15 bytes.
  EXPECT_EQ(info["total_size"].get<double>(), 15.0);
  // Files go in name order: "inner/four" is copied, then "one" exists.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["name"], "job_progress");
  EXPECT_EQ(seen[1]["finished_size"], "4");
  EXPECT_EQ(seen[2]["name"], "override_file_confirm");
  // inner/four was file 0, so "one" is file 1. The job waits at this question, which is why
  // nothing follows it.
  EXPECT_EQ(seen[2]["file_num"], "1");
  // Despite its name, the path given is the existing target on the peer, not the local file being
  // sent.
  EXPECT_EQ(seen[2]["read_path"], "/dst/up/one");
  EXPECT_EQ(seen[2]["is_identical"], "true");
  EXPECT_EQ(seen[2]["is_upload"], "true");

  // Skip this one and remember it: the other existing files are kept too.
  (void)await(p.core().sessionSetConfirmOverrideFile(p.id, 20, 1, false, true, true));
  step();
  // Files 2 and 3 also exist, and without the remembered answer one of them would have brought up
  // a question here.
  EXPECT_TRUE(p.take("override_file_confirm").empty());
  EXPECT_EQ(fileText(home / "remote" / "dst" / "up" / "two"), "old");
  EXPECT_EQ(fileText(home / "remote" / "dst" / "up" / "inner" / "four"), "four");

  // Overwriting without remembering asks about the next existing file; a
  // remembered overwrite serves the rest.
  (void)await(p.core().sessionSendFiles(p.id, 21, from, QStringLiteral("/dst/up"), 0, false, false, true));
  auto asked = p.take("override_file_confirm");
  ASSERT_EQ(asked.size(), 1u);
  // Job 20 has copied inner/four, so that file now exists too and the new job already stops at
  // file 0.
  EXPECT_EQ(asked[0]["file_num"], "0");
  (void)await(p.core().sessionSetConfirmOverrideFile(p.id, 21, 0, true, false, true));
  asked = p.take("override_file_confirm");
  ASSERT_EQ(asked.size(), 1u);
  // The overwrite was not to be remembered, so the next existing file brings a new question.
  EXPECT_EQ(asked[0]["file_num"], "1");
  (void)await(
      p.core().sessionSetConfirmOverrideFile(p.id, 21, 7, true, true, true));  // not its file: ignored
  // The job is waiting for an answer about file 1. One naming file 7 must not release it, or a
  // late answer could overwrite the wrong file.
  EXPECT_TRUE(p.take("job_done").empty());
  (void)await(p.core().sessionSetConfirmOverrideFile(p.id, 21, 1, true, true, true));
  auto done = p.take("job_done");
  ASSERT_EQ(done.size(), 1u);
  // The last file's number, with four files counted from 0.
  EXPECT_EQ(done[0]["file_num"], "3");
  EXPECT_EQ(fileText(home / "remote" / "dst" / "up" / "two"), "two");
  EXPECT_EQ(fileText(home / "remote" / "dst" / "up" / "three"), "three");

  // A single file skipped is "skipped".
  (void)await(p.core().sessionSendFiles(p.id, 22, QString::fromStdString((local / "up" / "one").string()),
                                        QStringLiteral("/dst/up/one"), 0, false, false, false));
  ASSERT_EQ(p.take("override_file_confirm").size(), 1u);
  (void)await(p.core().sessionSetConfirmOverrideFile(p.id, 22, 0, false, false, true));
  // A job of one file whose only file is declined ends in an error event, not in "job_done".
  auto skipped = p.take("job_error");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["err"], "skipped");
}

// Files a, b and c are numbers 0, 1 and 2. Pacing leaves c uncopied when the connection is
// renewed, so the test can follow what becomes of a half-finished job.
TEST_F(PeerSide, APacedJobStoppedByAReconnectIsOfferedAgainAndResumes) {
  loadScenario(R"({"peer": {"id": "123456789", "transfer": {"pace": "step", "direction": "download"}}})");
  fs::create_directories(home / "remote" / "big");
  for (const char* n : {"a", "b", "c"}) std::ofstream(home / "remote" / "big" / n) << n;
  Peer p(DesktopType::fileTransfer, "file transfer", true, false, false);
  const QString to = QString::fromStdString((local / "big").string());

  // The one way the peer allows.
  (void)await(p.core().sessionSendFiles(p.id, 30, to, QStringLiteral("/big"), 0, false, false, true));
  // The scenario allows downloads only, and this job was an upload.
  auto refused = p.take("job_error");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["err"], "one-way-file-transfer-tip");

  (void)await(p.core().sessionSendFiles(p.id, 31, QStringLiteral("/big"), to, 0, false, true, true));
  // The first file goes at once, then one per step (take() steps once).
  auto listed = p.take("file_dir");  // the receiving job's files
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(peerValue(listed[0])["id"], 31);
  EXPECT_EQ(peerValue(listed[0])["entries"].size(), 3u);
  // "a" was copied with the call itself and "b" in the one step that take() made, which leaves
  // "c".
  EXPECT_TRUE(fs::exists(local / "big" / "b"));
  EXPECT_FALSE(fs::exists(local / "big" / "c"));

  (void)await(p.core().sessionReconnect(p.id, false));
  // This take() makes a step as well. A job still running would copy "c" in it, so the check below
  // that the file does not exist really shows a stop.
  auto offered = p.take("load_last_job");
  ASSERT_EQ(offered.size(), 1u);
  const json last = peerValue(offered[0]);
  EXPECT_EQ(last["id"], 31);
  EXPECT_EQ(last["remote"], "/big");
  EXPECT_EQ(last["to"], to.toStdString());
  // The number of the next file to copy: 0 and 1 are done, so the job goes on at 2.
  EXPECT_EQ(last["file_num"], 2);
  EXPECT_EQ(last["is_remote"], true);
  EXPECT_FALSE(fs::exists(local / "big" / "c"));  // stopped

  (void)await(p.core().sessionAddJob(p.id, 40, QStringLiteral("/big"), to, 2, false, true));
  step();
  // Job 40 was added to begin at file 2, so "c" is its only file left. The step above shows that
  // adding a job does not start it.
  EXPECT_FALSE(fs::exists(local / "big" / "c"));  // waits for its resume
  (void)await(p.core().sessionResumeJob(p.id, 40, true));
  // Checked before the next take(), so the file has to be there without another step.
  EXPECT_EQ(fileText(local / "big" / "c"), "c");
  auto done = p.take("job_done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["id"], "40");
}

// The order of the answers is the point: "/docs" is asked for first and answered last, so a client
// cannot match listings to its requests by order and has to go by the path.
TEST_F(PeerSide, ADelayedPathIsOvertakenByLaterReads) {
  loadScenario(R"({"peer": {"id": "123456789", "transfer": {"paths": {"/docs": {"delay": 2}}}}})");
  fs::create_directories(home / "remote" / "other");
  Peer p(DesktopType::fileTransfer, "file transfer", true, false, false);
  (void)await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("/docs"), false));
  (void)await(p.core().sessionReadRemoteDir(p.id, QStringLiteral("/other"), false));
  auto first = p.take("file_dir");  // one step: the delay has one left
  // Both reads were made, but only one answer may be out after the first step.
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(peerValue(first[0])["path"], "/other");
  auto second = p.take("file_dir");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(peerValue(second[0])["path"], "/docs");

  char err[256] = {};
  for (const char* bad : {R"({"peer": {"id": "1", "transfer": {"paths": {"/x": {"delay": -1}}}}})",
                          R"({"peer": {"id": "1", "transfer": {"pace": "fast"}}})",
                          R"({"peer": {"id": "1", "transfer": {"colour": "red"}}})"}) {
    // A negative delay, an unknown pace and an unknown member. The three share one message, which
    // describes the whole form that "transfer" may take.
    SCOPED_TRACE(bad);
    EXPECT_EQ(api<int (*)(const char*, char*, size_t)>("standin_load_scenario")(bad, err, sizeof err), -1);
    EXPECT_NE(std::string(err).find("'transfer' is an object"), std::string::npos) << err;
  }
}

TEST_F(PeerSide, TerminalEchoesAndTunnelsLandInThePeerRecord) {
  Peer t(DesktopType::terminal, "terminal", false, false, true);
  (void)await(t.core().sessionSendTerminalInput(t.id, 3, QStringLiteral("ls\r")));
  auto early = t.take("terminal_response");
  ASSERT_EQ(early.size(), 1u);
  // Typing into a terminal that was never opened is answered with an error event; the call does
  // not open it.
  EXPECT_EQ(early[0]["type"], "error");

  (void)await(t.core().sessionOpenTerminal(t.id, 3, 24, 80));
  (void)await(t.core().sessionSendTerminalInput(t.id, 3, QStringLiteral("echo hi\r")));
  (void)await(t.core().sessionResizeTerminal(t.id, 3, 40, 120));
  (void)await(t.core().sessionCloseTerminal(t.id, 3));
  auto r = t.take("terminal_response");
  // Four calls but three events: in an echoing terminal a resize only stores the new size and
  // answers nothing.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["type"], "opened");
  EXPECT_EQ(r[0]["success"], true);
  EXPECT_EQ(r[1]["type"], "data");
  // The echo turns the typed carriage return into a carriage return and a line feed.
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(r[1]["data"].get<std::string>())),
            "echo hi\r\n");
  EXPECT_EQ(r[2]["type"], "closed");

  Peer f(DesktopType::portForward, "port forward", false, true, false);
  (void)await(f.core().sessionAddPortForward(f.id, 8080, QStringLiteral("localhost"), 80));
  (void)await(f.core().sessionAddPortForward(f.id, 2222, QStringLiteral("10.0.0.2"), 22));
  (void)await(f.core().sessionRemovePortForward(f.id, 8080));
  const json record =
      json::parse(f.core().mainGetPeerSync(QStringLiteral("123456789")).value().toStdString());
  // Forwards are identified by their local port, so removing 8080 needs no host and leaves 2222 as
  // it was. Adding a port again would replace its old entry in the same way.
  EXPECT_EQ(record["port_forwards"], json::parse(R"([[2222, "10.0.0.2", 22]])"));
}

TEST_F(PeerSide, TerminalLinesRunCannedStreamsAndExit) {
  Peer t(DesktopType::terminal, "terminal", false, false, true);
  (void)await(t.core().sessionOpenTerminal(t.id, 1, 24, 80));
  (void)t.take("terminal_response");
  // The last case types "ab" and deletes it again, so the line is exactly "demo-alt" when it ends.
  // Its literal is in two pieces because the "de" after \x7f would otherwise be read as more hex
  // digits. In the clipboard case aGk= is the base64 form of "hi".
  struct Case {
    const char* typed;
    const char* contains;
  } cases[] = {
      {"demo-cpr\r", "\x1b[6n"},
      {"demo-clear\r", "\x1b[3J"},
      {"demo-mouse\r", "\x1b[?1003;1006h"},
      {"demo-osc52 hi\r", "\x1b]52;c;aGk=\x07"},
      {"demo-colours\r", "\x1b[31m"},
      {"ab\x7f\x7f"
       "demo-alt\r",
       "\x1b[?1049h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    (void)await(t.core().sessionSendTerminalInput(t.id, 1, QString::fromLatin1(c.typed)));
    auto r = t.take("terminal_response");
    // The line's echo and its canned output are gathered into one text and sent together, so one
    // input gives one event.
    ASSERT_EQ(r.size(), 1u);
    const QByteArray out = QByteArray::fromBase64(QByteArray::fromStdString(r[0]["data"].get<std::string>()));
    EXPECT_TRUE(out.contains(c.contains)) << out.toStdString();
  }
  // Typed in pieces: the line is kept between inputs.
  (void)await(t.core().sessionSendTerminalInput(t.id, 1, QStringLiteral("exi")));
  (void)await(t.core().sessionSendTerminalInput(t.id, 1, QStringLiteral("t 3\r")));
  auto r = t.take("terminal_response");
  // Looked for at the end because the echoes of the two inputs come before it.
  ASSERT_EQ(r.back()["type"], "closed");
  // The two inputs join to "exit 3"; the code is what follows the five characters "exit ". A bare
  // "exit" gives 0.
  EXPECT_EQ(r.back()["exit_code"], 3);
  (void)await(t.core().sessionSendTerminalInput(t.id, 1, QStringLiteral("x")));
  EXPECT_EQ(t.take("terminal_response").at(0)["type"], "error");
}

// Floods are cut into events of 64 KiB, while the big demo is one event of any size. Both first
// send the echo of the typed line as an event of its own.
TEST_F(PeerSide, FloodAndBigDemosSendTheirSizeInEventsOfTheirKind) {
  Peer t(DesktopType::terminal, "terminal", false, false, true);
  (void)await(t.core().sessionOpenTerminal(t.id, 1, 24, 80));
  (void)t.take("terminal_response");
  struct Case {
    const char* typed;
    std::size_t bytes;
    // 2 MiB in pieces of 64 KiB are 32 events. The size 0 is raised to 1 MiB, which makes 16.
    std::size_t events;  // after the echo of the line
  } cases[] = {
      {"demo-flood 2\r", 2u << 20, 32},
      {"demo-big 3\r", 3u << 20, 1},
      {"demo-flood 0\r", 1u << 20, 16},  // at least one MiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    (void)await(t.core().sessionSendTerminalInput(t.id, 1, QString::fromLatin1(c.typed)));
    auto r = t.take("terminal_response");
    ASSERT_EQ(r.size(), c.events + 1);
    std::size_t total = 0;
    // Starts at 1 because event 0 is the echo, whose bytes do not belong to the demo's size.
    for (std::size_t i = 1; i < r.size(); ++i) {
      const QByteArray out =
          QByteArray::fromBase64(QByteArray::fromStdString(r[i]["data"].get<std::string>()));
      if (c.events > 1) {
        EXPECT_LE(out.size(), 64 * 1024);
      }
      total += static_cast<std::size_t>(out.size());
      if (i == 1) {
        // The lines are numbered from 0 and the colour is 31 plus the number modulo 6, so the
        // first line starts with colour 31 and the number 0.
        EXPECT_TRUE(out.startsWith("\x1b[31m0\x1b[0m the quick brown fox")) << out.left(40).toStdString();
      }
    }
    // The generated text is cut to the exact size, even in the middle of a line, so the sum has to
    // match to the byte.
    EXPECT_EQ(total, c.bytes);
  }
}

TEST_F(PeerSide, KeptTerminalsOutliveTheSessionAndReplayTheirTail) {
  std::vector<json> first;
  {
    // The session lives in its own block, so it is closed and its window destroyed before the next
    // one opens on the same peer.
    Peer t(DesktopType::terminal, "terminal", false, false, true);
    (void)await(t.core().sessionOpenTerminal(t.id, 1, 24, 80));
    (void)await(t.core().sessionOpenTerminal(t.id, 2, 24, 80));
    (void)await(t.core().sessionSendTerminalInput(t.id, 1, QStringLiteral("hello\rhalf")));
    (void)await(t.core().sessionCloseTerminal(t.id, 2));
    (void)await(t.core().sessionToggleOption(t.id, QStringLiteral("terminal-persistent")));
    first = t.take("terminal_response");
    (void)await(t.core().sessionClose(t.id));
  }
  ASSERT_FALSE(first.empty());
  // The list is made when a terminal opens. This is the answer to opening terminal 1, before
  // terminal 2 existed.
  EXPECT_EQ(first[0]["persistent_sessions"], json::array({1}));

  Peer again(DesktopType::terminal, "terminal", false, false, true);
  // A new terminal hears of the kept one.
  (void)await(again.core().sessionOpenTerminal(again.id, 5, 24, 80));
  auto r = again.take("terminal_response");
  ASSERT_EQ(r.size(), 1u);
  // The kept terminal 1 and this session's own 5, in ascending order. Terminal 2 was closed before
  // the session ended, so it was not kept.
  EXPECT_EQ(r[0]["persistent_sessions"], json::array({1, 5}));
  EXPECT_FALSE(r[0].contains("replay_terminal_output"));
  // Opening the kept one replays its output, ending in a screen query.
  (void)await(again.core().sessionOpenTerminal(again.id, 1, 30, 100));
  r = again.take("terminal_response");
  // The "opened" answer comes before the replay, so the client has the terminal, and the flag
  // announcing the replay, before the old output reaches it.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0]["type"], "opened");
  EXPECT_EQ(r[0]["replay_terminal_output"], true);
  EXPECT_EQ(r[1]["type"], "data");
  // The kept output ends at "half", a line not yet finished. The query after it is added for the
  // replay only and is not stored with the output.
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(r[1]["data"].get<std::string>())),
            "hello\r\nhalf\x1b[6n");
  // The line typed before the reconnect goes on.
  (void)await(again.core().sessionSendTerminalInput(again.id, 1, QStringLiteral(" done\r")));
  r = again.take("terminal_response");
  ASSERT_EQ(r.size(), 1u);
  // Only the new characters are echoed, although the line behind them is now "half done".
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(r[0]["data"].get<std::string>())), " done\r\n");
  // The toggle is the session's: closing this one keeps nothing.
  (void)await(again.core().sessionClose(again.id));
  Peer third(DesktopType::terminal, "terminal", false, false, true);
  (void)await(third.core().sessionOpenTerminal(third.id, 1, 24, 80));
  r = third.take("terminal_response");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["persistent_sessions"], json::array({1}));
  // Opening terminal 1 above took it out of the kept ones, and its session did not keep it again.
  // So this is a fresh terminal, which is in the list only as the session's own.
  EXPECT_FALSE(r[0].contains("replay_terminal_output"));
}

// A connection-manager window over the stand-in with every global event it
// hears, in order.
struct CmWindow {
  std::unique_ptr<WindowContext> context;
  // Only ever appended to. Tests pass names() the number of events already checked and so see just
  // the later ones.
  std::vector<json> seen;

  CmWindow() {
    WindowContext::Options o;
    o.desktopType = DesktopType::cm;
    o.lookup = StandIn::get().lookup();
    context = std::make_unique<WindowContext>(std::move(o));
    EXPECT_TRUE(await(context->platformFFI().init(QStringLiteral("cm"))).ok());
    (void)await(context->platformFFI().setEventCallback([this](const EventMap& e) {
      seen.push_back(json::parse(e.dump()));
      // Nothing is left to wait for, so the callback answers with a finished result.
      return Future<void>::ready({});
    }));
  }
  PallorinImpl& core() { return *context->platformFFI().pallorinImpl(); }
  json clients() { return json::parse(await(core().cmGetClientsState()).value().toStdString()); }
  // "name id close" of each event since `from` ("name id" for arrivals).
  std::vector<std::string> names(std::size_t from = 0) {
    // Settles but makes no step, unlike Peer::take(): reading the names does not move the scenario
    // on.
    settle();
    std::vector<std::string> out;
    for (std::size_t i = from; i < seen.size(); ++i) {
      const json& e = seen[i];
      std::string line = e.value("name", "");
      if (e.contains("client")) {
        const json c = json::parse(e["client"].get<std::string>());
        // Gives lines such as "add_connection 4 authorized". The id inside the client record is a
        // number, while the one beside "close" below is text.
        line += " " + std::to_string(c["id"].get<int>()) + (c["authorized"].get<bool>() ? " authorized" : "");
      }
      if (e.contains("close")) line += " " + e["id"].get<std::string>() + " close=" + e["close"].get<std::string>();
      out.push_back(line);
    }
    return out;
  }
};

// One scenario line announcing a client. The extra text goes in before the closing braces, so it
// must bring its own leading comma, as in `, "leave_after": 2`. The peer's id is put in unescaped
// and must hold no quotes.
std::string cmClientLine(int id, bool authorized, const char* peer, const std::string& extra = "") {
  return R"({"cm_client": {"id": )" + std::to_string(id) + R"(, "authorized": )" + (authorized ? "true" : "false") +
         R"(, "is_file_transfer": false, "is_view_camera": false, "port_forward": "", "name": "Ayşe", "peer_id": ")" +
         peer +
         R"(", "keyboard": true, "clipboard": true, "audio": true, "file": true, "restart": true, "recording": false,)"
         R"( "block_input": false, "disconnected": false, "from_switch": false)" +
         extra + "}}";
}

// Takes the buffer as a reference to the array so that sizeof gives its 256 bytes and not a
// pointer's size. It returns the loader's code because some tests expect a refusal.
int loadCm(const std::string& jsonl, char (&err)[256]) {
  return api<int (*)(const char*, char*, size_t)>("standin_load_scenario")(jsonl.c_str(), err, sizeof err);
}

using Names = std::vector<std::string>;

TEST_F(PeerSide, AConnectionManagerClientIsAcceptedSwitchedAndClosed) {
  char err[256] = {};
  ASSERT_EQ(loadCm(cmClientLine(4, false, "111222333"), err), 0) << err;
  CmWindow cm;
  PallorinImpl& core = cm.core();
  // Answers none when the given number matches the clients listed, and a value once it differs, as
  // after the arrival below.
  EXPECT_EQ(await(core.cmCheckClientsLength(0)).value(), std::nullopt);
  // Loading the scenario does not bring the client in; it arrives with the first step.
  step();
  ASSERT_EQ(cm.names(), (Names{"add_connection 4"}));
  EXPECT_EQ(json::parse(cm.seen[0]["client"].get<std::string>())["name"], "Ayşe");
  EXPECT_NE(await(core.cmCheckClientsLength(0)).value(), std::nullopt);

  // Accepted: the connection signs in and is announced again, authorized;
  // a second acceptance announces nothing.
  (void)await(core.cmLoginRes(4, true));
  (void)await(core.cmLoginRes(4, true));
  EXPECT_EQ(cm.names(1), (Names{"add_connection 4 authorized"}));
  (void)await(core.cmSwitchPermission(4, QStringLiteral("keyboard"), false));
  // A permission the record does not know is an error rather than silently ignored.
  EXPECT_FALSE(await(core.cmSwitchPermission(4, QStringLiteral("root"), true)).ok());
  json state = cm.clients();
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["authorized"], true);
  EXPECT_EQ(state[0]["keyboard"], false);
  // The whole record is given, with more members than the scenario line sets.
  EXPECT_EQ(state[0].size(), 21u);

  // Closing an accepted session ends it: listed as disconnected until the
  // window drops it.
  (void)await(core.cmCloseConnection(4));
  // "close=false" tells the window that the entry stays in the list, which the state read next
  // confirms.
  EXPECT_EQ(cm.names(2), (Names{"on_client_remove 4 close=false"}));
  state = cm.clients();
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["disconnected"], true);
  // The ended client still counts, so the length is still 1.
  EXPECT_EQ(await(core.cmCheckClientsLength(1)).value(), std::nullopt);
  (void)await(core.cmRemoveDisconnectedConnection(4));
  // Dropping the entry is the window's own act and sends no event back.
  EXPECT_EQ(cm.names(3), Names{});
  EXPECT_EQ(await(core.cmGetClientsLength()).value(), 0u);
}

// The clients cover the three ways out: 5 leaves by itself, 6 is still waiting to be accepted, and
// 9 is ended through the test function.
TEST_F(PeerSide, ConnectionManagerPeersEndTheirConnectionsAndPendingOnesCloseForGood) {
  char err[256] = {};
  ASSERT_EQ(loadCm(cmClientLine(5, true, "111", R"(, "leave_after": 2)") + "\n" + cmClientLine(6, false, "222") +
                       "\n" + cmClientLine(9, true, "333"),
                   err),
            0)
      << err;
  CmWindow cm;
  PallorinImpl& core = cm.core();
  step();
  EXPECT_EQ(cm.names(), (Names{"add_connection 5 authorized", "add_connection 6", "add_connection 9 authorized"}));
  // "leave_after" is the scenario's, not a member of the record.
  EXPECT_FALSE(json::parse(cm.seen[0]["client"].get<std::string>()).contains("leave_after"));
  // Client 5 arrived with step 1 and leaves two steps later, so step 2 must stay silent and step 3
  // brings its end.
  step();
  EXPECT_EQ(cm.names(3), Names{});
  step();
  EXPECT_EQ(cm.names(3), (Names{"on_client_remove 5 close=false"}));
  json state = cm.clients();
  // Client 5 has ended but stays listed until it is dropped, so there are still three.
  ASSERT_EQ(state.size(), 3u);
  EXPECT_EQ(state[0]["disconnected"], true);
  EXPECT_EQ(state[0].size(), 21u);

  // The test API ends one the same way, once; a pending one is closed for
  // good; closing an ended one drops it.
  auto end = api<int (*)(int64_t)>("standin_cm_end");
  // -1 for a connection that has already ended and for an id that does not exist; only a live one
  // gives 0.
  EXPECT_EQ(end(5), -1);
  EXPECT_EQ(end(42), -1);
  EXPECT_EQ(end(9), 0);
  (void)await(core.cmCloseConnection(6));
  (void)await(core.cmCloseConnection(5));
  // Client 9 ended while accepted and stays listed. Client 6 was never accepted and 5 had already
  // ended, so closing them removes their entries, which "close=true" says.
  EXPECT_EQ(cm.names(4), (Names{"on_client_remove 9 close=false", "on_client_remove 6 close=true",
                                "on_client_remove 5 close=true"}));
  state = cm.clients();
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["id"], 9);
  EXPECT_EQ(state[0]["disconnected"], true);
  // An ended connection is accepted no more.
  (void)await(core.cmLoginRes(9, true));
  // Steps enough for a late announcement to show up, after the seven events already seen.
  for (int i = 0; i < 4; ++i) step();
  EXPECT_EQ(cm.names(7), Names{});

  for (const char* bad : {R"(, "leave_after": 0)", R"(, "leave_after": "2")", R"(, "leave_after": 1.5)"}) {
    SCOPED_TRACE(bad);
    // Zero, a text and a fraction are refused: the value has to be a whole number of steps, at
    // least 1.
    EXPECT_EQ(loadCm(cmClientLine(10, false, "444", bad), err), -1);
    EXPECT_NE(std::string(err).find("'leave_after'"), std::string::npos) << err;
  }
}

// Runs one scenario twice, by counted steps and by the clock, and expects the same events both
// times. A change to the scenario file means changing the names, the step numbers and the times
// here together.
TEST_F(PeerSide, TheTwoClientScenarioRunsOnTimeAsItDoesStepByStep) {
  std::ifstream in(CM_TWO_CLIENTS_SCENARIO);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // A file that could not be opened reads as empty, so this stops the test before it compares
  // nothing with nothing.
  ASSERT_FALSE(text.empty());
  const Names expected{"add_connection 7",
                       "add_connection 8 authorized",
                       "chat_server_mode",
                       "cm_file_transfer_log",
                       "cm_file_transfer_log",
                       "cm_file_transfer_log",
                       "on_client_remove 7 close=false"};
  char err[256] = {};
  // Step by step: the steps each event arrives at.
  std::vector<std::size_t> at;
  {
    ASSERT_EQ(loadCm(text, err), 0) << err;
    CmWindow cm;
    // The last event comes at step 13; the steps up to 20 show that nothing follows it.
    for (std::size_t i = 1; i <= 20; ++i) {
      const std::size_t before = cm.seen.size();
      step();
      // Notes the step once for each new event, so two events in one step give the same number
      // twice, as the leading 1, 1 below.
      for (std::size_t n = before; n < cm.names().size(); ++n) at.push_back(i);
    }
    EXPECT_EQ(cm.names(), expected);
    EXPECT_EQ(at, (std::vector<std::size_t>{1, 1, 4, 6, 7, 8, 13}));
    // Every file-log text is the log's own JSON.
    for (const auto& e : cm.seen) {
      for (const char* key : {"transfer", "create_dir", "remove"}) {
        if (e.contains(key)) {
          EXPECT_EQ(json::parse(e[key].get<std::string>())["connId"], 8) << key;
        }
      }
    }
  }
  // Clears the first run's clients and progress, so the second run starts the scenario from its
  // beginning.
  StandIn::get().reset();
  // Timed, on virtual time at 2 steps a second: the same events, a step
  // every 500 ms.
  ASSERT_EQ(loadCm(text, err), 0) << err;
  CmWindow cm;
  ASSERT_EQ(api<int (*)(int, int)>("standin_set_fps")(2, 1), 0);
  std::vector<int64_t> ms;
  // The clock moves in 100 ms ticks, finer than a step, so an event that came too early would be
  // noted at the wrong time. It ends at 10 seconds, which is again 20 steps.
  for (int64_t t = 100; t <= 10'000; t += 100) {
    const std::size_t before = cm.seen.size();
    api<void (*)(int64_t)>("standin_set_clock")(t);
    for (std::size_t n = before; n < cm.names().size(); ++n) ms.push_back(t);
  }
  api<int (*)(int, int)>("standin_set_fps")(0, 0);
  EXPECT_EQ(cm.names(), expected);
  // Each time is the step number from the first run times 500 ms: step 4 is 2000, step 13 is 6500.
  EXPECT_EQ(ms, (std::vector<int64_t>{500, 500, 2000, 3000, 3500, 4000, 6500}));
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

// A main window with no session, for the calls that concern the account and this machine rather
// than a peer.
class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    StandIn::get().reset();
    WindowContext::Options o;
    o.lookup = StandIn::get().lookup();
    window = std::make_unique<WindowContext>(std::move(o));
    // A fatal failure in SetUp skips the test's body, so no test uses the core of a window that
    // did not start.
    ASSERT_TRUE(await(window->platformFFI().init(QStringLiteral("main"))).ok());
  }
  void TearDown() override { StandIn::get().reset(); }
  PallorinImpl& core() { return *window->platformFFI().pallorinImpl(); }

  std::unique_ptr<WindowContext> window;
};

// Nothing here is pushed as an event: each answer is fetched by polling, and each poll moves its
// state on. An added or dropped call would shift every check after it.
TEST_F(Account, HttpAnswersArePolledPerUrlAndSignInGoesStepByStep) {
  char err[256] = {};
  const char* scenario =
      "{\"http\": {\"url\": \"https://api.example/api/login\", \"polls\": 2, \"answer\": {\"status_code\": "
      "200, "
      "\"body\": \"{}\"}}}\n"
      "{\"http\": {\"url\": \"https://api.example/api/down\", \"polls\": 0, \"answer\": null}}";
  ASSERT_EQ(api<int (*)(const char*, char*, size_t)>("standin_load_scenario")(scenario, err, sizeof err), 0)
      << err;
  const QString login = QStringLiteral("https://api.example/api/login");
  ASSERT_TRUE(await(core().mainHttpRequest(login, QStringLiteral("post"), QStringLiteral("{}"),
                                           QStringLiteral(R"({"Content-Type":"application/json"})")))
                  .ok());
  // A single space means "not answered yet". The scenario asks for two such polls, so the third
  // brings the answer.
  EXPECT_EQ(await(core().mainGetHttpStatus(login)).value(), QStringLiteral(" "));
  EXPECT_EQ(await(core().mainGetHttpStatus(login)).value(), QStringLiteral(" "));
  const json answer = json::parse(await(core().mainGetHttpStatus(login)).value()->toStdString());
  EXPECT_EQ(answer["status_code"], 200);
  EXPECT_TRUE(answer["headers"].is_object());
  EXPECT_EQ(answer["body"], "{}");
  const QString down = QStringLiteral("https://api.example/api/down");
  (void)await(core().mainHttpRequest(down, QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
  // A null answer with no waiting polls: the very first poll gives none, which is neither the
  // waiting space nor an empty text.
  EXPECT_EQ(await(core().mainGetHttpStatus(down)).value(), std::nullopt);
  EXPECT_FALSE(await(core().mainHttpRequest(down, QStringLiteral("get"), std::nullopt, QStringLiteral("{x")))
                   .ok());  // a header that is not JSON

  EXPECT_EQ(await(core().mainAccountAuthResult()).value(), QString());
  (void)await(core().mainAccountAuth(QStringLiteral("oidc"), true));
  std::vector<json> states;
  // Each poll moves the sign-in on by one state: the request, then the address to open, then the
  // signed-in body.
  for (int i = 0; i < 3; ++i)
    states.push_back(json::parse(await(core().mainAccountAuthResult()).value().toStdString()));
  EXPECT_EQ(states[0]["state_msg"], "Requesting account auth");
  EXPECT_TRUE(states[0]["url"].is_null());
  EXPECT_TRUE(states[1]["url"].is_string());
  EXPECT_TRUE(states[1]["auth_body"].is_null());
  EXPECT_EQ(states[2]["auth_body"]["access_token"], "standin-token");
  // Signed in as the core is: the token and the user's stored form.
  EXPECT_EQ(core().mainGetLocalOption(QStringLiteral("access_token")).value(),
            QStringLiteral("standin-token"));
  // Compared as parsed JSON, so the order of the members in the stored text does not matter.
  EXPECT_EQ(json::parse(core().mainGetLocalOption(QStringLiteral("user_info")).value().toStdString()),
            json::parse(R"({"name":"standin","display_name":"Stand-in","avatar":"","status":1})"));
}

TEST_F(Account, PasswordsTwoFactorTrustedDevicesAndAnIdChange) {
  EXPECT_TRUE(await(core().mainSetPermanentPasswordWithResult(QStringLiteral("pw"))).value());
  EXPECT_EQ(await(core().mainGetCommon(QStringLiteral("permanent-password-set"))).value(),
            QStringLiteral("true"));
  // An empty text is success here.
  EXPECT_EQ(core().mainSetUnlockPin(QStringLiteral("1234")).value(), QString());
  EXPECT_EQ(core().mainGetUnlockPin().value(), QStringLiteral("1234"));

  const QString setup = await(core().mainGenerate2Fa()).value();
  EXPECT_TRUE(setup.contains(QStringLiteral("secret=JBFHX9CSUMMI2IFV")));
  EXPECT_FALSE(await(core().mainVerify2Fa(QStringLiteral("000000"))).value());
  EXPECT_TRUE(await(core().mainVerify2Fa(QStringLiteral("123456"))).value());
  // Holds only after a code has been accepted; the refused one before it must not be enough.
  EXPECT_TRUE(core().mainHasValid2FaSync().value());

  json devices = json::parse(await(core().mainGetTrustedDevices()).value().toStdString());
  ASSERT_EQ(devices.size(), 1u);
  (void)await(
      core().mainRemoveTrustedDevices(QString::fromStdString(json::array({devices[0]["hwid"]}).dump())));
  EXPECT_EQ(await(core().mainGetTrustedDevices()).value(), QStringLiteral("[]"));

  (void)await(core().mainChangeId(QStringLiteral("newid42")));
  std::vector<QString> polls;
  for (int i = 0; i < 3; ++i) polls.push_back(await(core().mainGetAsyncStatus()).value());
  // Changing the id also runs in the background: two spaces while it is under way, then an empty
  // text for success. The new id is read only after that.
  EXPECT_EQ(polls, (std::vector<QString>{QStringLiteral(" "), QStringLiteral(" "), QString()}));
  EXPECT_EQ(await(core().mainGetMyId()).value(), QStringLiteral("newid42"));
}

}  // namespace
}  // namespace bridge

namespace bridge {
namespace {

// The shell answers in real time: its output is gathered with a bounded poll.
struct ShellOutput {
  Peer& peer;
  // Output is only added, never cleared, so a text split over two events is still found. It also
  // means a search can match older output, so each wait needs a text that has not appeared before.
  std::string text;
  std::vector<json> closed;
  // Every round makes a step through take() and keeps both kinds of event, so a "closed" that
  // arrives during a wait for text is not lost.
  void gather() {
    for (const auto& e : peer.take("terminal_response")) {
      if (e["type"] == "data") {
        text += QByteArray::fromBase64(QByteArray::fromStdString(e["data"].get<std::string>())).toStdString();
      } else if (e["type"] == "closed") {
        closed.push_back(e);
      }
    }
  }
  // Gathers before each test of the condition, and gives up after the limit with false instead of
  // hanging on a shell that never answers.
  bool waitFor(const std::function<bool()>& done) {
    return test::waitUntil(
        [&] {
          gather();
          return done();
        },
        15000);
  }
  bool waitFor(const std::string& want) {
    return waitFor([&] { return text.find(want) != std::string::npos; });
  }
};

TEST_F(PeerSide, APtyPeerRunsARealShellUntilItExits) {
  // Used directly instead of through loadScenario() because the first load has to fail and its
  // message is checked.
  const auto load = api<int (*)(const char*, char*, size_t)>("standin_load_scenario");
  char err[256] = {};
  EXPECT_NE(load(R"({"peer": {"id": "1", "terminal": "bash"}})", err, sizeof err), 0);
  EXPECT_STREQ(err, "line 1: 'terminal' is \"pty\" or \"echo\"");
  ASSERT_EQ(load(R"({"peer": {"id": "123456789", "terminal": "pty"}})", err, sizeof err), 0) << err;

  Peer t(DesktopType::terminal, "terminal", false, false, true);
  (void)await(t.core().sessionOpenTerminal(t.id, 2, 24, 80));
  ShellOutput out{t, {}, {}};
  (void)await(t.core().sessionSendTerminalInput(t.id, 2, QStringLiteral("stty size; echo \"[$HOME]\"\r")));
  // Rows come first, as in the call that opened the terminal. The shell's echo of the typed
  // command does not contain these numbers, so only the command's real output can match.
  EXPECT_TRUE(out.waitFor("24 80")) << out.text;
  EXPECT_TRUE(out.waitFor("[" + home.string() + "/shell-home-")) << out.text;
  (void)await(t.core().sessionResizeTerminal(t.id, 2, 30, 100));
  (void)await(t.core().sessionSendTerminalInput(t.id, 2, QStringLiteral("stty size\r")));
  // A different size from the first, since the earlier "24 80" is still in the gathered text.
  EXPECT_TRUE(out.waitFor("30 100")) << out.text;
  (void)await(t.core().sessionSendTerminalInput(t.id, 2, QStringLiteral("exit 3\r")));
  EXPECT_TRUE(out.waitFor([&] { return !out.closed.empty(); }));
  ASSERT_EQ(out.closed.size(), 1u);
  // The code comes from the shell process itself, not from reading the typed line as the echoing
  // terminal does.
  EXPECT_EQ(out.closed[0]["exit_code"], 3);
  // The terminal is no longer open.
  (void)await(t.core().sessionSendTerminalInput(t.id, 2, QStringLiteral("x")));
  EXPECT_EQ(t.take("terminal_response").at(0)["type"], "error");
}

}  // namespace
}  // namespace bridge
