// The installer page offscreen over the fake core and window manager.
#include "ui/windows/install_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include "ui/models/ffi.hpp"
#include "ui/models/installer.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/theme_style.hpp"
#include "ui/windows/fake_app_services.hpp"
#include "ui/windows/window_test_fixture.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Answers the core calls the page makes while it is built, and owns the shown page. The handlers
// have to be set before InstallPage is constructed, since the body reads the path, the options and
// the visibility of its last button in the constructor. The translate handler echoes the key, so
// the labels are the keys themselves.
struct InstallPageWindow : test::WindowFixture {
  explicit InstallPageWindow(bool hideRunWithout = false) {
    fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    fake->setHandler("install_install_path",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("/opt/Tessaly"); });
    // The printer is on, the start menu is off, and the desktop icon has no entry, which lets a
    // test see its default.
    fake->setHandler("install_install_options", [](const FakeJson&) -> bridge::FakeAnswer {
      return FakeJson(R"({"PRINTER":"1","STARTMENUSHORTCUTS":"0"})");
    });
    fake->setHandler("install_show_run_without_install",
                     [hideRunWithout](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(hideRunWithout); });
    fake->setHandler("main_get_app_name", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Tessaly"); });
    ctx->registry().put<app::FilePicker>(QString(), picker);
    ffi = std::make_shared<FFI>(*ctx);
    ctx->registry().putPermanent<FFI>(QString(), ffi);
    page = std::make_unique<InstallPage>(*ctx, [this] { ++privacyShown; });
    new ThemeApplier(*ctx, page.get());
    page->resize(800, 600);
    page->show();
  }
  InstallPageBody& body() { return page->body(); }

  std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
  std::shared_ptr<FFI> ffi;
  // Declared after the session object and the picker, and so destroyed before them.
  std::unique_ptr<InstallPage> page;
  int privacyShown = 0;
};

// Tells a painted image from a blank one by sampling every third pixel in both directions; an 800
// by 600 image gives 267 by 200 samples. It passes with at least two colours and one pixel that is
// not fully transparent.
bool installShotIsDrawn(const QImage& image) {
  QSet<QRgb> colours;
  bool opaque = false;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) {
      colours.insert(image.pixel(x, y));
      opaque = opaque || qAlpha(image.pixel(x, y)) != 0;
    }
  }
  return colours.size() > 1 && opaque;
}

TEST(InstallPageTest, ShowsTheCoresChoicesInOneInstallTab) {
  InstallPageWindow w;
  InstallPageBody& b = w.body();
  EXPECT_EQ(b.pathField()->text(), QStringLiteral("/opt/Tessaly"));
  EXPECT_TRUE(b.pathField()->isReadOnly());
  EXPECT_FALSE(b.startMenuBox()->isChecked());
  EXPECT_TRUE(b.desktopIconBox()->isChecked());
  EXPECT_TRUE(b.printerBox()->isChecked());
  EXPECT_FALSE(b.progress()->isVisible());
  EXPECT_TRUE(b.runWithoutInstallButton()->isVisible());
  ASSERT_EQ(w.page->controller().length(), 1);
  EXPECT_EQ(w.page->controller().state().tabs[0].key, QStringLiteral("install"));
  EXPECT_FALSE(w.page->controller().state().tabs[0].closable);
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), &w.page->controller());

  InstallPageWindow hidden(true);
  EXPECT_FALSE(hidden.body().runWithoutInstallButton()->isVisible());
}

TEST(InstallPageTest, RowsFlipOptionsUntilAcceptAndInstallThenNothingReacts) {
  InstallPageWindow w;
  InstallPageBody& b = w.body();
  // One option is flipped through its box and one through its row, to cover both click paths: the
  // start menu goes from off to on, the printer from on to off.
  QTest::mouseClick(b.startMenuBox(), Qt::LeftButton);
  QTest::mouseClick(b.printerBox()->parentWidget(), Qt::LeftButton, {}, QPoint(300, 5));  // the row's label
  EXPECT_TRUE(b.startMenuBox()->isChecked());
  EXPECT_FALSE(b.printerBox()->isChecked());

  QTest::mouseClick(b.installButton(), Qt::LeftButton);
  test::drain();
  const auto calls = w.fake->callsOf("install_install_me");
  ASSERT_EQ(calls.size(), 1u);
  // Each chosen option comes with a space before it, so the text starts with one; the printer was
  // switched off above and is absent.
  EXPECT_EQ(calls[0]["options"], " startmenu desktopicon");
  EXPECT_EQ(calls[0]["path"], "/opt/Tessaly");
  EXPECT_TRUE(b.progress()->isVisible());
  EXPECT_EQ(b.progress()->maximum(), 0);  // indeterminate

  for (QWidget* control : std::initializer_list<QWidget*>{b.startMenuBox(), b.desktopIconBox(), b.printerBox(),
                                                           b.changePathButton(), b.cancelButton(), b.installButton(),
                                                           b.runWithoutInstallButton()}) {
    SCOPED_TRACE(control->objectName().toStdString());
    EXPECT_FALSE(control->isEnabled());
    QTest::mouseClick(control, Qt::LeftButton);
  }
  // The row is still enabled and passes this tap on, so the printer staying off shows that the
  // model itself refuses changes once the install has begun.
  QTest::mouseClick(b.printerBox()->parentWidget(), Qt::LeftButton, {}, QPoint(300, 5));
  test::drain();
  EXPECT_TRUE(b.startMenuBox()->isChecked());
  EXPECT_FALSE(b.printerBox()->isChecked());
  EXPECT_TRUE(w.picker->requests.empty());
  EXPECT_EQ(w.fake->countOf("install_install_me"), 1u);
  EXPECT_EQ(w.fake->countOf("install_run_without_install"), 0u);
  // Cancel was clicked in the loop too and must not have reached the window manager.
  EXPECT_FALSE(w.wm.ops.contains(QStringLiteral("close")));
}

