// The Wayland keyboard-consent prompt offscreen: its controls, the remember
// box, OK running the sending once with everything disabled meanwhile, and
// Cancel.
#include "ui/views/wayland_keyboard_prompt.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/remote_toolbar/control_actions.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Shows the prompt in a real overlay host over a fake bridge. The constructor drains the event
// queue after showing it, so each test body starts with the dialog already built. Button texts
// come from the fake translate handler, which is why the tests look for labels and keys as they
// are written there.
class WaylandPromptViewTest : public ::testing::Test {
 protected:
  WaylandPromptViewTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    QApplication::setActiveWindow(host.get());
    // The prompt's own texts in English; everything else is its key.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      if (a["name"] == "wayland-keyboard-input-disabled-tip")
        return FakeJson("Keyboard input needs your consent");
      if (a["name"] == "wayland-keyboard-input-consent-tip") {
        return FakeJson(
            "The remote desktop runs under Wayland. Typing on it sends keystrokes through a "
            "virtual keyboard. Allow it for this connection?");
      }
      return a["name"];
    });
    ffi = std::make_shared<FFI>(*w.ctx);
    // The sender counts its calls and then returns the bridge's own pending answer, so a test can
    // hold that answer back and look at the prompt in mid-sending.
    prompt = std::make_shared<WaylandKeyboardPrompt>(
        *w.ctx, ffi->weak(), ffi->sessionId.toText(), QStringLiteral("p"), [this] {
          ++sends;
          return w.ctx->bridge().sessionInputString(ffi->sessionId, QStringLiteral("typed"));
        });
    showWaylandKeyboardPromptView(mgr, prompt);
    test::drain();
  }
  // Compares the whole visible text and returns null when nothing matches, so tests assert on the
  // result before they click it.
  QPushButton* button(const char* text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromLatin1(text)) return b;
    }
    return nullptr;
  }
  QCheckBox* remember() const {
    return host->findChild<QCheckBox*>(QStringLiteral("waylandKeyboardRemember"));
  }

  // Declared first because the host, the manager and the FFI are built from its context; members
  // are destroyed in reverse, so it also outlives them.
  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<WaylandKeyboardPrompt> prompt;
  int sends = 0;
};

TEST_F(WaylandPromptViewTest, OkSendsOnceWithTheControlsDisabledThenCloses) {
  ASSERT_NE(button("OK"), nullptr);
  ASSERT_NE(button("Cancel"), nullptr);
  ASSERT_NE(button("Why this happens"), nullptr);
  ASSERT_NE(remember(), nullptr);
  EXPECT_EQ(remember()->text(), QStringLiteral("remember-wayland-keyboard-choice-tip"));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("wayland_keyboard_prompt")));

  // Aims 8 pixels from the left edge, on the box itself, because the widget may be wider than the
  // part that reacts to clicks.
  QTest::mouseClick(remember(), Qt::LeftButton, {}, QPoint(8, remember()->height() / 2));
  EXPECT_TRUE(prompt->rememberChoice());

  // Must come before the click on OK. Without the hold, the sending could finish during the drain
  // and the disabled state would never be seen.
  w.fake->hold("session_input_string");
  QTest::mouseClick(button("OK"), Qt::LeftButton);
  test::drain();
  EXPECT_EQ(sends, 1);
  EXPECT_FALSE(button("OK")->isEnabled());
  EXPECT_FALSE(button("Cancel")->isEnabled());
  EXPECT_FALSE(remember()->isEnabled());
  // Keys reach the dialog without passing through the disabled buttons, so a count still at 1
  // shows that the prompt itself turns repeats away.
  QTest::keyClick(host.get(), Qt::Key_Escape);  // nothing while sending
  QTest::keyClick(host.get(), Qt::Key_Return);
  test::drain();
  EXPECT_EQ(sends, 1);
  EXPECT_FALSE(prompt->closed());

  w.fake->release("session_input_string");
  test::drain();
  EXPECT_TRUE(prompt->closed());
  EXPECT_TRUE(mgr.tags().empty());
  // The ticked box leads to one stored option, and the keys pressed during the sending add no
  // second one.
  EXPECT_EQ(w.fake->callsOf("main_set_peer_option").size(), 1u);
}

TEST_F(WaylandPromptViewTest, CancelClosesWithoutSending) {
  ASSERT_NE(button("Cancel"), nullptr);
  QTest::mouseClick(button("Cancel"), Qt::LeftButton);
  test::drain();
  EXPECT_TRUE(prompt->closed());
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(sends, 0);
}

// Here the manager ends the dialog without the prompt having asked. The prompt must still learn of
// it and count as closed, so that a late enableAndContinue sends nothing.
TEST_F(WaylandPromptViewTest, ClosingTheDialogElsewhereEndsThePrompt) {
  mgr.dismissAll();
  test::drain();
  EXPECT_TRUE(prompt->closed());
  prompt->enableAndContinue();
  test::drain();
  EXPECT_EQ(sends, 0);
}

}  // namespace
}  // namespace ui
