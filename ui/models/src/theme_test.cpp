/*
 * Checks the theme functions against a fake core whose local options are kept in a map. The tests
 * cover how stored texts become modes, what a change does in the main window compared with a
 * session window, and the arithmetic of colour blending and opacity. ThemeWindow::change waits for
 * the whole change to finish, so the stored option, the core calls and the host calls can be
 * compared right after it.
 */
#include "ui/models/theme.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A window whose local options live in a map, as the core keeps them.
struct ThemeWindow {
  explicit ThemeWindow(bridge::DesktopType type = bridge::DesktopType::main, bool custom = false) : w(type) {
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // operator[] makes an empty text for a key that was never stored, so an unset option reads
      // as empty.
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    // Decides what the system mode is stored as: an empty text in a standard client, "system" in a
    // custom one.
    w.fake->push("is_custom_client", FakeJson(custom));
  }
  test::TestWindow w;
  std::map<std::string, std::string> local;
  void change(ThemeMode mode) {
    bool done = false;
    changeDarkMode(*w.ctx, mode).then([&](bridge::Outcome<void>) { done = true; });
    // The change runs as a coroutine with several awaits. Draining lets it run to the end, and the
    // assertion below fails if the future never completes.
    test::drain();
    ASSERT_TRUE(done);
  }
};

TEST(ThemeTest, PreferenceAndCurrentMode) {
  ThemeWindow t;
  struct Case {
    const char* stored;
    ThemeMode preference;
  };
  const Case cases[] = {{"light", ThemeMode::light},
                        {"dark", ThemeMode::dark},
                        {"", ThemeMode::system},
                        {"system", ThemeMode::system},
                        {"x", ThemeMode::system}};
  // Besides the known texts, the empty one and the unknown "x" must both end up as system.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    t.local["theme"] = c.stored;
    EXPECT_EQ(getThemeModePreference(*t.w.ctx), c.preference);
  }
  // With no stored preference, the current mode has to follow the window's appearance in both
  // directions.
  t.local["theme"] = "";
  t.w.appearance->change(Appearance::dark);
  EXPECT_EQ(currentThemeMode(*t.w.ctx), ThemeMode::dark);
  t.w.appearance->change(Appearance::light);
  EXPECT_EQ(currentThemeMode(*t.w.ctx), ThemeMode::light);
  // The appearance is still light here, so this shows that a stored preference wins over it.
  t.local["theme"] = "dark";
  EXPECT_EQ(currentThemeMode(*t.w.ctx), ThemeMode::dark);
  EXPECT_EQ(toShortString(ThemeMode::system), QStringLiteral("system"));
}

TEST(ThemeTest, ChangeInTheMainWindowStoresTellsTheCoreAndTheFrame) {
  ThemeWindow t;
  t.change(ThemeMode::dark);
  EXPECT_EQ(themeMode(*t.w.ctx).get(), ThemeMode::dark);
  EXPECT_EQ(t.local["theme"], "dark");
  EXPECT_EQ(t.w.fake->callsOf("main_change_theme").back()["dark"], "dark");
  // One change makes exactly one host call. The count staying at 1 later proves that system sends
  // none.
  ASSERT_EQ(t.w.host->calls().size(), 1u);
  EXPECT_EQ(t.w.host->calls()[0].method, QStringLiteral("setWindowTheme"));
  EXPECT_EQ(t.w.host->calls()[0].arguments.toMap().value(QStringLiteral("themeName")).toString(),
            QStringLiteral("dark"));

  t.change(ThemeMode::system);
  EXPECT_EQ(t.local["theme"], "");  // standard build
  EXPECT_EQ(t.w.fake->callsOf("main_change_theme").back()["dark"], "system");
  EXPECT_EQ(t.w.host->calls().size(), 1u);  // nothing sent for system

  ThemeWindow custom(bridge::DesktopType::main, true);
  custom.change(ThemeMode::system);
  EXPECT_EQ(custom.local["theme"], "system");
}

// The observable mode changes, but the option, the core and the window frame are all left
// untouched.
TEST(ThemeTest, ChangeInASessionWindowOnlyChangesTheMode) {
  ThemeWindow t(bridge::DesktopType::remote);
  t.change(ThemeMode::dark);
  EXPECT_EQ(themeMode(*t.w.ctx).get(), ThemeMode::dark);
  EXPECT_EQ(t.w.fake->countOf("main_set_local_option"), 0u);
  EXPECT_EQ(t.w.fake->countOf("main_change_theme"), 0u);
  EXPECT_TRUE(t.w.host->calls().empty());
}

TEST(ThemeTest, ColourSetsBlendLinearly) {
  const auto light = ColorThemeExtension::light();
  const auto dark = ColorThemeExtension::dark();
  // The ends must be exact: t = 0 returns the first set and t = 1 the second, with no rounding
  // drift in any field.
  EXPECT_EQ(light.lerp(dark, 0), light);
  EXPECT_EQ(light.lerp(dark, 1), dark);
  const auto half = light.lerp(dark, 0.5);
  EXPECT_EQ(half.windowOutline.rgba(), 0xFF919191u);  // (0xCC + 0x55) / 2, rounded
  // Halfway from white to black is 127.5, which rounds up to 128.
  EXPECT_EQ(half.toastForeground, QColor(128, 128, 128));
  EXPECT_EQ(light.toolbarBorder.alpha(), 66);  // 26 %: round(66.3)
  EXPECT_EQ(dark.toolbarBorder.alpha(), 61);   // 24 %: round(61.2)
  EXPECT_EQ(light.toastBackground.alpha(), 153);
}

TEST(ThemeTest, DialogPaddingsAndLocales) {
  EXPECT_EQ(dialog_padding::content(true).bottom, 20);
  EXPECT_EQ(dialog_padding::content(false).bottom, 24);
  EXPECT_EQ(kSupportedLocales.size(), 43u);
  EXPECT_STREQ(kSupportedLocales.front().first, "en");
  // The first and last entries guard the order of the list as well as its length.
  EXPECT_STREQ(kSupportedLocales.back().first, "hr");
}

}  // namespace
}  // namespace ui
