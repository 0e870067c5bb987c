// The Security tab's rows and sections over the setting controls,
// offscreen: the number rows under their switches, the "Change ID" button
// following the connect status and the lock, and the two-factor section.
#include "ui/views/desktop_setting_page/security_sections.hpp"

#include <QVBoxLayout>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/server_model.hpp"
#include "ui/views/desktop_setting_page/security_rows.hpp"
#include "ui/views/desktop_setting_page/setting_controls.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui::settings {
namespace {

using bridge::FakeJson;

// Runs the sections against a fake bridge whose option calls all work on the `options` map. Tests
// set entries before building a section, because the sections read them during construction.
class SecuritySectionsTest : public ::testing::Test {
 protected:
  SecuritySectionsTest() {
    // Translation returns the key itself, so expected texts are written as keys.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    w.fake->setHandler("main_get_option_sync", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // operator[] inserts an empty string for a missing key, so an option no test has set reads
      // as empty and not as an error.
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_get_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(options[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      // Writes land in the map the reads use, so a section built afterwards sees them.
      options[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson(nullptr);
    });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 640);
    host->show();
    ffi = std::make_shared<FFI>(*w.ctx);
    // The empty name is the one the sections look up. Without this entry the ID button would stay
    // disabled and turning two-factor off would open no confirmation.
    w.ctx->registry().putPermanent<FFI>(QString(), ffi);
  }
  ~SecuritySectionsTest() override {
    // Dialogs are closed while the host and window still exist, and settle() then lets their
    // pending deletions run.
    ffi->dialogManager().dismissAll();
    settle();
  }
  void settle() {
    test::drain();
    // Objects released with deleteLater are normally deleted by a running event loop. The tests
    // have none, so those events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <class W>
  W* in(QWidget* root, const char* name) const {
    // Gives null when no such child exists; tests rely on that to show that a row was not built.
    return root->findChild<W*>(QString::fromLatin1(name));
  }
  bool isOpen() const { return !ffi->dialogManager().tags().empty(); }

  // Declared first and so destroyed last: the host and the FFI object are built on its context.
  test::TestWindow w{bridge::DesktopType::main};
  std::unique_ptr<OverlayHost> host;
  QWidget* page = nullptr;
  std::shared_ptr<FFI> ffi;
  std::map<std::string, std::string> options;
};

TEST_F(SecuritySectionsTest, NumberRowsShowUnderTheirSwitchesAndHideAtOnce) {
  options["direct-server"] = "Y";
  // Differs from the hint 21118 by one, so that the stored text and the placeholder cannot be
  // mistaken for each other.
  options["direct-access-port"] = "21119";
  int redraws = 0;
  std::unique_ptr<QWidget> direct(directIp(*w.ctx, true, [&redraws] { ++redraws; }));
  direct->show();
  QWidget* sub = in<QWidget>(direct.get(), "numberSubRow");
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(sub->isVisible());
  EXPECT_EQ(in<QLineEdit>(direct.get(), "numberField")->text(), QStringLiteral("21119"));
  EXPECT_EQ(in<QLineEdit>(direct.get(), "numberField")->placeholderText(), QStringLiteral("21118"));
  // Turning the switch off hides the port row before any redraw.
  auto boxes = direct->findChildren<QCheckBox*>();
  ASSERT_FALSE(boxes.empty());
  QTest::mouseClick(boxes[0], Qt::LeftButton);
  settle();
  EXPECT_EQ(options["direct-server"], "");
  // The redraw here merely counts, so the original row still exists and its hiding must come from
  // the switch's own update.
  EXPECT_FALSE(sub->isVisible());
  EXPECT_EQ(redraws, 1);

  // Off: no number row; locked: nothing enabled.
  std::unique_ptr<QWidget> timeout(autoDisconnect(*w.ctx, false, {}));
  timeout->show();
  EXPECT_FALSE(in<QWidget>(timeout.get(), "numberSubRow")->isVisible());
  options["allow-auto-disconnect"] = "Y";
  // A second section is needed, because the first read the switch as off when it was built.
  std::unique_ptr<QWidget> lockedOn(autoDisconnect(*w.ctx, false, {}));
  lockedOn->show();
  EXPECT_TRUE(in<QWidget>(lockedOn.get(), "numberSubRow")->isVisible());
  EXPECT_FALSE(in<QLineEdit>(lockedOn.get(), "numberField")->isEnabled());
  EXPECT_EQ(in<QLineEdit>(lockedOn.get(), "numberField")->placeholderText(), QStringLiteral("10"));
}

TEST_F(SecuritySectionsTest, ChangeIdButtonFollowsConnectStatusAndLock) {
  std::unique_ptr<QWidget> unlocked(changeId(*w.ctx, true));
  std::unique_ptr<QWidget> locked(changeId(*w.ctx, false));
  auto* button = unlocked->findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  ffi->serverModel->connectStatus = 1;
  // Changing connectStatus alone does not reach the button; the listener runs within notify(), so
  // no settle() is needed before the check.
  ffi->serverModel->notifier.notify();
  EXPECT_TRUE(button->isEnabled());
  // Received the same notification, but was built locked.
  EXPECT_FALSE(locked->findChild<QPushButton*>()->isEnabled());
  // The page becomes the parent while the unique_ptr still owns the widget. This works because the
  // pointer goes first, at the end of the test, and a deleted child removes itself from its
  // parent.
  unlocked->setParent(page);
  unlocked->show();
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  EXPECT_TRUE(isOpen());
  // A negative status must disable the button again, just as zero would, since the test is for
  // greater than zero.
  ffi->serverModel->connectStatus = -1;
  ffi->serverModel->notifier.notify();
  EXPECT_FALSE(button->isEnabled());
}

TEST_F(SecuritySectionsTest, TwoFactorSectionRowsAndTurningOff) {
  // Off: one row; ticking it opens the enabling dialog.
  std::unique_ptr<QWidget> off(tfa(*w.ctx, true, {}));
  off->setParent(page);
  off->show();
  // With two-factor off the section returns early, so the bot row is absent and not merely hidden.
  EXPECT_EQ(in<QWidget>(off.get(), "botRow"), nullptr);
  QTest::mouseClick(in<QCheckBox>(in<QWidget>(off.get(), "tfaRow"), "toggleBox"), Qt::LeftButton);
  settle();
  EXPECT_EQ(w.fake->countOf("main_generate2fa"), 1u);
  EXPECT_TRUE(isOpen());
  // Clears the first dialog so that the later checks see only what the second section opens.
  ffi->dialogManager().dismissAll();
  settle();

  // On: three rows; unticking asks first, then turns it off.
  w.fake->setHandler("main_has_valid_2fa_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  int redraws = 0;
  std::unique_ptr<QWidget> on(tfa(*w.ctx, true, [&redraws] { ++redraws; }));
  on->setParent(page);
  on->show();
  ASSERT_NE(in<QWidget>(on.get(), "botRow"), nullptr);
  // No test step has set the trusted-devices option, so the button's presence relies on
  // option2bool taking the unset value as on.
  EXPECT_NE(in<QWidget>(on.get(), "manageTrustedDevices"), nullptr);
  QTest::mouseClick(in<QCheckBox>(in<QWidget>(on.get(), "tfaRow"), "toggleBox"), Qt::LeftButton);
  settle();
  // The click unticked the box and the row ticked it again: until the confirmation is accepted,
  // two-factor is still on.
  EXPECT_TRUE(in<QCheckBox>(in<QWidget>(on.get(), "tfaRow"), "toggleBox")->isChecked());
  auto* ok = host->findChild<QPushButton*>(QStringLiteral("confirmOk"));
  ASSERT_NE(ok, nullptr);
  QTest::mouseClick(ok, Qt::LeftButton);
  settle();
  // Accepting the confirmation clears the option, clears the trusted devices once and asks for one
  // redraw.
  EXPECT_EQ(options["2fa"], "");
  EXPECT_EQ(w.fake->countOf("main_clear_trusted_devices"), 1u);
  EXPECT_EQ(redraws, 1);

  // Locked: nothing reacts.
  std::unique_ptr<QWidget> locked(tfa(*w.ctx, false, {}));
  locked->setParent(page);
  locked->show();
  EXPECT_FALSE(in<QCheckBox>(in<QWidget>(locked.get(), "tfaRow"), "toggleBox")->isEnabled());
  // Clicks the row and not its box, because the row still receives the mouse when locked and must
  // ignore it itself.
  QTest::mouseClick(in<QWidget>(locked.get(), "botRow"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(isOpen());
  // The named widget is a wrapper; the enabled state is checked on the push button inside it.
  EXPECT_FALSE(in<QWidget>(locked.get(), "manageTrustedDevices")->findChild<QPushButton*>()->isEnabled());
}

// The bot and trusted-devices rows show their tips after the pointer has
// rested 300 ms on them (the window's time), never by Qt's own delay.
TEST_F(SecuritySectionsTest, TwoFactorRowTipsShowAfter300ms) {
  w.fake->setHandler("main_has_valid_2fa_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  std::unique_ptr<QWidget> section(tfa(*w.ctx, true, {}));
  section->setParent(page);
  section->show();
  settle();
  struct Row {
    const char* name;
    QWidget* row;
    const char* tip;
  };
  // The trusted entry is the option check box, found by its option key, and not the surrounding
  // trustedRow, because the tip is set on the check box.
  const Row rows[] = {{"bot", in<QWidget>(section.get(), "botRow"), "enable-bot-tip"},
                      {"trusted", in<QWidget>(section.get(), "enable-trusted-devices"), "enable-trusted-devices-tip"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.row, nullptr);
    const QString tip = QString::fromLatin1(r.tip);
    // A tip of something else stands in for "nothing shown" (a hidden tip
    // fades out on Qt's own timer).
    const QString other = QStringLiteral("other");
    const auto showOther = [&] { QToolTip::showText(r.row->mapToGlobal(QPoint(2, 2)), other, page); };
    showOther();
    // Qt's own tooltip request, from the row or a child, shows nothing.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), r.row->mapToGlobal(QPoint(2, 2)));
    // Sent to the inner check box: Qt passes an unhandled tooltip request up to the parents, so
    // this one event tests the child and the row.
    QApplication::sendEvent(r.row->findChild<QCheckBox*>(), &help);
    EXPECT_EQ(QToolTip::text(), other);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), r.row->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(r.row, &enter);
    // The window's clock is moved by hand: 299 ms is just short of the delay, and the next 1 ms
    // reaches 300.
    w.clock->advance(299);
    EXPECT_EQ(QToolTip::text(), other);
    w.clock->advance(1);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), tip);
    // A rest shorter than the delay shows nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(r.row, &leave);
    showOther();
    QApplication::sendEvent(r.row, &enter);
    w.clock->advance(200);
    QApplication::sendEvent(r.row, &leave);
    // The pointer left after 200 ms. Had leaving not cancelled the wait, the 300 ms would run out
    // during this step and replace the other tip.
    w.clock->advance(1000);
    EXPECT_EQ(QToolTip::text(), other);
  }
  // The tooltip is shared by the whole application, so it is hidden before another test runs.
  QToolTip::hideText();
}

// Saves light and dark pictures of the rows in both lock states. It checks that saving succeeded,
// not what the pictures show.
TEST_F(SecuritySectionsTest, PictureOfTheRowsUnlockedAndLocked) {
  options["direct-server"] = "Y";
  options["allow-auto-disconnect"] = "Y";
  options["whitelist"] = "10.0.0.0/8";
  w.fake->setHandler("main_has_valid_2fa_sync",
                     [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  // Set before the button is built, which reads the status on construction, so no notify() is
  // needed.
  ffi->serverModel->connectStatus = 1;
  for (const bool enabled : {true, false}) {
    auto* column = new QWidget(page);
    auto* layout = new QVBoxLayout(column);
    layout->addWidget(new Card(*w.ctx, QStringLiteral("2FA"), {tfa(*w.ctx, enabled, {})}, column));
    layout->addWidget(new Card(*w.ctx, QStringLiteral("ID"), {changeId(*w.ctx, enabled)}, column));
    layout->addWidget(
        new Card(*w.ctx, QStringLiteral("Security"),
                 {shareRdp(*w.ctx, enabled, {}), directIp(*w.ctx, enabled, {}), whitelist(*w.ctx, enabled),
                  idWhitelist(*w.ctx, enabled), autoDisconnect(*w.ctx, enabled, {})},
                 column));
    layout->addStretch();
    column->setGeometry(0, 0, 800, 640);
    column->show();
    settle();
    const QString name =
        enabled ? QStringLiteral("security_rows_unlocked") : QStringLiteral("security_rows_locked");
    EXPECT_TRUE(test::saveScreenshot(*host, name + QStringLiteral("_light")));
    host->setPalette(test::screenshotPalette(true));
    EXPECT_TRUE(test::saveScreenshot(*host, name + QStringLiteral("_dark")));
    // Back to the default palette, or the light picture of the next round would be taken in dark
    // colours.
    host->setPalette(QPalette());
    // Removes this round's rows with their column, so they do not remain on the page behind the
    // next one.
    delete column;
  }
}

}  // namespace
}  // namespace ui::settings
