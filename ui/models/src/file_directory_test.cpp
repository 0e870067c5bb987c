/*
 * Exercises the directory model on its own: listings parsed from JSON or text, entry dates, path
 * building, sorting and the selection. Entries are shared objects, so several tests compare
 * pointers to tell a reordered or replaced entry from an equal one. A parsed listing has entries
 * without paths; format fills those in, drops unfit names and sorts if asked, while
 * changeSortStyle reorders later. The expected lists spell out the order rules, chiefly which
 * entries stay in front and how case is folded.
 */
#include "ui/models/file_directory.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QTimeZone>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "test_support/log_capture.hpp"

namespace ui {
namespace {

// Builds an entry as parsing leaves it, with no path, since format derives that from the folder.
// In these tests type 0 is a folder, 3 a drive and 4 a file; 1 sorts with the folders and 5 with
// the files.
std::shared_ptr<Entry> fdEntry(const char* name, int64_t type, int64_t size = 0, int64_t modified = 0) {
  auto e = std::make_shared<Entry>();
  e->name = QString::fromUtf8(name);
  e->entryType = type;
  e->size = size;
  e->modifiedTime = modified;
  return e;
}

// Keeps the list's order, so one comparison checks both which entries are left and where they
// stand. Names come out as UTF-8, which is why expected names beyond ASCII are written as UTF-8
// bytes.
std::vector<std::string> fdEntryNames(const EntryList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e->name.toStdString());
  return out;
}

Json fdListingJson(Json entries) {
  return Json{{"id", 0}, {"path", "/home/u"}, {"entries", std::move(entries)}};
}

TEST(FileDirectoryTest, ReadsAListingInOrderAndIgnoresOtherKeys) {
  const Json j = fdListingJson(Json::array({
      {{"entry_type", 4}, {"modified_time", 1700000000}, {"name", "b.txt"}, {"size", 12}, {"extra", true}},
      {{"entry_type", 0}, {"modified_time", 0}, {"name", "docs"}, {"size", 0}},
  }));
  auto dir = FileDirectory::fromJson(j);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(dir.value().id, 0);
  EXPECT_EQ(dir.value().path, QStringLiteral("/home/u"));
  ASSERT_EQ(dir.value().entries.size(), 2u);
  const Entry& b = *dir.value().entries[0];
  EXPECT_EQ(b.name, QStringLiteral("b.txt"));
  EXPECT_EQ(b.size, 12);
  EXPECT_EQ(b.modifiedTime, 1700000000);
  EXPECT_TRUE(b.isFile());
  EXPECT_TRUE(dir.value().entries[1]->isDirectory());
  // Parsing leaves the path empty; it is set only once format knows the separator style.
  EXPECT_TRUE(b.path.isEmpty());
}

// Each case spoils one value of an otherwise good listing, so a failure points at the check for
// that value.
TEST(FileDirectoryTest, RejectsTheWholeListingOnAnyMissingOrMistypedValue) {
  const Json good = {{"entry_type", 4}, {"modified_time", 1}, {"name", "a"}, {"size", 1}};
  struct BadListingCase {
    const char* name;
    Json listing;
  };
  // The good entry goes first, so a parser that kept what it had read before the bad one would be
  // caught. A discarded value stands for "erase the key", because null is itself a case to test
  // and can't serve as that mark.
  auto withEntry = [&](const char* key, Json value) {
    Json e = good;
    if (value.is_discarded()) {
      e.erase(key);
    } else {
      e[key] = std::move(value);
    }
    return fdListingJson(Json::array({good, e}));
  };
  // Two cases lie close to valid input. 1.0 is a whole number but JSON holds it as a real, so it
  // is refused as an id or size. The largest uint64_t, 18446744073709551615, is an integer but
  // exceeds the int64_t maximum of 9223372036854775807.
  const BadListingCase cases[] = {
      {"entries missing", Json{{"id", 0}, {"path", "/"}}},
      {"entries not an array", Json{{"id", 0}, {"path", "/"}, {"entries", Json::object()}}},
      {"id a text", Json{{"id", "5"}, {"path", "/"}, {"entries", Json::array()}}},
      {"id a real", Json{{"id", 1.0}, {"path", "/"}, {"entries", Json::array()}}},
      {"path null", Json{{"id", 0}, {"path", nullptr}, {"entries", Json::array()}}},
      {"not an object", Json::array()},
      {"size null", withEntry("size", nullptr)},
      {"size a real", withEntry("size", 1.0)},
      {"size beyond 64 bits", withEntry("size", std::numeric_limits<uint64_t>::max())},
      {"name missing", withEntry("name", Json(Json::value_t::discarded))},
      {"name a number", withEntry("name", 3)},
      {"modified_time a text", withEntry("modified_time", "1")},
      {"entry_type a bool", withEntry("entry_type", true)},
      {"entry not an object", fdListingJson(Json::array({good, 5}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dir = FileDirectory::fromJson(c.listing);
    EXPECT_FALSE(dir);
    // The error may be read only from a failed result, so it is guarded in case the expectation
    // above did not hold.
    if (!dir) {
      EXPECT_FALSE(dir.error().text.empty());
    }
  }
}

// The good text is 32 bytes long: a bound of 1000 lets it through and a bound of 10 refuses it,
// though the text itself is the same. The lone brace is well under its bound and fails as JSON.
TEST(FileDirectoryTest, FromTextRefusesNonJsonAndTextsOverTheBound) {
  EXPECT_FALSE(FileDirectory::fromText("{", 1000));
  const std::string text = R"({"id":0,"path":"/","entries":[]})";
  EXPECT_TRUE(FileDirectory::fromText(text, 1000));
  EXPECT_FALSE(FileDirectory::fromText(text, 10));
}

// modifiedTime counts seconds while QDateTime works from milliseconds. Zero gives the epoch shown
// in local time; at either end of int64_t the product with 1000 does not fit, and the result must
// be an invalid date and not a wrapped one.
TEST(FileDirectoryTest, LastModifiedIsLocalTimeAndNoDateWhenMillisecondsOverflow) {
  auto e = fdEntry("a", 4);
  EXPECT_EQ(e->lastModified(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()).toLocalTime());
  EXPECT_EQ(e->lastModified().timeSpec(), Qt::LocalTime);
  e->modifiedTime = std::numeric_limits<int64_t>::max();
  EXPECT_FALSE(e->lastModified().isValid());
  e->modifiedTime = std::numeric_limits<int64_t>::min();
  EXPECT_FALSE(e->lastModified().isValid());
}

TEST(FileDirectoryTest, FormatSetsPathsInTheSideStyleAndSortsAscending) {
  FileDirectory posix{3, QStringLiteral("/home/u"), {fdEntry("b", 4), fdEntry("A", 0)}};
  // The folder "A" leads here both by type and by name; the path check shows that sorting and path
  // building happen in the same call.
  posix.format(false, SortBy::name);
  EXPECT_EQ(fdEntryNames(posix.entries), (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(posix.entries[0]->path, QStringLiteral("/home/u/A"));

  FileDirectory win{0, QStringLiteral("C:\\Users"), {fdEntry("b", 4), fdEntry("a", 4)}};
  win.format(true);
  EXPECT_EQ(fdEntryNames(win.entries), (std::vector<std::string>{"b", "a"}));  // no sort asked
  EXPECT_EQ(win.entries[0]->path, QStringLiteral("C:\\Users\\b"));

  // A drive list has "/" as its folder even in the Windows style, so the drive's path is "/C:"
  // with no backslash.
  FileDirectory drives{0, QStringLiteral("/"), {fdEntry("C:", 3), fdEntry("D:", 3)}};
  drives.format(true);
  EXPECT_EQ(drives.entries[0]->path, QStringLiteral("/C:"));
}

// A listing of id 0 covers a single folder, so a name must be one component. Of the nine names,
// the POSIX style drops six: the three with a slash, the two dot names and the empty one. The
// Windows style drops "a\b" as well, since a backslash separates there but is an ordinary
// character on POSIX.
TEST(FileDirectoryTest, APlainListingKeepsOnlyOneComponentNames) {
  test_support::LogCapture capture;
  // Builds new entries for each style, because format writes paths into the shared entry objects.
  auto make = [] {
    return FileDirectory{0,
                         QStringLiteral("/srv/dl"),
                         {fdEntry("../../x", 4), fdEntry("/etc/x", 4), fdEntry("a/b", 4), fdEntry(".", 0),
                          fdEntry("..", 0), fdEntry("", 4), fdEntry("a\\b", 4), fdEntry("ok.txt", 4),
                          fdEntry("C:", 3)}};
  };
  FileDirectory posix = make();
  posix.format(false);
  EXPECT_EQ(fdEntryNames(posix.entries), (std::vector<std::string>{"a\\b", "ok.txt", "C:"}));
  FileDirectory win = make();
  win.format(true);
  EXPECT_EQ(fdEntryNames(win.entries), (std::vector<std::string>{"ok.txt", "C:"}));
  // One log line per format call, two in all, although six and seven names were dropped.
  EXPECT_EQ(capture.count_containing("[FileDirectory] dropped"), 2u);
  // Only the joining separator follows the style; the slashes already in the folder's path stay as
  // they are.
  for (const auto& e : win.entries) EXPECT_TRUE(e->path.startsWith(QStringLiteral("/srv/dl\\")));

  // A recursive read (another id) lists names relative to its folder.
  FileDirectory recursive{5, QStringLiteral("/srv/dl"), {fdEntry("a/b", 4)}};
  recursive.format(false);
  EXPECT_EQ(recursive.entries[0]->path, QStringLiteral("/srv/dl/a/b"));
}

struct SortCase {
  const char* name;
  SortBy by;
  bool ascending;
  std::vector<std::string> expected;
};

// Descending reverses the order within the folders and within the files but leaves folders in
// front; only modification time mixes the two. Ascending size means largest first, so a.txt with
// 30 leads and c.md with 5 ends. Ascending time means newest first, from 9 down to 1. The two
// folders share size 0 and fall back to their names.
TEST(FileDirectoryTest, SortKeepsFoldersInFrontExceptByModificationTime) {
  // name, type, size, modified
  const EntryList entries = {
      fdEntry("b.TXT", 4, 10, 5), fdEntry("Zeta", 0, 0, 1),   fdEntry("a.txt", 4, 30, 9),
      fdEntry("README", 5, 20, 3), fdEntry("alpha", 1, 0, 7), fdEntry("c.md", 4, 5, 2),
  };
  const SortCase cases[] = {
      {"name ascending", SortBy::name, true, {"alpha", "Zeta", "a.txt", "b.TXT", "c.md", "README"}},
      {"name descending", SortBy::name, false, {"Zeta", "alpha", "README", "c.md", "b.TXT", "a.txt"}},
      {"size ascending", SortBy::size, true, {"alpha", "Zeta", "a.txt", "README", "b.TXT", "c.md"}},
      {"size descending", SortBy::size, false, {"Zeta", "alpha", "c.md", "b.TXT", "README", "a.txt"}},
      {"modified ascending", SortBy::modified, true, {"a.txt", "alpha", "b.TXT", "README", "c.md", "Zeta"}},
      {"modified descending", SortBy::modified, false, {"Zeta", "c.md", "README", "b.TXT", "alpha", "a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fdEntryNames(sortList(entries, c.by, c.ascending)), c.expected);
  }
  // By type: extensions md < readme < txt; b.TXT and a.txt share txt, so
  // their mutual order is open.
  auto byType = fdEntryNames(sortList(entries, SortBy::type, true));
  // Must stop the test on failure, as the iterator arithmetic below needs six elements.
  ASSERT_EQ(byType.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(byType.begin(), byType.begin() + 4),
            (std::vector<std::string>{"alpha", "Zeta", "c.md", "README"}));
  // Sorting the last two makes the check independent of their order, which the type sort leaves
  // open.
  std::sort(byType.begin() + 4, byType.end());
  EXPECT_EQ(byType[4], "a.txt");
  EXPECT_EQ(byType[5], "b.TXT");
  EXPECT_EQ(entries.size(), 6u);  // the input is left as it was
  EXPECT_EQ(entries[0]->name, QStringLiteral("b.TXT"));
}

// Name order must fold case beyond ASCII too: "éa.txt" comes before "ÉCLAIR.PDF" because a
// precedes c once the accented letters are equal. By raw code point the capital, U+00C9, would
// come before U+00E9. The literals are split after the escapes because a hex escape would swallow
// a following C or a as another digit.
TEST(FileDirectoryTest, NamesBeyondAsciiFoldLikeTheirAsciiNeighbours) {
  FileDirectory dir;
  dir.entries = {fdEntry("\xC3\x89" "CLAIR.PDF", 4), fdEntry("\xC3\xA9" "a.txt", 4), fdEntry("Ab.Doc", 4),
                 fdEntry("aa.TXT", 4), fdEntry("\xCE\xA3\xCE\xB1", 0)};
  // Copies the pointers, not the entries, so the search at the end proves that sorting kept the
  // very same objects.
  const auto objects = dir.entries;
  dir.changeSortStyle(SortBy::name, true);
  EXPECT_EQ(fdEntryNames(dir.entries),
            (std::vector<std::string>{"\xCE\xA3\xCE\xB1", "aa.TXT", "Ab.Doc", "\xC3\xA9" "a.txt", "\xC3\x89" "CLAIR.PDF"}));
  // Descending by extension gives txt, pdf, doc behind the folder. The two txt files at positions
  // 1 and 2 have no fixed order, so only the others are checked.
  dir.changeSortStyle(SortBy::type, false);
  ASSERT_EQ(dir.entries.size(), 5u);
  EXPECT_EQ(dir.entries[0]->name, QString::fromUtf8("\xCE\xA3\xCE\xB1"));
  EXPECT_EQ(dir.entries[3]->name, QStringLiteral("\u00C9CLAIR.PDF"));
  EXPECT_EQ(dir.entries[4]->name, QStringLiteral("Ab.Doc"));
  // The same objects, only reordered.
  for (const auto& e : objects) EXPECT_NE(std::find(dir.entries.begin(), dir.entries.end(), e), dir.entries.end());
}

TEST(FileDirectoryTest, ADriveListSortsByNameForEveryKeyButModified) {
  const EntryList drives = {fdEntry("D:", 3, 0, 1), fdEntry("C:", 3, 0, 3), fdEntry("E:", 3, 0, 2)};
  for (SortBy by : {SortBy::name, SortBy::type, SortBy::size}) {
    EXPECT_EQ(fdEntryNames(sortList(drives, by, true)), (std::vector<std::string>{"C:", "D:", "E:"}));
  }
  // Times 3, 2 and 1 belong to C:, E: and D:, so newest first differs from the name order and
  // shows that the key was used.
  EXPECT_EQ(fdEntryNames(sortList(drives, SortBy::modified, true)), (std::vector<std::string>{"C:", "E:", "D:"}));
  FileDirectory dir{0, QStringLiteral("/"), drives};
  dir.changeSortStyle(SortBy::name, false);
  EXPECT_EQ(fdEntryNames(dir.entries), (std::vector<std::string>{"E:", "D:", "C:"}));
  EXPECT_EQ(sortByText(SortBy::modified), QStringLiteral("Modified"));
}

// The listener count tracks real changes: the first add makes 1, while the repeated add and the
// drive add nothing; remove, two selectAll calls and clear bring it to 5.
TEST(FileDirectoryTest, SelectionAddsOnceSkipsDrivesAndTellsItsListeners) {
  SelectedItems sel(true);
  int told = 0;
  auto sub = sel.listen([&] { ++told; });
  auto file = fdEntry("f", 4);
  auto drive = fdEntry("C:", 3);
  sel.add(file);
  sel.add(file);
  sel.add(drive);
  EXPECT_EQ(sel.items(), (EntryList{file}));
  EXPECT_EQ(told, 1);
  sel.remove(file);
  EXPECT_TRUE(sel.items().empty());
  EXPECT_FALSE(sel.valid());
  // Unlike add, selectAll takes drives and duplicates as given. Such a selection has items yet is
  // not valid; one file among them makes it valid.
  sel.selectAll({drive, drive});
  EXPECT_EQ(sel.items().size(), 2u);
  EXPECT_FALSE(sel.valid());
  sel.selectAll({drive, file});
  EXPECT_TRUE(sel.valid());
  sel.clear();
  EXPECT_TRUE(sel.items().empty());
  EXPECT_EQ(told, 5);
}

// After a reload the selection must point at the new entry objects. "became-file" is dropped
// because its type went from 0 to 4, "deleted" because its path is gone, and "other" stays out
// because it was not selected before. When two new entries share path and type, the later one
// wins.
TEST(FileDirectoryTest, ReconcileKeepsTheNewObjectsOfSamePathAndType) {
  auto withPath = [](const char* name, int64_t type) {
    auto e = fdEntry(name, type);
    e->path = QStringLiteral("/d/") + e->name;
    return e;
  };
  auto kept = withPath("kept", 4);
  auto deleted = withPath("deleted", 4);
  auto replaced = withPath("became-file", 0);
  SelectedItems sel(false);
  sel.selectAll({replaced, kept, deleted});
  auto newKeptEarly = withPath("kept", 4);
  auto newKeptLate = withPath("kept", 4);
  const EntryList fresh = {withPath("became-file", 4), newKeptEarly, newKeptLate, withPath("other", 4)};
  sel.reconcile(fresh);
  EXPECT_EQ(sel.items(), (EntryList{newKeptLate}));

  SelectedItems none(false);
  int told = 0;
  auto sub = none.listen([&] { ++told; });
  // Reconciling an empty selection changes nothing, so its listeners hear nothing.
  none.reconcile(fresh);
  EXPECT_EQ(told, 0);
}

TEST(FileDirectoryTest, OptionsClearBackToTheirDefaults) {
  DirectoryOptions o{QStringLiteral("/home/u"), true, true};
  o.clear();
  // Compared with a freshly made object, so the test follows the defaults wherever they are
  // declared.
  EXPECT_EQ(o, DirectoryOptions{});
}

}  // namespace
}  // namespace ui
