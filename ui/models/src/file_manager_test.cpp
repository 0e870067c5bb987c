// The file-transfer window's rules without widgets: column widths, sort
// marks, clicks and selection, type-to-find, the location bar, breadcrumbs,
// the folder name, job cards, drops and the window's arguments.
#include "ui/models/file_manager.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/file_model.hpp"
#include "ui/models/formatting.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// ---- columns ----

TEST(FileColumnWidthsTest, StartAtAShareOfTheWindowAndFollowItsWidth) {
  FileColumnWidths c;
  c.handleColumnPorportions(1300);
  // The share is 0.115: 1300 × 0.115 = 149.5 for each of the three columns. The minimum below is a
  // third of that, 149.5 / 3 = 49.833.
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 149.5);
  EXPECT_DOUBLE_EQ(c.modifiedColWidth.get(), 149.5);
  EXPECT_DOUBLE_EQ(c.sizeColWidth.get(), 149.5);
  EXPECT_NEAR(c.fileColMinWidth, 49.833, 0.001);
  c.handleColumnPorportions(650);
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 74.75);
  EXPECT_DOUBLE_EQ(c.modifiedColWidth.get(), 74.75);
  EXPECT_DOUBLE_EQ(c.sizeColWidth.get(), 74.75);
  EXPECT_NEAR(c.fileColMinWidth, 24.917, 0.001);
}

TEST(FileColumnWidthsTest, AFirstBuildAtWidthZeroComputesNothingAndTheNextOneStartsAfresh) {
  FileColumnWidths c;
  // A width of zero or less must not be kept as the previous one: the next call would then count
  // as a resize instead of starting from the shares, and a ratio to zero is not finite.
  c.handleColumnPorportions(0);
  c.handleColumnPorportions(-5);
  EXPECT_FALSE(c.windowWidthPrev.has_value());
  c.handleColumnPorportions(1300);
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 149.5);
  EXPECT_TRUE(std::isfinite(c.sizeColWidth.get()));
  EXPECT_NEAR(c.fileColMinWidth, 49.833, 0.001);
}

TEST(FileColumnWidthsTest, ADividerDragStopsBeforeEitherNeighbourFallsToTheMinimum) {
  FileColumnWidths c;
  c.handleColumnPorportions(1300);
  c.onDrag(c.nameColWidth, c.modifiedColWidth, 30);
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 179.5);
  EXPECT_DOUBLE_EQ(c.modifiedColWidth.get(), 119.5);
  // 119.5 − 70 = 49.5 is not above the minimum: nothing moves.
  c.onDrag(c.nameColWidth, c.modifiedColWidth, 70);
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 179.5);
  EXPECT_DOUBLE_EQ(c.modifiedColWidth.get(), 119.5);
  // Nor the other way.
  c.onDrag(c.nameColWidth, c.modifiedColWidth, -130);
  EXPECT_DOUBLE_EQ(c.nameColWidth.get(), 179.5);
  // 149.5 − 99 = 50.5 is just above the minimum of 49.833, so this drag is allowed; the middle
  // column grows from the 119.5 that the first drag left.
  c.onDrag(c.modifiedColWidth, c.sizeColWidth, 99);
  EXPECT_DOUBLE_EQ(c.modifiedColWidth.get(), 218.5);
  EXPECT_DOUBLE_EQ(c.sizeColWidth.get(), 50.5);
}

