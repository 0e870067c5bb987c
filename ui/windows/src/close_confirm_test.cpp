// The close-confirmation question, offscreen over the window's root overlay.
#include "ui/windows/close_confirm.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/overlay_host.hpp"

namespace ui {
namespace {

// Opens the dialog in the constructor and drains the queue, so each test starts with the question
// on screen. The fake translation returns the key itself, which lets the tests find the buttons by
// their English text.
class CloseConfirmTest : public ::testing::Test {
 protected:
  CloseConfirmTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    host->resize(800, 600);
    host->show();
    // The Escape test sends its key to the focus widget, and Qt has one only inside the active
    // window.
    QApplication::setActiveWindow(host.get());
    w.fake->setHandler("translate", [](const bridge::FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    closeConfirmDialog(*w.ctx, manager).then([this](bridge::Outcome<bool> r) {
      ASSERT_TRUE(r.ok());
      answer = r.value();
    });
    test::drain();
  }

  // Null when no button carries the text, so the tests assert before they click.
  QPushButton* button(const QString& text) const {
    for (QPushButton* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  test::TestWindow w;
  std::unique_ptr<OverlayHost> host;
  // Must stay below w, because its initialiser dereferences w.ctx.
  OverlayDialogManager manager{*w.ctx};
  // Empty until the dialog ends, which keeps an unanswered question apart from a false answer.
  std::optional<bool> answer;
};

TEST_F(CloseConfirmTest, EscapeAnswersFalseAndStoresNothing) {
  auto* box = host->findChild<QCheckBox*>(QStringLiteral("confirmClosingTabs"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  test::drain();
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
  // Neither a layer nor a tag may stay behind once the dialog has closed.
  EXPECT_EQ(host->layerCount(), 0u);
  EXPECT_TRUE(manager.tags().empty());
}

TEST_F(CloseConfirmTest, OkWithTheBoxClearedStoresNAndAnswersTrue) {
  auto* box = host->findChild<QCheckBox*>(QStringLiteral("confirmClosingTabs"));
  ASSERT_NE(box, nullptr);
  box->setChecked(false);
  QPushButton* ok = button(QStringLiteral("OK"));
  ASSERT_NE(ok, nullptr);
  ok->click();
  test::drain();
  EXPECT_EQ(answer, std::optional<bool>(true));
  const auto stored = w.fake->callsOf("main_set_local_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["key"], "enable-confirm-closing-tabs");
  // The cleared box is stored as the text "N", and exactly once.
  EXPECT_EQ(stored[0]["value"], "N");
  EXPECT_EQ(host->layerCount(), 0u);
}

TEST_F(CloseConfirmTest, CancelAnswersFalseAndStoresNothing) {
  QPushButton* cancel = button(QStringLiteral("Cancel"));
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  test::drain();
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
}

}  // namespace
}  // namespace ui
