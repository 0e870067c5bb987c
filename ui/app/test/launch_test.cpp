/*
 * Checks how a process reads its argument list: which role it takes, which parameters a session
 * window gets, and how the list is turned into a line of text. Session windows come from
 * "multi_window", an ID and a JSON text, and a flaw in either value leads to the role none instead
 * of a fallback to main. The tables hold one form per row, and a failure names its row.
 */
#include "ui/app/launch.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(LaunchTest, SessionWindowArguments) {
  const LaunchPlan empty = parseLaunchArgs({"multi_window", "4", ""});
  EXPECT_EQ(empty.role, LaunchRole::none);
  // An empty text gives no type, shown as -1, yet the window ID is still merged into the
  // parameters.
  EXPECT_EQ(empty.type, -1);
  EXPECT_EQ(writeJson(empty.params), R"({"windowId":4})");

  const LaunchPlan ft = parseLaunchArgs({"multi_window", "3", R"({"type":2,"id":"123"})"});
  EXPECT_EQ(ft.role, LaunchRole::session);
  EXPECT_EQ(ft.desktopType, bridge::DesktopType::fileTransfer);
  EXPECT_EQ(ft.kindText, QStringLiteral("file transfer"));
  EXPECT_EQ(ft.windowId, 3);
  EXPECT_EQ(writeJson(ft.params), R"({"type":2,"id":"123","windowId":3})");

  struct Case {
    const char* name;
    QStringList args;
    LaunchRole role;
  };
  // Some numbers sit just past the limits: 4294967297 is 2^32 + 1 and would turn into the valid
  // type 1 if cut to 32 bits, while 4294967296 would become ID 0. A hexadecimal ID such as 0x10 is
  // accepted.
  const Case cases[] = {
      {"remote", {"multi_window", "1", R"({"type":1})"}, LaunchRole::session},
      {"terminal", {"multi_window", "0x10", R"({"type":5})"}, LaunchRole::session},
      {"type 6", {"multi_window", "1", R"({"type":6})"}, LaunchRole::none},
      {"type as text", {"multi_window", "1", R"({"type":"1"})"}, LaunchRole::none},
      {"not an object", {"multi_window", "1", "[1]"}, LaunchRole::none},
      {"not JSON", {"multi_window", "1", "{"}, LaunchRole::none},
      {"ID not integer", {"multi_window", "x", R"({"type":1})"}, LaunchRole::none},
      {"ID beyond int", {"multi_window", "4294967296", R"({"type":1})"}, LaunchRole::none},
      {"ID below int", {"multi_window", "-2147483649", R"({"type":1})"}, LaunchRole::none},
      {"ID with blanks", {"multi_window", " 1", R"({"type":1})"}, LaunchRole::none},
      {"type as a real", {"multi_window", "1", R"({"type":2.0})"}, LaunchRole::none},
      {"type beyond int", {"multi_window", "1", R"({"type":4294967297})"}, LaunchRole::none},
      {"no third argument", {"multi_window", "1"}, LaunchRole::none},
      {"no ID", {"multi_window"}, LaunchRole::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseLaunchArgs(c.args).role, c.role);
  }
}

TEST(LaunchTest, RolesOfTheOtherWindows) {
  struct Case {
    const char* name;
    QStringList args;
    LaunchRole role;
  };
  // Position matters for --cm but not for --install: --cm counts only as the first argument, and
  // there it beats --install.
  const Case cases[] = {
      {"nothing", {}, LaunchRole::main},
      {"cm first", {"--cm"}, LaunchRole::cm},
      {"cm second", {"x", "--cm"}, LaunchRole::main},
      {"install anywhere", {"--connect", "1", "--install"}, LaunchRole::install},
      {"install before cm check", {"--install", "--cm"}, LaunchRole::install},
      {"cm wins when first", {"--cm", "--install"}, LaunchRole::cm},
      {"connect", {"--connect", "123"}, LaunchRole::main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseLaunchArgs(c.args).role, c.role);
  }
  // The install role carries no desktop type, and its kind text is the one of the main window.
  EXPECT_FALSE(parseLaunchArgs({"--install"}).desktopType.has_value());
  EXPECT_EQ(parseLaunchArgs({"--install"}).kindText, QStringLiteral("main"));
}

TEST(LaunchTest, ArgumentLineMasksPasswords) {
  // A password can appear after the flag or inside a JSON argument; both must be gone while the
  // leading arguments stay readable.
  const QString line = launchArgsLine(
      {"--connect", "1", "--password", "secret", "multi_window", R"({"type":1,"password":"pw2"})"});
  EXPECT_FALSE(line.contains(QStringLiteral("secret")));
  EXPECT_FALSE(line.contains(QStringLiteral("pw2")));
  EXPECT_TRUE(line.startsWith(QStringLiteral("launch args: [--connect, 1, --password, ")));
}

}  // namespace
}  // namespace ui