TEST(FileHeaderTest, ATapSortsAnotherColumnAscendingAndReversesTheCurrentOne) {
  struct Case {
    SortBy column;
    SortBy current;
    bool ascending;
    std::optional<bool> mark;
    bool afterTap;
  };
  const Case cases[] = {
      {SortBy::name, SortBy::name, true, true, false},
      {SortBy::name, SortBy::name, false, false, true},
      {SortBy::size, SortBy::name, true, std::nullopt, true},
      {SortBy::modified, SortBy::name, false, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const auto mark = headerSortMark(c.column, c.current, c.ascending);
    EXPECT_EQ(mark, c.mark);
    // The tap sees only the mark: true turns to false, while false and empty both give true. So
    // another column starts ascending even when the current one is descending.
    EXPECT_EQ(headerTapMark(mark), c.afterTap);
  }
}

// ---- row texts ----

TEST(FileRowTextTest, ModifiedAndSizeTextsByKind) {
  // The expected text is in UTC, so the zone is fixed first; tzset makes the C library read TZ
  // again. The setting stays for the rest of the process.
  qputenv("TZ", "UTC");
  tzset();
  // In these rows type 4 is a file, 3 a drive and 0 a folder; the last number is the size in
  // bytes.
  Entry file{4, 1700000000, QStringLiteral("a"), QStringLiteral("/a"), 1536};
  EXPECT_EQ(fileModifiedText(file), QStringLiteral("2023-11-14 22:13:20   "));
  EXPECT_EQ(fileSizeText(file), readableFileSize(1536));
  // The time and size are set here, so the blank texts come from the kind and not from missing
  // values.
  Entry drive{3, 1700000000, QStringLiteral("C:"), QStringLiteral("C:"), 10};
  EXPECT_EQ(fileModifiedText(drive), QStringLiteral(" "));
  EXPECT_EQ(fileSizeText(drive), QString());
  Entry folder{0, 0, QStringLiteral("d"), QStringLiteral("/d"), 4096};
  EXPECT_EQ(fileSizeText(folder), QString());
}

// ---- breadcrumbs and folder names ----

TEST(FileBreadCrumbTest, ItemsAndThePathsTheyOpen) {
  struct Case {
    const char* path;
    bool windows;
    std::vector<const char*> labels;
    std::vector<const char*> opens;
  };
  const Case cases[] = {
      {"/", false, {"/"}, {"/"}},
      {"/home/u", false, {"/", "home", "u"}, {"/", "/home", "/home/u"}},
      {"/", true, {"This PC"}, {"/"}},
      {"C:\\Users", true, {"C:\\", "Users"}, {"C:\\", "C:\\Users"}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto items = getPathBreadCrumbItems(QString::fromUtf8(c.path), c.windows);
    // A wrong count has to end the test here, since the loop uses one index for items, labels and
    // opens and could read past their end.
    ASSERT_EQ(items.size(), c.labels.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].label, QString::fromUtf8(c.labels[i]));
      EXPECT_EQ(breadCrumbPath(items[i].parts, c.windows), QString::fromUtf8(c.opens[i]));
    }
  }
}

TEST(FileFolderNameTest, EmptyDoesNothingInvalidSaysSoValidJoins) {
  using K = FolderNameAnswer::Kind;
  struct Case {
    const char* name;
    bool windows;
    K kind;
    const char* path;
  };
  const Case cases[] = {
      {"", false, K::nothing, ""},
      {"a/b", false, K::invalid, ""},
      {"a:b", true, K::invalid, ""},
      {"a:b", false, K::create, "/home/u/a:b"},
      {"new", false, K::create, "/home/u/new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A colon is refused on Windows only. The one Windows row is refused before a join would
    // matter, so a Unix folder serves the whole table; the Windows join is checked after it.
    const auto a = folderNameAnswer(QString::fromUtf8(c.name), QStringLiteral("/home/u"), c.windows);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.path, QString::fromUtf8(c.path));
  }
  EXPECT_EQ(folderNameAnswer(QStringLiteral("New"), QStringLiteral("C:\\Users"), true).path,
            QStringLiteral("C:\\Users\\New"));
}

// ---- job cards ----

