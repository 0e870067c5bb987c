// The installer's choices over the fake core.
#include "ui/models/installer.hpp"

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Covers both directions of the options format without a window or core: choices to the text sent
// for installing, and the core's JSON to choices.
TEST(InstallerRulesTest, OptionsTextAndInstallOptions) {
  struct OptionsCase {
    InstallChoices choices;
    const char* text;
  };
  // Choices are listed as start menu, desktop icon, printer, the same order as the words in the
  // text.
  const OptionsCase texts[] = {
      {{true, true, true}, " startmenu desktopicon printer"},
      {{false, false, false}, ""},
      {{false, true, true}, " desktopicon printer"},
      {{true, false, false}, " startmenu"},
  };
  for (const OptionsCase& c : texts) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(installOptionsText(c.choices), QString::fromUtf8(c.text));
  }
  struct ParseCase {
    const char* json;
    InstallChoices expected;
  };
  // Numbers count as missing: PRINTER 1 leaves the printer off and DESKTOPSHORTCUTS 0 leaves the
  // icon on. "[1]" is valid JSON but no object, so it ends in the same defaults as unreadable
  // text.
  const ParseCase parses[] = {
      {R"({"PRINTER":"1","STARTMENUSHORTCUTS":"0"})", {false, true, true}},
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})", {false, false, false}},
      {"{}", {true, true, false}},
      {R"({"PRINTER":1,"DESKTOPSHORTCUTS":0})", {true, true, false}},  // texts only
      {"[1]", {true, true, false}},
      {"not json", {true, true, false}},
      {"", {true, true, false}},
  };
  for (const ParseCase& c : parses) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseInstallOptions(QString::fromUtf8(c.json)), c.expected);
  }
}