TEST(InstallPageTest, ChangePathRunWithoutInstallAndPrivacyLink) {
  InstallPageWindow w;
  InstallPageBody& b = w.body();
  QTest::mouseClick(b.changePathButton(), Qt::LeftButton);
  ASSERT_EQ(w.picker->requests.size(), 1u);
  w.picker->answer(QStringLiteral("/Applications/Tools"));
  test::drain();
  // The app name is appended to the chosen folder: /Applications/Tools with Tessaly gives
  // /Applications/Tools/Tessaly.
  EXPECT_EQ(b.pathField()->text(), QStringLiteral("/Applications/Tools/Tessaly"));

  QTest::mouseClick(b.runWithoutInstallButton(), Qt::LeftButton);
  test::drain();
  EXPECT_EQ(w.fake->countOf("install_run_without_install"), 1u);

  auto* link = b.findChild<QPushButton*>(QStringLiteral("agreementLink"));
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->toolTip(), QStringLiteral("Gizlilik beyanını görüntüle"));
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_EQ(w.privacyShown, 1);
}

TEST(InstallPageTest, CancelAndTheCloseEventCloseTheSessionObjectFirst) {
  InstallPageWindow w;
  w.wm.preventClose = true;
  // Drops whatever was recorded while the page was built, so the list below holds just the close
  // sequence.
  w.wm.ops.clear();
  // The session object's close closes its chat, which tells its views once.
  int chatCloses = 0;
  auto sub = w.ffi->chatModel.notifier.listen([&] { ++chatCloses; });
  QTest::mouseClick(w.body().cancelButton(), Qt::LeftButton);
  // Cancel asks the window manager; its close event runs the close sequence.
  EXPECT_EQ(chatCloses, 1);
  // The first close is the Cancel click; its event makes the body lift the prevention and close
  // again. An event from that second close runs into closing_, so no further entries follow.
  EXPECT_EQ(w.wm.ops, (QStringList{QStringLiteral("close"), QStringLiteral("setPreventClose 0"),
                                   QStringLiteral("close")}));
  EXPECT_TRUE(w.wm.closed);
  // A late close event must not close the session a second time.
  w.wm.emitEvent(app::WindowEvent::close);
  EXPECT_EQ(chatCloses, 1);
}

// Destroying the page while the context and the window manager live on shows that its destructors
// undo both registrations and the listener.
TEST(InstallPageTest, PageGoesWithItsRegistrationsAndListener) {
  InstallPageWindow w;
  w.page.reset();
  EXPECT_EQ(w.ctx->registry().tryFind<TabHost>(QString()), nullptr);
  EXPECT_EQ(w.ctx->registry().tryFind<DesktopTabController>(QString()), nullptr);
  EXPECT_TRUE(w.wm.listeners.empty());
}

TEST(InstallPageTest, ScreenshotsLightAndDark) {
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    InstallPageWindow w;
    // The mode is set after the page is built, so the dark image depends on the theme listener
    // restyling the page before the grab.
    themeMode(*w.ctx).set(mode);
    test::drain();
    const QImage image = w.page->grab().toImage();
    EXPECT_TRUE(installShotIsDrawn(image));
    const QString dir = QStringLiteral(FRAME_SCREENSHOT_DIR);
    // mkpath also succeeds when the folder already exists, so both modes and repeated runs can
    // share it.
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + (mode == ThemeMode::dark ? QStringLiteral("/install_page_dark.png")
                                                           : QStringLiteral("/install_page_light.png"))));
  }
}

}  // namespace
}  // namespace ui
