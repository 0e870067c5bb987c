// The screenshot dialog offscreen: the peer's error, the three actions and
// what each tells the core, the proposed file name, a failed save, and its
// pictures.
#include "ui/views/screenshot_dialog.hpp"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Puts a real OverlayHost and dialog manager on top of a fake bridge, clock and file picker, so a
// test can click a button and read what reached the core. Members are destroyed in reverse order:
// the manager goes before the host, and the test window that both were built on goes last.
class ScreenshotDialogTest : public ::testing::Test {
 protected:
  // The body runs after the member initializers, so the manager and the picker already exist when
  // the host is built and the picker is registered.
  ScreenshotDialogTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
    // Echoes the key as its own translation, which lets the tests compare with plain English
    // texts.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Must use the same key that saveScreenshotAs looks up; otherwise it finds no picker and
    // discards the picture at once.
    w.ctx->registry().put<app::FilePicker>(QString(), picker);
  }
  void show(const QString& msg = {}) {
    showScreenshotResult(mgr, w.ctx->bridge(), sid, msg);
    test::drain();
  }
  // Lists the labels from left to right. findChildren follows the object tree and not the screen,
  // so the visible buttons are sorted by their x position in the window.
  QStringList buttonTexts() const {
    std::vector<QPushButton*> buttons;
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->isVisibleTo(host.get())) buttons.push_back(b);
    }
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->mapTo(a->window(), QPoint()).x() < b->mapTo(b->window(), QPoint()).x(); });
    QStringList out;
    for (auto* b : buttons) out << b->text();
    return out;
  }
  // Takes the first button with this exact text and gives null when there is none. The tests click
  // the result directly, so the dialog has to be open by then.
  QPushButton* button(const QString& text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }
  // Reads the action strings back in the order the fake recorded them. The list grows over the
  // whole test, so later checks include the earlier actions too.
  QStringList actions() const {
    QStringList out;
    for (const FakeJson& c : w.fake->callsOf("session_handle_screenshot")) {
      out << QString::fromStdString(c["action"].get<std::string>());
    }
    return out;
  }
  // Draining alone may leave objects passed to deleteLater alive, so their deferred deletes are
  // sent explicitly. Checks on layers and buttons then see only what is still open.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::shared_ptr<test::FakeFilePicker> picker = std::make_shared<test::FakeFilePicker>();
  bridge::SessionId sid = bridge::SessionId::createV4();
  // The type, then the title twice, joined with dashes, as showScreenshotResult builds it.
  const QString dialogTag = QStringLiteral("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot");
};

// A message from the peer means there is no picture to handle, so neither the core nor the picker
// may be called.
TEST_F(ScreenshotDialogTest, PeerErrorShowsOnlyTheErrorBox) {
  show(QStringLiteral("no display"));
  EXPECT_EQ(mgr.tags(), std::vector<QString>{msgBoxTag(sid.toText(), QStringLiteral("custom-nook-nocancel-hasclose"),
                                                        QStringLiteral("Take screenshot"), QStringLiteral("no display"),
                                                        QString())});
  EXPECT_EQ(buttonTexts(), QStringList{QStringLiteral("Close")});
  EXPECT_EQ(w.fake->countOf("session_handle_screenshot"), 0u);
  EXPECT_TRUE(picker->requests.empty());
}