// Prepares everything the model asks for. It has to be built before the model, whose constructor
// already queries the core.
struct InstallerWindow {
  test::TestWindow w;
  // Shared with the registry, so the test can inspect and answer the very requests the model
  // makes.
  std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
  // The handler keeps only the pointer, so the options text must outlive the window; string
  // literals do.
  explicit InstallerWindow(const char* options = R"({"PRINTER":"1","STARTMENUSHORTCUTS":"0"})",
                           bool hideRunWithout = false) {
    w.fake->setHandler("install_install_path", [](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson("/usr/local/Tessaly");
    });
    w.fake->setHandler("install_install_options",
                       [options](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(options); });
    w.fake->setHandler("install_show_run_without_install",
                       [hideRunWithout](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(hideRunWithout); });
    w.fake->setHandler("main_get_app_name",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    // Uses the same type and name as the lookup in changePath, which otherwise finds no picker and
    // returns.
    w.ctx->registry().put<app::FilePicker>(QString(), picker);
  }
};

TEST(InstallerModelTest, StartsFromTheCoresDefaults) {
  InstallerWindow iw;
  InstallerModel m(*iw.w.ctx);
  EXPECT_EQ(m.path.get(), QStringLiteral("/usr/local/Tessaly"));
  // The options turn the start menu off and the printer on; the desktop icon isn't mentioned and
  // keeps its default.
  EXPECT_EQ(m.choices(), (InstallChoices{false, true, true}));
  EXPECT_TRUE(m.runWithoutInstallVisible());
  EXPECT_TRUE(m.buttonsEnabled.get());
  EXPECT_FALSE(m.showProgress.get());

  // The second window covers the opposite answers: no options given, and true for the run choice,
  // which hides it.
  InstallerWindow hidden("{}", true);
  InstallerModel h(*hidden.w.ctx);
  EXPECT_FALSE(h.runWithoutInstallVisible());
  EXPECT_EQ(h.choices(), (InstallChoices{true, true, false}));
}

TEST(InstallerModelTest, PickedFolderGetsTheAppNameAndCancelChangesNothing) {
  InstallerWindow iw;
  InstallerModel m(*iw.w.ctx);
  m.changePath(QStringLiteral("Change Path"));
  ASSERT_EQ(iw.picker->requests.size(), 1u);
  EXPECT_EQ(iw.picker->requests[0].kind, QStringLiteral("folder"));
  EXPECT_EQ(iw.picker->requests[0].suggestedName, QStringLiteral("/usr/local/Tessaly"));  // start folder
  iw.picker->answer(QStringLiteral("/Applications/Tools"));
  // The path changes only after the app name has arrived through a further callback, so pending
  // work must run before the check.
  test::drain();
  EXPECT_EQ(m.path.get(), QStringLiteral("/Applications/Tools/Tessaly"));

  m.changePath(QStringLiteral("Change Path"));
  iw.picker->answer(std::nullopt);
  test::drain();
  EXPECT_EQ(m.path.get(), QStringLiteral("/Applications/Tools/Tessaly"));
  // Still one call, from the first pick: a cancelled pick returns before asking for the name.
  EXPECT_EQ(iw.w.fake->countOf("main_get_app_name"), 1u);
}

// Runs with all options on and all off, because the latter must send an empty options text and
// still install.
TEST(InstallerModelTest, AcceptAndInstallHandsOverOnceAndFreezesEverything) {
  for (bool allOn : {true, false}) {
    SCOPED_TRACE(allOn);
    InstallerWindow iw;
    InstallerModel m(*iw.w.ctx);
    // Replaces the values read from the core, so the options sent can only come from the model's
    // current state.
    m.startMenu.set(allOn);
    m.desktopIcon.set(allOn);
    m.printer.set(allOn);
    // Leaves a request open across the press, so its answer later meets a closed gate.
    m.changePath(QStringLiteral("Change Path"));  // answered after the press
    m.acceptAndInstall();
    EXPECT_FALSE(m.buttonsEnabled.get());
    EXPECT_TRUE(m.showProgress.get());
    test::drain();
    const auto calls = iw.w.fake->callsOf("install_install_me");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["options"], allOn ? " startmenu desktopicon printer" : "");
    // The path is the one held at the moment of the press.
    EXPECT_EQ(calls[0]["path"], "/usr/local/Tessaly");

    // Nothing reacts any more: options, path, buttons.
    const InstallChoices before = m.choices();
    m.toggle(m.startMenu);
    m.toggle(m.printer);
    EXPECT_EQ(m.choices(), before);
    // This answer still passes the first callback and asks for the name; the gate check in the
    // second one discards the folder.
    iw.picker->answer(QStringLiteral("/elsewhere"));
    m.changePath(QStringLiteral("Change Path"));
    test::drain();
    EXPECT_EQ(m.path.get(), QStringLiteral("/usr/local/Tessaly"));
    // The answer above used up the open request, so an empty list shows that the later changePath
    // opened no new picker.
    EXPECT_TRUE(iw.picker->requests.empty());
    m.acceptAndInstall();
    m.runWithoutInstall();
    test::drain();
    // The count is still the one from the first press, and running without installing is refused
    // as well.
    EXPECT_EQ(iw.w.fake->countOf("install_install_me"), 1u);
    EXPECT_EQ(iw.w.fake->countOf("install_run_without_install"), 0u);
  }
}

TEST(InstallerModelTest, TogglesAndRunWithoutInstall) {
  InstallerWindow iw;
  InstallerModel m(*iw.w.ctx);
  m.toggle(m.startMenu);
  m.toggle(m.printer);
  // Starting from off, on, on, the two toggles flip the first and last, giving on, on, off.
  EXPECT_EQ(m.choices(), (InstallChoices{true, true, false}));
  m.runWithoutInstall();
  test::drain();
  EXPECT_EQ(iw.w.fake->countOf("install_run_without_install"), 1u);
  // Running without installing must not start an installation too.
  EXPECT_EQ(iw.w.fake->countOf("install_install_me"), 0u);
}

}  // namespace
}  // namespace ui