TEST(JobCardTest, WhatEachKindAndStateShows) {
  using I = JobCardView::Icon;
  // A transfer's arrow follows its side: right when isRemote is false, left when true. Deletes
  // show their own icon either way. Progress needs a transfer that is in progress, while resume
  // follows the paused state, for deletes too.
  struct Case {
    const char* name;
    JobType type;
    JobState state;
    bool isRemote;
    I icon;
    bool progress;
    bool resume;
  };
  const Case cases[] = {
      {"upload running", JobType::transfer, JobState::inProgress, false, I::chevronRight, true, false},
      {"download running", JobType::transfer, JobState::inProgress, true, I::chevronLeft, true, false},
      {"paused", JobType::transfer, JobState::paused, false, I::chevronRight, false, true},
      {"done", JobType::transfer, JobState::done, true, I::chevronLeft, false, false},
      {"error", JobType::transfer, JobState::error, false, I::chevronRight, false, false},
      {"none", JobType::transfer, JobState::none, false, I::chevronRight, false, false},
      {"delete paused", JobType::deleteFile, JobState::paused, false, I::deleteIcon, false, true},
      {"delete dir running", JobType::deleteDir, JobState::inProgress, true, I::deleteIcon, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobProgress job;
    job.type = c.type;
    job.state = c.state;
    job.isRemote = c.isRemote;
    const JobCardView v = jobCardView(job);
    EXPECT_EQ(v.icon, c.icon);
    EXPECT_EQ(v.showProgress, c.progress);
    EXPECT_EQ(v.showResume, c.resume);
  }
}

TEST(JobCardTest, FractionPercentAndSpeed) {
  JobProgress job;
  job.state = JobState::inProgress;
  // The total is still zero here: the fraction must be 0, not the result of dividing by it.
  EXPECT_EQ(jobCardView(job).fraction, 0.0);
  EXPECT_EQ(jobCardView(job).progressText, QStringLiteral("0%"));
  job.totalSize = 100;
  job.finishedSize = 42;
  job.speed = 1.5 * 1024 * 1024;
  // The speed is already set but stays out of the text until updated is true.
  EXPECT_EQ(jobCardView(job).progressText, QStringLiteral("42%"));
  job.updated = true;
  EXPECT_DOUBLE_EQ(jobCardView(job).fraction, 0.42);
  EXPECT_EQ(jobCardView(job).progressText, QStringLiteral("42% 1.50 MB/s"));
  // More done than the total: the text says so, the bar stops full.
  job.finishedSize = 150;
  EXPECT_DOUBLE_EQ(jobCardView(job).fraction, 1.0);
  EXPECT_TRUE(jobCardView(job).progressText.startsWith(QStringLiteral("150%")));
}

// ---- drops ----

TEST(FileDropTest, LocalFilesInOrderFolderAsEmptyFileUnreadableRefused) {
  test_support::LogCapture capture;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("a b.txt"));
  {
    // The inner scope closes the file and so flushes the five bytes; until then they may sit in
    // the buffer and the size on disk would be short.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
  // The web address stands between the two local ones, so skipping it must keep the others in
  // order. The password in its query must not reach the log.
  const QStringList paths =
      droppedLocalPaths({QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://x.test/f?password=s3")),
                         QUrl::fromLocalFile(dir.filePath(QStringLiteral("sub")))});
  ASSERT_EQ(paths.size(), 2);
  EXPECT_EQ(capture.count_containing("s3"), 0u);
  EXPECT_EQ(capture.count_containing("not a local file"), 1u);

  auto a = droppedEntry(paths[0]);
  ASSERT_TRUE(a);
  EXPECT_EQ(a.value()->name, QStringLiteral("a b.txt"));
  EXPECT_EQ(a.value()->size, 5);
  EXPECT_EQ(a.value()->entryType, 4);
  auto folder = droppedEntry(paths[1]);
  ASSERT_TRUE(folder);
  // A dropped folder comes out as type 4, the type of a file, with size 0 whatever the disk
  // reports for the directory.
  EXPECT_EQ(folder.value()->entryType, 4);
  EXPECT_EQ(folder.value()->size, 0);
  EXPECT_EQ(folder.value()->name, QStringLiteral("sub"));

  auto missing = droppedEntry(dir.filePath(QStringLiteral("gone")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "Cannot retrieve length of file");
}

// ---- the window's arguments ----

TEST(FileTransferArgsTest, DecodingAndItsErrors) {
  // Json built from a raw literal is a JSON string holding that text, not a parsed object, so the
  // decoder has to parse it itself. A null forceRelay counts as absent.
  auto ok =
      decodeNewFileTransfer(Json(R"({"id":"123","password":"p","isSharedPassword":true,"forceRelay":null})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value().id, QStringLiteral("123"));
  EXPECT_EQ(ok.value().password, QStringLiteral("p"));
  EXPECT_EQ(ok.value().isSharedPassword, true);
  EXPECT_FALSE(ok.value().forceRelay.has_value());
  // Refused are an argument that is not text, text that is not JSON, JSON that is not an object, a
  // missing or non-string id, and optional members of the wrong type. A wrong type fails the whole
  // decoding; it does not count as absent.
  for (const Json& bad : {Json(1), Json("not json"), Json("[1]"), Json(R"({"password":"p"})"),
                          Json(R"({"id":5})"), Json(R"({"id":"1","forceRelay":"yes"})"),
                          Json(R"({"id":"1","connToken":3})"), Json(R"({"id":"1","password":false})")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(decodeNewFileTransfer(bad));
  }
}

TEST(FileTransferArgsTest, TheCallLineLeavesOutSecrets) {
  const std::string line = fileTransferCallLine(
      "new_file_transfer", Json(R"({"id":"123","password":"hunter2","connToken":"tok-9"})"), 0, 3);
  EXPECT_EQ(line.rfind("[FileTransfer] call new_file_transfer with args ", 0), 0u);
  EXPECT_NE(line.find("from window 0 to 3"), std::string::npos);
  EXPECT_NE(line.find("123"), std::string::npos);
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  EXPECT_EQ(line.find("tok-9"), std::string::npos);
  // A text that does not read as JSON is not shown at all.
  const std::string broken =
      fileTransferCallLine("new_file_transfer", Json(R"({"password":"hunter2")"), 0, 3);
  // The closing brace is missing here. Secrets can be picked out by name only after a parse, so
  // such text is left out whole.
  EXPECT_EQ(broken.find("hunter2"), std::string::npos);
}

// ---- one pane over a session's controller ----

std::shared_ptr<Entry> fmEntry(const char* name, int64_t type = 4) {
  auto e = std::make_shared<Entry>();
  e->entryType = type;
  e->name = QString::fromUtf8(name);
  e->path = QStringLiteral("/d/") + e->name;
  return e;
}

// One pane's state over a session's local controller, with the bridge faked. Nine entries stand in
// /d before the state is built, and the tests count on their positions: rows 1, 2 and 8 begin with
// b, rows 3 to 7 with c. Folder reads are recorded and then fail, so the rows stay while a test
// checks opened and scrolled.
class FileManagerViewStateTest : public ::testing::Test {
 protected:
  FileManagerViewStateTest() {
    // The limit for a double click is 500 on the test clock; the tests use gaps of 100 and 200
    // inside it, 600 and 1000 outside.
    w.fake->setHandler("get_double_click_time",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(500); });
    // Joins the digits into one number: 1.3.0 gives 130 and 1.2.9 gives 129, which is enough to
    // order one-digit parts.
    w.fake->setHandler("version_to_number", [](const FakeJson& a) -> bridge::FakeAnswer {
      const std::string v = a["v"].get<std::string>();
      int64_t n = 0;
      for (char ch : v) {
        if (ch >= '0' && ch <= '9') n = n * 10 + (ch - '0');
      }
      return FakeJson(n);
    });
    w.fake->setHandler("session_read_local_dir_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Recorded only: the shown folder stays.
      opened.push_back(a["path"].get<std::string>());
      return bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("No such folder"));
    });
    auto dir = std::make_shared<FileDirectory>();
    dir->path = QStringLiteral("/d");
    for (const char* n : {"alpha", "beta", "bravo", "c0", "c1", "c2", "c3", "c4", "box"})
      dir->entries.push_back(fmEntry(n));
    local().directory.set(dir);
    state = std::make_unique<FileManagerViewState>(*w.ctx, ffi->weak(), local());
    state->scrollTo = [this](double y) { scrolled.push_back(y); };
    state->keepEntries();
  }
  FileController& local() { return ffi->fileModel.localController; }
  // Refers into the directory the controller holds now, so fetch the rows again after a
  // directory.set.
  const EntryList& rows() { return local().directory.get()->entries; }
  std::vector<QString> selectedNames() {
    std::vector<QString> out;
    for (const auto& e : state->selectedItems().items()) out.push_back(e->name);
    return out;
  }

  test_support::LogCapture capture;
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  // Declared after w, whose context it uses, and before state, which is built on a controller
  // inside it. Members are destroyed in reverse order, so state goes before ffi.
  std::shared_ptr<FFI> ffi = std::make_shared<FFI>(*w.ctx);
  std::unique_ptr<FileManagerViewState> state;
  std::vector<double> scrolled;
  std::vector<std::string> opened;
};

TEST_F(FileManagerViewStateTest, ClicksAndModifiers) {
  using V = std::vector<QString>;
  const ClickModifiers none, ctrl{true, false}, shift{false, true}, both{true, true};
  // Shift with nothing selected selects the row.
  state->onSelectedChanged(rows(), rows()[4], shift);
  EXPECT_EQ(selectedNames(), V{QStringLiteral("c1")});
  // Rows 2 and 7 selected, Shift on 4: 2 to 7.
  state->onSelectedChanged(rows(), rows()[2], none);
  state->onSelectedChanged(rows(), rows()[7], ctrl);
  state->onSelectedChanged(rows(), rows()[4], shift);
  // Rows 2 to 7 make six. The clicked row 4 lies between the two selected ones, so it does not
  // shorten the range.
  EXPECT_EQ(selectedNames().size(), 6u);
  EXPECT_EQ(selectedNames().front(), QStringLiteral("bravo"));
  EXPECT_EQ(selectedNames().back(), QStringLiteral("c4"));
  // Control wins over Shift: it toggles.
  state->onSelectedChanged(rows(), rows()[3], both);
  // Row 3 lay inside the range, so the toggle takes it out, 6 to 5; the next click puts it back.
  EXPECT_EQ(selectedNames().size(), 5u);
  state->onSelectedChanged(rows(), rows()[3], ctrl);
  EXPECT_EQ(selectedNames().size(), 6u);
  // Control never takes a drive.
  auto drive = fmEntry("C:", 3);
  state->onSelectedChanged(rows(), rows()[0], none);
  state->onSelectedChanged(rows(), drive, ctrl);
  EXPECT_EQ(selectedNames(), V{QStringLiteral("alpha")});
}

TEST_F(FileManagerViewStateTest, DoubleClicksWithinTheCoresTime) {
  // Two clicks on one row within the time open it and clear the selection.
  state->onTap(rows()[0], {});
  w.clock->advance(200);
  state->onTap(rows()[0], {});
  test::drain();
  EXPECT_EQ(opened, std::vector<std::string>{"/d/alpha"});
  EXPECT_TRUE(state->selectedItems().items().empty());
  // At least two reads for two clicks: the time is asked for again, not kept from the first click.
  EXPECT_GE(w.fake->callsOf("get_double_click_time").size(), 2u);
  // On two rows: the second is selected, nothing opens; a third click on
  // the second opens it.
  w.clock->advance(1000);
  state->onTap(rows()[1], {});
  w.clock->advance(100);
  state->onTap(rows()[2], {});
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("bravo")});
  // A gap of 100 is short enough, but the pair must also be on one row.
  EXPECT_EQ(opened.size(), 1u);
  w.clock->advance(100);
  // The click on bravo that ended the failed pair now serves as the first click of this one.
  state->onTap(rows()[2], {});
  test::drain();
  EXPECT_EQ(opened.back(), "/d/bravo");
  // Too slow: no double click.
  w.clock->advance(1000);
  state->onTap(rows()[3], {});
  w.clock->advance(600);
  state->onTap(rows()[3], {});
  test::drain();
  EXPECT_EQ(opened.size(), 2u);
}