TEST_F(ScreenshotDialogTest, CopyAndCancelTellTheCoreAndCloseEverything) {
  // A dialog that builds no widget is enough here: it only has to be open so that show() has
  // something to dismiss.
  static_cast<void>(mgr.show<int>([](const DialogControl<int>&) -> QObject* { return nullptr; }));
  show();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{dialogTag});  // the other dialog went first
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("Save as..."), QStringLiteral("Copy to clipboard"),
                                        QStringLiteral("Cancel")}));
  // No keys: Enter and Escape leave it open.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_EQ(mgr.tags(), std::vector<QString>{dialogTag});

  show();  // a second result replaces the first
  EXPECT_EQ(host->layerCount(), 1u);
  button(QStringLiteral("Copy to clipboard"))->click();
  settle();
  // Only one action although the dialog was shown twice: replacing the first dialog sends nothing
  // to the core.
  EXPECT_EQ(actions(), QStringList{QStringLiteral("1")});
  EXPECT_TRUE(mgr.tags().empty());

  show();
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(actions(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(host->layerCount(), 0u);
}

// Goes through the three ends of Save as in turn: no file chosen, a good save, and a save the core
// refuses.
TEST_F(ScreenshotDialogTest, SaveAsProposesTheTimeInWholeSecondsAndReportsAFailedSave) {
  // The clock reads 1700000000900 ms after this, and the proposed name keeps 1700000000, so the
  // 900 ms are cut off and not rounded up.
  w.clock->advance(900);  // 1700000000.9 s since the epoch
  show();
  button(QStringLiteral("Save as..."))->click();
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_TRUE(picker->requests.empty());  // opens on the next turn
  settle();
  ASSERT_EQ(picker->requests.size(), 1u);
  EXPECT_EQ(picker->requests[0].kind, QStringLiteral("save"));
  EXPECT_EQ(picker->requests[0].title, QStringLiteral("Save as..."));
  EXPECT_EQ(picker->requests[0].suggestedName, QStringLiteral("screenshot_1700000000.png"));
  EXPECT_EQ(picker->requests[0].extensions, QStringList{QStringLiteral("png")});
  picker->answer(std::nullopt);  // no file: discarded
  settle();
  EXPECT_EQ(actions(), QStringList{QStringLiteral("2")});

  // A good save shows nothing.
  show();
  button(QStringLiteral("Save as..."))->click();
  settle();
  picker->answer(QStringLiteral("/home/u/shot.png"));
  settle();
  // A save is sent as "0:" followed by the chosen path; the "2" before it is the discard from the
  // first round.
  EXPECT_EQ(actions(), (QStringList{QStringLiteral("2"), QStringLiteral("0:/home/u/shot.png")}));
  EXPECT_TRUE(mgr.tags().empty());

  // A failed one shows the core's text in an error box.
  w.fake->push("session_handle_screenshot", FakeJson("Permission denied"));
  show();
  button(QStringLiteral("Save as..."))->click();
  settle();
  picker->answer(QStringLiteral("/root/shot.png"));
  settle();
  // The type ends in "-error" here, unlike the box for a peer's error, so the two boxes have
  // different tags.
  EXPECT_EQ(mgr.tags(), std::vector<QString>{msgBoxTag(
                            sid.toText(), QStringLiteral("custom-nook-nocancel-hasclose-error"),
                            QStringLiteral("Take screenshot"), QStringLiteral("Permission denied"), QString())});
  EXPECT_EQ(buttonTexts(), QStringList{QStringLiteral("Close")});
}

// Uses a manager of its own, because the fixture's one lives until the test ends and could not be
// destroyed while the picker is waiting.
TEST_F(ScreenshotDialogTest, AnswerAfterTheManagerWentRunsNothing) {
  auto gone = std::make_unique<OverlayDialogManager>(*w.ctx);
  showScreenshotResult(*gone, w.ctx->bridge(), sid, QString());
  settle();
  button(QStringLiteral("Save as..."))->click();
  settle();
  ASSERT_EQ(picker->requests.size(), 1u);
  // Expires the lifetime token while the picker still holds its callback. The answer below then
  // returns at the first check, so not even a discard is sent.
  gone.reset();
  picker->answer(QStringLiteral("/tmp/a.png"));
  settle();
  EXPECT_EQ(w.fake->countOf("session_handle_screenshot"), 0u);
}

// Saves the dialog and the error box once in each theme, four pictures in total.
TEST_F(ScreenshotDialogTest, PicturesLightAndDark) {
  for (bool dark : {false, true}) {
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    // With the mode set to system, the theme follows the appearance set on the line above.
    themeMode(*w.ctx).set(ThemeMode::system);
    show();
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("screenshot_dark") : QStringLiteral("screenshot_light")));
    show(QStringLiteral("The peer could not take the screenshot."));
    EXPECT_TRUE(test::saveScreenshot(*host, dark ? QStringLiteral("screenshot_error_dark")
                                                 : QStringLiteral("screenshot_error_light")));
    // Closes the error box so that the next round starts from an empty host.
    mgr.dismissAll();
    settle();
  }
}

}  // namespace
}  // namespace ui
