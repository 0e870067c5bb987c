// A session's image-quality and trackpad-speed dialogs offscreen on the fake
// core and virtual time: what each shows, what its controls send, their
// pictures light and dark, and that opening and closing them leaves nothing
// behind.
#include "ui/views/setting_widgets.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/core/registry.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/theme.hpp"
#include "ui/models/toolbar_session_fixture.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/session_dialogs.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// A plain pass over the events does not carry out deleteLater when no event loop runs, so deferred
// deletes are sent by hand; the second drain runs what those deletions set off.
void widgetsSettle() {
  test::drain();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  test::drain();
}

// A fake session inside a shown host window, with helpers to open the dialogs, move virtual time
// and read what was sent. s is declared first and so destroyed last; the destructor drops the host
// and settles while the context still exists.
struct DialogSession {
  test::ToolbarSession s;
  std::unique_ptr<OverlayHost> host;
  int storedSpeed = 100;

  DialogSession() {
    host = std::make_unique<OverlayHost>(*s.w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    new ThemeApplier(*s.w.ctx, host.get());
    host->resize(720, 480);
    host->show();
    // Focus needs an active window, and the setFocus calls in the tests depend on it.
    QApplication::setActiveWindow(host.get());
    s.w.fake->setHandler("main_is_using_public_server",
                         [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(false); });
    // Setting and getting share storedSpeed, so a dialog opened again reads the speed saved
    // before.
    s.w.fake->setHandler("session_set_trackpad_speed", [this](const FakeJson& a) -> bridge::FakeAnswer {
      storedSpeed = a["value"].get<int>();
      return FakeJson();
    });
    s.w.fake->setHandler("session_get_trackpad_speed",
                         [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(storedSpeed); });
    // This version is offered both the frame rate and "More"; the old-peer test lowers it to 1.1.9
    // and gets neither.
    s.pi().version = QStringLiteral("1.2.2");
    ConnectionTypeState::init(*s.w.ctx, test::ToolbarSession::kPeer);
    ConnectionTypeState::find(*s.w.ctx, test::ToolbarSession::kPeer).setDirect(true);
    // The session object opens the real dialogs.
    s.w.ctx->registry().put<SettingsDialogs>(QString(), std::make_shared<ViewSettingsDialogs>(*s.w.ctx));
  }
  ~DialogSession() {
    host.reset();
    widgetsSettle();
  }
  // Skips widgets hidden inside the host, so a null result means nothing by that name is showing,
  // even if a deletion is still due.
  template <class T = QWidget>
  T* find(const char* name) const {
    for (auto* c : host->findChildren<T*>(QString::fromLatin1(name))) {
      if (c->isVisibleTo(host.get())) return c;
    }
    return nullptr;
  }
  void advance(int64_t ms) {
    s.w.clock->advance(ms);
    widgetsSettle();
  }
  // Takes one integer argument from each recorded call, so a wrong number of calls fails the
  // comparison as well as a wrong value.
  std::vector<int> sent(const char* op, const char* arg) const {
    std::vector<int> out;
    for (const auto& a : s.w.fake->callsOf(op)) out.push_back(a[arg].get<int>());
    return out;
  }
  void openQuality() {
    s.ffi->settingsDialogs().customImageQualityDialog(s.ffi->sessionId, test::ToolbarSession::kPeer, *s.ffi);
    widgetsSettle();
  }
  void openTrackpad() {
    s.ffi->settingsDialogs().trackpadSpeedDialog(s.ffi->sessionId, *s.ffi);
    widgetsSettle();
  }
  // Settles after each theme change so the picture shows the new colours, and returns to light for
  // the rest of the test.
  void pictures(const QString& name) {
    for (bool dark : {false, true}) {
      themeMode(*s.w.ctx).set(dark ? ThemeMode::dark : ThemeMode::light);
      widgetsSettle();
      EXPECT_TRUE(
          test::saveScreenshot(*host, name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light"))));
    }
    themeMode(*s.w.ctx).set(ThemeMode::light);
  }
};

TEST(CustomImageQualityDialogTest, SlidersShowAndSendTheirValuesOnceSettled) {
  DialogSession d;
  // The answers are queued before opening because the dialog's coroutine asks for them before it
  // shows anything; quality comes as a list, frame rate as text.
  d.s.w.fake->push("session_get_custom_image_quality", FakeJson(std::vector<int>{57}));
  d.s.w.fake->push("session_get_option", FakeJson("24"));
  d.openQuality();
  ASSERT_NE(d.find("customImageQualityDialog"), nullptr);
  auto* quality = d.find<QSlider>("qualitySlider");
  auto* fps = d.find<QSlider>("fpsSlider");
  auto* more = d.find<QCheckBox>("moreQuality");
  ASSERT_NE(quality, nullptr);
  ASSERT_NE(fps, nullptr);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(d.find<QLabel>("qualityValue")->text(), QStringLiteral("57%"));
  EXPECT_EQ(d.find<QLabel>("fpsValue")->text(), QStringLiteral("24"));
  // Positions 0 to 18 cover 10% to 100% in steps of 5.
  EXPECT_EQ(quality->maximum(), 18);
  EXPECT_EQ(fps->maximum(), 23);
  EXPECT_FALSE(more->isChecked());
  d.pictures(QStringLiteral("session_custom_image_quality"));

  // Three moves within a second: one quality, with the untouched frame rate.
  quality->setFocus();
  // 57% sits on the position of 55%, so three steps right give 60, 65 and 70.
  QTest::keyClick(quality, Qt::Key_Right);
  d.advance(300);
  QTest::keyClick(quality, Qt::Key_Right);
  d.advance(300);
  QTest::keyClick(quality, Qt::Key_Right);
  EXPECT_EQ(d.find<QLabel>("qualityValue")->text(), QStringLiteral("70%"));
  // Each move restarts the wait: 600 ms lie between the first and the third, yet nothing goes out
  // until a full 1000 ms after the last.
  d.advance(999);
  EXPECT_TRUE(d.sent("session_set_custom_image_quality", "value").empty());
  d.advance(1);
  EXPECT_EQ(d.sent("session_set_custom_image_quality", "value"), std::vector<int>{70});
  // The frame rate goes out as the 24 that was read, not the 25 its slider stands on.
  EXPECT_EQ(d.sent("session_set_custom_fps", "fps"), std::vector<int>{24});

  // "More" widens the slider to 2000 by 10.
  more->click();
  EXPECT_EQ(quality->maximum(), 199);
  // Position 199 is 10 + 199 * 10 = 2000.
  quality->setValue(quality->maximum());
  EXPECT_EQ(d.find<QLabel>("qualityValue")->text(), QStringLiteral("2000%"));
  // Turning "More" off cuts 2000% down to 100%, the top of the narrow range.
  more->click();
  EXPECT_EQ(d.find<QLabel>("qualityValue")->text(), QStringLiteral("100%"));
  EXPECT_EQ(quality->value(), 18);
  // From the position of 25, two steps up are 30 and 35.
  fps->setValue(fps->value() + 2);
  EXPECT_EQ(d.find<QLabel>("fpsValue")->text(), QStringLiteral("35"));
  // Pressed with 100 and 35 still waiting: both go out without any movement of the clock.
  d.find<QPushButton>("customImageQualityClose")->click();
  widgetsSettle();
  EXPECT_EQ(d.find("customImageQualityDialog"), nullptr);
  // A leftover timer would send again now and add a third entry to a list.
  d.advance(1000);
  EXPECT_EQ(d.sent("session_set_custom_image_quality", "value"), (std::vector<int>{70, 100}));
  EXPECT_EQ(d.sent("session_set_custom_fps", "fps"), (std::vector<int>{24, 35}));
}

TEST(CustomImageQualityDialogTest, AnOldPeerGetsNeitherRowAndCloseSendsTheQualityOnly) {
  DialogSession d;
  d.s.pi().version = QStringLiteral("1.1.9");
  d.openQuality();
  ASSERT_NE(d.find("customImageQualityDialog"), nullptr);
  EXPECT_EQ(d.find("fpsSlider"), nullptr);
  EXPECT_EQ(d.find("moreQuality"), nullptr);
  // Nothing was moved here, yet closing still sends the quality, while the frame rate, hidden for
  // this peer, is left out.
  d.find<QPushButton>("customImageQualityClose")->click();
  widgetsSettle();
  EXPECT_EQ(d.sent("session_set_custom_image_quality", "value"), std::vector<int>{50});
  EXPECT_EQ(d.s.w.fake->countOf("session_set_custom_fps"), 0u);
  EXPECT_TRUE(d.s.ffi->dialogManager().tags().empty());
}

TEST(TrackpadSpeedDialogTest, FieldAndSliderStayInStepAndOkStores) {
  DialogSession d;
  d.s.ffi->inputModel->trackpadSpeed = 100;
  d.openTrackpad();
  auto* slider = d.find<QSlider>("trackpadSlider");
  auto* field = d.find<QLineEdit>("trackpadSpeedField");
  ASSERT_NE(slider, nullptr);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("100"));
  EXPECT_EQ(slider->maximum(), 99);
  d.pictures(QStringLiteral("session_trackpad_speed"));

  // "5" leaves the slider; OK shows the red notice and keeps the dialog.
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("5"));
  // 5 lies below the smallest speed of 10, so the editor's speed stays 100 and the slider at
  // position 9.
  EXPECT_EQ(slider->value(), 9);
  d.find<QPushButton>("trackpadOk")->click();
  widgetsSettle();
  ASSERT_EQ(d.s.w.toasts->notices.size(), 1u);
  EXPECT_EQ(d.s.w.toasts->notices[0].text, QStringLiteral("Invalid format: 10-1000"));
  EXPECT_TRUE(d.s.w.toasts->notices[0].options.error);
  ASSERT_NE(d.find("trackpadSpeedDialog"), nullptr);
  QTest::keyClick(field, Qt::Key_Return);  // one notice per Enter
  widgetsSettle();
  EXPECT_EQ(d.s.w.toasts->notices.size(), 2u);

  // "250" moves the slider; the slider then writes the field.
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("250"));
  // 10 + 24 * 10 = 250, and the next position, 25, then stands for 260.
  EXPECT_EQ(slider->value(), 24);
  slider->setValue(slider->value() + 1);
  EXPECT_EQ(field->text(), QStringLiteral("260"));
  d.find<QPushButton>("trackpadOk")->click();
  widgetsSettle();
  EXPECT_EQ(d.sent("session_set_trackpad_speed", "value"), std::vector<int>{260});
  EXPECT_EQ(d.s.ffi->inputModel->trackpadSpeed, 260);
  EXPECT_EQ(d.find("trackpadSpeedDialog"), nullptr);