TEST_F(FileManagerViewStateTest, AfterAReloadTheFirstClickNeverCompletesADoubleClick) {
  state->onTap(rows()[0], {});
  // The same names read again: new entry objects.
  auto dir = std::make_shared<FileDirectory>(*local().directory.get());
  // Copying the directory copies only shared pointers, so each entry is cloned as well; otherwise
  // both clicks would land on the same object.
  for (auto& e : dir->entries) e = std::make_shared<Entry>(*e);
  local().directory.set(dir);
  w.clock->advance(100);
  // The name is the same and the gap is only 100: the new object alone stops the double click.
  state->onTap(rows()[0], {});
  test::drain();
  EXPECT_TRUE(opened.empty());
}

TEST_F(FileManagerViewStateTest, TypeToFindSearchesNextAndRestarts) {
  state->onSearch(QStringLiteral("b"));
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("beta")});
  // Next goes on after the selected row: beta at 1, bravo at 2, box at 8. Past the end it wraps to
  // beta, which logs the one restart.
  state->onNext(QStringLiteral("b"));
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("bravo")});
  state->onNext(QStringLiteral("b"));
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("box")});
  state->onNext(QStringLiteral("b"));
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("beta")});
  EXPECT_EQ(capture.count_containing("searching for b"), 1u);
  EXPECT_EQ(capture.count_containing("searching next for b"), 3u);
  EXPECT_EQ(capture.count_containing("restart search from head"), 1u);
  EXPECT_EQ(capture.count_containing("focused on beta"), 2u);
  // Each offset is the row times 30, for rows 1, 2, 8 and 1.
  EXPECT_EQ(scrolled, (std::vector<double>{30, 60, 240, 30}));
  // No match leaves the selection empty.
  state->onSearch(QStringLiteral("z"));
  EXPECT_TRUE(selectedNames().empty());
}

