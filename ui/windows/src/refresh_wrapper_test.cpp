/*
 * Checks the refresh wrapper through the window helpers that trigger it, with a fixture standing
 * in for the bridge, the host and the window hub. A small content builder counts its runs, so a
 * test can tell a rebuild from a reload that was only logged. Most of the checks read three
 * traces: the build count, the captured log and the calls that reached the host. w.run() comes
 * before those checks, after the reload or rebuild has been asked for.
 */
#include "ui/windows/refresh_wrapper.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>

#include <test_support/log_capture.hpp>

#include "ui/windows/window_helpers.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::WindowFixture;

// A content of a label inside a panel; counts its builds.
struct Content {
  int builds = 0;
  RefreshWrapper::Builder builder() {
    // The builder keeps a pointer to this Content, so the Content must outlive the wrapper; the
    // tests declare it first, and it is destroyed last.
    return [this](RefreshWrapper&) {
      ++builds;
      auto* panel = new QWidget;
      panel->setObjectName(QStringLiteral("panel"));
      auto* layout = new QVBoxLayout(panel);
      layout->addWidget(new QLabel(QStringLiteral("build %1").arg(builds)));
      return panel;
    };
  }
};

void setThemePreference(WindowFixture& w, const char* theme) {
  w.fake->setHandler("main_get_local_option", [theme](const FakeJson& a) -> bridge::FakeAnswer {
    // The handler stores the pointer, not the text, so the argument must live as long as the fake;
    // the tests pass literals.
    return FakeJson(a["key"] == "theme" ? theme : "");
  });
}

TEST(RefreshWrapperTest, RebuildLogsWalksUpdatesTheFrameAndBuildsAgain) {
  struct Case {
    std::optional<int> id;
    const char* line;
  };
  for (const Case& c : {Case{std::nullopt, "=====Global State Rebuild (win-main)====="},
                        Case{3, "=====Global State Rebuild (win-3)====="}}) {
    SCOPED_TRACE(c.line);
    // A new window for each case, so the build and host call counts start from zero.
    WindowFixture w(c.id ? bridge::DesktopType::remote : bridge::DesktopType::main, c.id);
    setThemePreference(w, "dark");
    Content content;
    // The constructor already builds once with the root flag set, which gives the reload below a
    // root view to start from.
    RefreshWrapper wrapper(*w.ctx, content.builder(), true);
    ASSERT_EQ(content.builds, 1);
    QWidget* first = wrapper.content();
    EXPECT_EQ(rootView(*w.ctx), first);

    test_support::LogCapture capture;
    reloadCurrentWindow(*w.ctx);
    w.run();
    EXPECT_EQ(capture.count_containing(c.line), 1u);
    EXPECT_EQ(wrapper.lastMarked(), 2);  // the panel and its label
    EXPECT_EQ(content.builds, 2);
    EXPECT_NE(wrapper.content(), first);
    EXPECT_EQ(rootView(*w.ctx), wrapper.content());
    EXPECT_EQ(wrapper.findChildren<QLabel*>().size(), 1);  // the old content left the tree
    // Only the rebuild talks to the host: one call for the dark theme, none from the construction.
    ASSERT_EQ(w.host->calls().size(), 1u);
    EXPECT_EQ(w.host->calls()[0].method, QStringLiteral("setWindowTheme"));
  }
}

TEST(RefreshWrapperTest, WithoutRootViewTheWalkIsSkippedButTheRestRuns) {
  WindowFixture w;
  setThemePreference(w, "system");
  Content content;
  RefreshWrapper wrapper(*w.ctx, content.builder(), false);
  // The wrapper was made with the root flag false, so its first build left the window's record
  // empty.
  ASSERT_EQ(rootView(*w.ctx), nullptr);
  wrapper.rebuild();
  w.run();
  EXPECT_EQ(wrapper.lastMarked(), 0);
  EXPECT_EQ(content.builds, 2);
  EXPECT_TRUE(w.host->calls().empty());  // the system preference sends nothing
  // The preference is still read once; only the message to the host is left out.
  EXPECT_EQ(w.fake->countOf("main_get_local_option"), 1u);
}

TEST(RefreshWrapperTest, OfFindsTheNearestWrapperAbove) {
  WindowFixture w;
  Content content;
  RefreshWrapper outer(*w.ctx, content.builder(), false);
  // The label sits two levels down, so the search climbs from label to panel to wrapper.
  auto* label = outer.content()->findChild<QLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(RefreshWrapper::of(label), &outer);
  // The search begins with the widget itself, so a wrapper finds itself and not one further up.
  EXPECT_EQ(RefreshWrapper::of(&outer), &outer);

  test_support::LogCapture capture;
  QWidget alone;
  EXPECT_EQ(RefreshWrapper::of(&alone), nullptr);
  EXPECT_EQ(capture.count_containing(
                "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?"),
            1u);
}

TEST(RefreshWrapperTest, ReloadWithoutWrapperOnlyLogs) {
  struct Case {
    const char* name;
    bool rootOutsideWrapper;  // else the window has no root view yet
    const char* line;
  };
  for (const Case& c :
       {Case{"root outside a wrapper", true,
             "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?"},
        Case{"no root view", false, "reload current window failed, the window has no root view yet"}}) {
    SCOPED_TRACE(c.name);
    WindowFixture w;
    setThemePreference(w, "dark");
    Content content;
    RefreshWrapper elsewhere(*w.ctx, content.builder(), false);  // a wrapper the root is not under
    QWidget root;
    // In the first case the climb starts at a plain widget with no parent and ends without a
    // wrapper; in the second there is nothing to start from. Each has its own log line, and
    // neither may reach the wrapper that exists elsewhere in the window.
    if (c.rootOutsideWrapper) setRootView(*w.ctx, &root);
    test_support::LogCapture capture;
    reloadCurrentWindow(*w.ctx);
    w.run();
    EXPECT_EQ(capture.count_containing(c.line), 1u);
    EXPECT_EQ(capture.count_containing("Global State Rebuild"), 0u);
    EXPECT_EQ(content.builds, 1);
    EXPECT_TRUE(w.host->calls().empty());
  }
}

TEST(RefreshWrapperTest, ReloadAllWindowsAsksEverySessionWindowToRebuild) {
  WindowFixture w;
  Content content;
  RefreshWrapper wrapper(*w.ctx, content.builder(), true);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(w.facility.createWindow("{}").ok());
  reloadAllWindows(*w.ctx);
  w.run();
  // One build from the constructor and one from the reload of this window itself.
  EXPECT_EQ(content.builds, 2);
  ASSERT_EQ(w.hub.callsOf("rebuild").size(), 2u);
  // The two session windows are asked in the order they were created, with a null argument.
  EXPECT_EQ(w.hub.callsOf("rebuild")[0].to, 1);
  EXPECT_EQ(w.hub.callsOf("rebuild")[1].to, 2);
  EXPECT_TRUE(w.hub.callsOf("rebuild")[0].argument.is_null());
}

}  // namespace
}  // namespace ui