  // Enter in the field saves what it holds; Escape closes without a call.
  d.openTrackpad();
  field = d.find<QLineEdit>("trackpadSpeedField");
  field->setFocus();
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("1000"));
  QTest::keyClick(field, Qt::Key_Return);
  widgetsSettle();
  EXPECT_EQ(d.sent("session_set_trackpad_speed", "value"), (std::vector<int>{260, 1000}));
  EXPECT_EQ(d.find("trackpadSpeedDialog"), nullptr);
  EXPECT_EQ(d.s.w.toasts->notices.size(), 2u);
  d.openTrackpad();
  QTest::keyClick(d.find<QLineEdit>("trackpadSpeedField"), Qt::Key_Escape);
  widgetsSettle();
  EXPECT_EQ(d.find("trackpadSpeedDialog"), nullptr);
  EXPECT_EQ(d.s.w.fake->countOf("session_set_trackpad_speed"), 2u);
}

TEST(TrackpadSpeedDialogTest, WhileSavingTheButtonsRest) {
  DialogSession d;
  d.openTrackpad();
  auto* field = d.find<QLineEdit>("trackpadSpeedField");
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("300"));
  // Holding the core's answer keeps the save running, so the guards can be looked at before
  // release lets the dialog close.
  d.s.w.fake->hold("session_set_trackpad_speed");
  d.find<QPushButton>("trackpadOk")->click();
  widgetsSettle();
  EXPECT_FALSE(d.find<QPushButton>("trackpadOk")->isEnabled());
  EXPECT_FALSE(d.find<QPushButton>("trackpadCancel")->isEnabled());
  // Enter would start a second save and Escape would close the dialog; both must end at the saving
  // check.
  QTest::keyClick(field, Qt::Key_Return);
  QTest::keyClick(field, Qt::Key_Escape);
  widgetsSettle();
  EXPECT_EQ(d.s.w.fake->countOf("session_set_trackpad_speed"), 1u);
  ASSERT_NE(d.find("trackpadSpeedDialog"), nullptr);
  d.s.w.fake->release();
  widgetsSettle();
  EXPECT_EQ(d.find("trackpadSpeedDialog"), nullptr);
}