TEST_F(FileManagerViewStateTest, AFilterHidesRowsButTypeToFindStillSelectsAHiddenEntry) {
  state->onSearchText(QStringLiteral("c"));
  EXPECT_EQ(state->shownEntries().size(), 5u);
  state->onSearchText(QStringLiteral("C"));  // case-sensitive
  EXPECT_TRUE(state->shownEntries().empty());
  state->onSearchText(QStringLiteral("c"));
  state->onSearch(QStringLiteral("b"));
  EXPECT_EQ(selectedNames(), std::vector<QString>{QStringLiteral("beta")});
  // Not shown: the whole folder's place.
  EXPECT_EQ(scrolled.back(), 30);
  // Shown: its row among the shown ones.
  state->onSearch(QStringLiteral("c2"));
  // c2 is at index 2 of the five shown rows, so 2 × 30 = 60; its index in the whole folder, 5,
  // would give 150.
  EXPECT_EQ(scrolled.back(), 60);
}

TEST_F(FileManagerViewStateTest, LocationStates) {
  using L = LocationStatus;
  int focusAsked = 0;
  state->focusLocation = [&] { ++focusAsked; };
  state->tapLocationBar();
  EXPECT_EQ(state->locationStatus.get(), L::pathLocation);
  EXPECT_EQ(focusAsked, 1);
  state->onLocationFocusChanged(false);
  EXPECT_EQ(state->locationStatus.get(), L::bread);
  state->tapLocationBar();
  state->tapLocationBar();
  // The second of these taps closes the field without asking for focus, so the count goes 1, 2,
  // stays at 2, and reaches 3 with the search.
  EXPECT_EQ(state->locationStatus.get(), L::bread);
  state->search();
  EXPECT_EQ(state->locationStatus.get(), L::fileSearchBar);
  EXPECT_EQ(focusAsked, 3);
  state->onSearchText(QStringLiteral("x"));
  // With text in the search bar a lost focus leaves it open, unlike the path field above.
  state->onLocationFocusChanged(false);
  EXPECT_EQ(state->locationStatus.get(), L::fileSearchBar);
  // A tap keeps the search text.
  state->tapLocationBar();
  EXPECT_EQ(state->locationStatus.get(), L::bread);
  EXPECT_EQ(state->searchText.get(), QStringLiteral("x"));
  state->search();
  state->clearSearch();
  EXPECT_EQ(state->locationStatus.get(), L::bread);
  EXPECT_EQ(state->searchText.get(), QString());
  EXPECT_EQ(capture.count_containing("focus changed on local"), 2u);
  // Enter opens the text, a failure says so.
  state->submitLocation(QStringLiteral("/elsewhere"));
  test::drain();
  // The fixture's read fails for this path as for the others, but the attempt is still recorded.
  EXPECT_EQ(opened.back(), "/elsewhere");
}

TEST_F(FileManagerViewStateTest, RenameNeedsAPeerOfAtLeast130AndANonDrive) {
  // The faked conversion makes this 130, the lowest version that passes; 1.2.9 below becomes 129
  // and is refused for the same row.
  ffi->ffiModel->pi.version = QStringLiteral("1.3.0");
  EXPECT_TRUE(state->renameAllowed(*rows()[0]));
  EXPECT_FALSE(state->renameAllowed(*fmEntry("C:", 3)));
  ffi->ffiModel->pi.version = QStringLiteral("1.2.9");
  EXPECT_FALSE(state->renameAllowed(*rows()[0]));
}

}  // namespace
}  // namespace ui
