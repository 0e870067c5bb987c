/*
 * Checks the text functions of PathUtil with tables of cases, each row holding the input, the
 * style flag and the expected result. Because the style is an argument, both styles are tested on
 * whichever platform runs the tests, and no file is touched. A trace with the inputs is set before
 * each table row's checks, so a failure names its row.
 */
#include "ui/models/file_path_util.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ui {
namespace {

QString pathText(const char* text) { return QString::fromUtf8(text); }

// One join call and its result. Backslashes are doubled for C++, so "C:\\Users" is the path
// C:\Users.
struct PathJoinCase {
  const char* a;
  const char* b;
  bool windows;
  const char* expected;
};

TEST(PathUtilTest, JoinPutsOneSeparatorAndAnAbsoluteSecondPartWins) {
  // The last rows cover a Windows `b` that starts with one separator: it keeps the drive or the
  // share of `a`, but "rel" has neither to give, so "\x" comes back alone.
  const PathJoinCase cases[] = {
      {"/home/u", "a", false, "/home/u/a"},
      {"/home/u/", "a", false, "/home/u/a"},
      {"/", "a", false, "/a"},
      {"/home/u", "/etc", false, "/etc"},
      {"", "a", false, "a"},
      {"a", "", false, "a"},
      {"/home/u", "a\\b", false, "/home/u/a\\b"},
      {"C:\\Users", "a", true, "C:\\Users\\a"},
      {"C:\\", "a", true, "C:\\a"},
      {"C:/Users/", "a", true, "C:/Users/a"},
      {"/", "C:", true, "/C:"},
      {"", "C:\\", true, "C:\\"},
      {"C:\\Users", "D:\\x", true, "D:\\x"},
      {"C:\\Users", "\\x", true, "C:\\x"},
      {"\\\\srv\\share\\a", "\\x", true, "\\\\srv\\share\\x"},
      {"rel", "\\x", true, "\\x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " + " + c.b + (c.windows ? " (windows)" : " (posix)"));
    EXPECT_EQ(PathUtil::join(pathText(c.a), pathText(c.b), c.windows), pathText(c.expected));
  }
}

// One path with its parts in order, the root first if there is one, and the folder that dirname
// must give for it.
struct PathSplitCase {
  const char* path;
  bool windows;
  std::vector<const char*> parts;
  const char* dirname;
};

TEST(PathUtilTest, SplitGivesTheRootThenTheNamesAndDirnameStopsAtTheRoot) {
  // "/a/../b" has the dirname "/a/..", since ".." is not resolved. "C:" without a separator is a
  // relative name, so its dirname is "." while that of "C:\" is the root itself.
  const PathSplitCase cases[] = {
      {"/", false, {"/"}, "/"},
      {"", false, {}, "."},
      {"/a", false, {"/", "a"}, "/"},
      {"/a//b/", false, {"/", "a", "b"}, "/a"},
      {"a/b", false, {"a", "b"}, "a"},
      {"a", false, {"a"}, "."},
      {"/a\\b", false, {"/", "a\\b"}, "/"},
      {"/a/../b", false, {"/", "a", "..", "b"}, "/a/.."},
      {"C:\\Users\\a", true, {"C:\\", "Users", "a"}, "C:\\Users"},
      {"C:\\", true, {"C:\\"}, "C:\\"},
      {"C:\\Users", true, {"C:\\", "Users"}, "C:\\"},
      {"c:/Users/a/", true, {"c:\\", "Users", "a"}, "c:\\Users"},
      {"\\\\server\\share\\", true, {"\\\\server\\share\\"}, "\\\\server\\share\\"},
      {"\\\\server\\share\\x\\y", true, {"\\\\server\\share\\", "x", "y"}, "\\\\server\\share\\x"},
      {"//server/share", true, {"\\\\server\\share\\"}, "\\\\server\\share\\"},
      {"/", true, {"\\"}, "\\"},
      {"/C:", true, {"\\", "C:"}, "\\"},
      {"C:", true, {"C:"}, "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.windows ? " (windows)" : " (posix)"));
    // A row without parts leaves this list empty, which is what split must give for an empty path.
    QStringList expected;
    for (const char* p : c.parts) expected << pathText(p);
    EXPECT_EQ(PathUtil::split(pathText(c.path), c.windows), expected);
    EXPECT_EQ(PathUtil::dirname(pathText(c.path), c.windows), pathText(c.dirname));
  }
}

TEST(PathUtilTest, NormalizeIsSplitJoinedBack) {
  EXPECT_EQ(PathUtil::normalize(pathText("/a//b/"), false), pathText("/a/b"));
  // Each separator becomes a backslash and the doubled and trailing ones vanish, while the case of
  // the letters stays.
  EXPECT_EQ(PathUtil::normalize(pathText("C:/Users//a/"), true), pathText("C:\\Users\\a"));
  EXPECT_EQ(PathUtil::normalize(pathText("//srv/sh/x"), true), pathText("\\\\srv\\sh\\x"));
  // An empty path stays empty here, although dirname answers "." for it.
  EXPECT_EQ(PathUtil::normalize(pathText(""), false), pathText(""));
}

TEST(PathUtilTest, ValidNameFollowsTheSideStyle) {
  struct NameCase {
    const char* name;
    bool posix;
    bool windows;
  };
  // Each name is judged once per style. Characters such as ":" and "*" are refused for Windows
  // only, and ".." and a single space pass in both because only the characters count.
  const NameCase cases[] = {
      {"report.txt", true, true}, {"", false, false},     {"a:b", true, false},   {"a/b", false, false},
      {"a\\b", true, false},      {"a*", true, false},    {"a?", true, false},    {"<a>", true, false},
      {"a|b", true, false},       {"\"a\"", true, false}, {"..", true, true},     {" ", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PathUtil::validName(pathText(c.name), false), c.posix);
    EXPECT_EQ(PathUtil::validName(pathText(c.name), true), c.windows);
  }
  // A null character can't come from the table, where it would end the C string, so this name is
  // put together from a QChar.
  EXPECT_FALSE(PathUtil::validName(QString(QChar(0)) + pathText("a"), false));
}

TEST(PathUtilTest, OtherSidePathRewritesTheRelativePartInTheOtherStyle) {
  struct OtherSideCase {
    const char* folder;
    const char* path;
    bool windows;
    const char* otherFolder;
    bool otherWindows;
    const char* expected;
  };
  // In the third row "c:\T" and "C:\t" match because Windows names ignore case. The fifth maps the
  // folder itself, which gives the other folder unchanged, and the last leaves the folder, which
  // shows as a "..".
  const OtherSideCase cases[] = {
      {"/h/u", "/h/u/b/c", false, "C:\\t", true, "C:\\t\\b\\c"},
      {"C:\\t", "C:\\t\\b\\c", true, "/h/u", false, "/h/u/b/c"},
      {"c:\\T", "C:\\t\\x", true, "/h", false, "/h/x"},
      {"/h/u/", "/h/u/x", false, "/r", false, "/r/x"},
      {"/h/u", "/h/u", false, "/r", false, "/r"},
      {"/h/u", "/h/v/x", false, "/r", false, "/r/../v/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
    EXPECT_EQ(PathUtil::getOtherSidePath(pathText(c.folder), pathText(c.path), c.windows, pathText(c.otherFolder), c.otherWindows),
              pathText(c.expected));
  }
}

TEST(PathUtilTest, StrictlyBelowRefusesTheFolderItselfOutsidersAndDotParts) {
  struct BelowCase {
    const char* folder;
    const char* path;
    bool windows;
    bool below;
  };
  // "/ab/x" begins with the text "/a" but not with the part "a", so it is outside. "C:/A/x" in
  // another case and with other separators is still inside, and an empty folder has nothing below
  // it.
  const BelowCase cases[] = {
      {"/a", "/a/x", false, true},          {"/a", "/a/x/y", false, true},      {"/a", "/a", false, false},
      {"/a", "/ab/x", false, false},        {"/a", "/elsewhere/x", false, false}, {"/a", "x/../../y", false, false},
      {"/a", "/a/x/../../y", false, false}, {"/a", "/a/./x", false, false},     {"/a", "a/x", false, false},
      {"C:\\a", "c:/A/x", true, true},      {"C:\\a", "D:\\a\\x", true, false}, {"", "x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " | " + c.path);
    EXPECT_EQ(PathUtil::isStrictlyBelow(pathText(c.folder), pathText(c.path), c.windows), c.below);
  }
  // A POSIX name holding "\" or ":" would be split or rooted on a Windows
  // side: it maps only between POSIX sides.
  EXPECT_TRUE(PathUtil::mapsBelow(pathText("/h"), pathText("/h/a\\..\\..\\x"), false, false));
  // The same path as above. With a Windows other side its backslashes would separate names, and
  // the ".." parts would then climb out of the target.
  EXPECT_FALSE(PathUtil::mapsBelow(pathText("/h"), pathText("/h/a\\..\\..\\x"), false, true));
  EXPECT_FALSE(PathUtil::mapsBelow(pathText("/h"), pathText("/h/D:"), false, true));
  // Splitting in Windows style has already used up the backslashes, so "b" and "c" are plain names
  // for a POSIX side.
  EXPECT_TRUE(PathUtil::mapsBelow(pathText("C:\\t"), pathText("C:\\t\\b\\c"), true, false));
  EXPECT_FALSE(PathUtil::mapsBelow(pathText("/h"), pathText("/elsewhere/x"), false, false));
}

}  // namespace
}  // namespace ui