// Opening and closing either dialog many times leaves no layer, widget,
// timer or registered object behind.
TEST(SettingWidgetsMemoryTest, ManyOpenCloseCyclesLeaveNothingBehind) {
  DialogSession d;
  // One round of each comes first: things made once and kept are then part of the counts, and any
  // growth after it comes from the cycles.
  d.openQuality();
  d.find<QPushButton>("customImageQualityClose")->click();
  d.openTrackpad();
  d.s.ffi->dialogManager().dismissAll();
  widgetsSettle();
  const auto widgets = QApplication::allWidgets().size();
  const auto registered = d.s.w.ctx->registry().size();
  for (int i = 0; i < 1000; ++i) {
    d.openQuality();
    if (i % 2 == 0) {
      // A move whose value goes out after the dialog closed.
      auto* slider = d.find<QSlider>("qualitySlider");
      // Picks a position other than the present one, since setting the same value again emits no
      // valueChanged.
      slider->setValue(slider->value() == 0 ? 1 : 0);
    }
    d.find<QPushButton>("customImageQualityClose")->click();
    widgetsSettle();
    d.openTrackpad();
    if (i % 2 == 0) {
      d.find<QPushButton>("trackpadCancel")->click();
    } else {
      QTest::keyClick(d.find<QLineEdit>("trackpadSpeedField"), Qt::Key_Escape);
    }
    widgetsSettle();
    // Lets the full second pass so that waiting sends run out within this round.
    d.advance(1000);
  }
  EXPECT_TRUE(d.host->layers().empty());
  EXPECT_TRUE(d.s.ffi->dialogManager().tags().empty());
  EXPECT_EQ(QApplication::allWidgets().size(), widgets);
  EXPECT_EQ(d.s.w.clock->pending(), 0u);
  EXPECT_EQ(d.s.w.ctx->registry().size(), registered);
}

}  // namespace
}  // namespace ui
