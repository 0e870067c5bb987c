// The file-transfer dialogs offscreen: texts, the "all conflicts" box,
// buttons and keys with their answers, sizes, the rename field and its
// error, and their pictures.
#include "ui/views/file_transfer_dialogs.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Hosts the dialogs in an 800 by 600 root overlay over a blank page, with a fake bridge behind the
// window. A test opens a dialog, drains the event queue so that its widgets exist, acts on them
// through their object names or button texts, and settles before it looks at the manager again.
class FileDialogViewTest : public ::testing::Test {
 protected:
  FileDialogViewTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    // A focus widget exists only in an active window, and the key tests send their events to
    // QApplication::focusWidget().
    QApplication::setActiveWindow(host.get());
    // Returns each key as its own translation, so the tests compare with the untranslated text.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // Goes by the shown text and returns the first match, or null when no button has it.
  QPushButton* button(const char* text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromLatin1(text)) return b;
    }
    return nullptr;
  }
  // Shows the overwrite question and answers what it closed with.
  void askOverwrite(bool identical, bool applyToAll) {
    FileOverwriteQuestion q;
    q.title = QStringLiteral("Overwrite");
    // The tags would vanish from view if the label took the path as rich text.
    q.content = QStringLiteral("/home/u/<b>report</b>.txt");
    q.showCheckbox = true;
    q.isIdentical = identical;
    q.applyToAll = applyToAll;
    q.setApplyToAll = [this](bool v) { ticked = v; };
    // Skip and an answer that never came both mean an empty optional, so this flag is what tells
    // them apart.
    answered = false;
    dialogs.overwriteQuestion(mgr, q).then([this](bridge::Outcome<std::optional<bool>> r) {
      answered = true;
      // A failed outcome is folded into no value as well.
      answer = r ? r.value() : std::nullopt;
    });
    test::drain();
  }
  // Draining alone may leave objects passed to deleteLater alive. Sending the deferred deletes
  // removes a closed dialog's widgets, so the next find cannot return a stale one.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Declared first so that it is destroyed last: host and mgr are both built on its context.
  test::TestWindow w{bridge::DesktopType::fileTransfer};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  QtFileTransferDialogs dialogs;
  bool answered = false;
  std::optional<bool> answer;
  // The last value the box reported; empty until the first toggle.
  std::optional<bool> ticked;
};

TEST_F(FileDialogViewTest, OverwriteShowsThePathAsTextAndTheTipOnlyForIdenticalFiles) {
  askOverwrite(true, false);
  auto* path = find<QLabel>("overwritePath");
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->text(), QStringLiteral("/home/u/<b>report</b>.txt"));
  EXPECT_EQ(path->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>("overwriteAsk")->text(), QStringLiteral("This file exists, skip or overwrite this file?"));
  ASSERT_NE(find<QLabel>("identicalTip"), nullptr);
  EXPECT_EQ(find<QLabel>("identicalTip")->text(), QStringLiteral("identical_file_tip"));
  auto* content = find<QWidget>("overwriteContent");
  EXPECT_EQ(content->width(), 400);
  EXPECT_GE(content->height(), 100);
  EXPECT_EQ(find<QLabel>("fileDialogTitleText")->text(), QStringLiteral("Overwrite"));
  // The red sign is a picture, and every button shows its sign.
  ASSERT_NE(find<QLabel>("fileDialogWarningSign"), nullptr);
  EXPECT_FALSE(find<QLabel>("fileDialogWarningSign")->pixmap().isNull());
  for (const char* b : {"Cancel", "Skip", "OK"}) {
    ASSERT_NE(button(b), nullptr) << b;
    EXPECT_FALSE(button(b)->icon().isNull()) << b;
  }
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("file_overwrite_dialog")));
  // Closing from outside, with no button pressed, must still complete the future, and without a
  // value.
  mgr.dismissAll();
  settle();
  EXPECT_TRUE(answered);
  EXPECT_EQ(answer, std::nullopt);

  // The first dialog is settled by now, so a tip found here could only belong to the new one.
  askOverwrite(false, false);
  EXPECT_EQ(find<QLabel>("identicalTip"), nullptr);
}

TEST_F(FileDialogViewTest, OverwriteButtonsKeysAndTheBoxAnswerAsTheyShould) {
  struct OverwriteButtonCase {
    const char* button;  // null: a key
    Qt::Key key;
    std::optional<bool> expected;
  };
  // Rows with a button fill the key with Qt::Key_unknown, which is then not read; rows with a null
  // button send the key instead.
  const OverwriteButtonCase cases[] = {
      {"OK", Qt::Key_unknown, true},        {"Skip", Qt::Key_unknown, std::nullopt},
      {"Cancel", Qt::Key_unknown, false},   {nullptr, Qt::Key_Return, true},
      {nullptr, Qt::Key_Escape, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button ? c.button : (c.key == Qt::Key_Return ? "Enter" : "Escape"));
    askOverwrite(false, true);
    auto* box = find<QCheckBox>("applyToAllBox");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isChecked());  // shows the model's flag
    if (c.button) {
      ASSERT_NE(button(c.button), nullptr);
      button(c.button)->click();
    } else {
      // Goes to whatever has the focus, so this also checks that the open dialog receives the
      // keys.
      QTest::keyClick(QApplication::focusWidget(), c.key);
    }
    settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, c.expected);
    // The dialog must have left the manager too, not just given its answer.
    EXPECT_TRUE(mgr.tags().empty());
  }
  askOverwrite(false, false);
  // Clicks near the left edge, where the tick box is drawn, since the middle of the widget may lie
  // past it.
  QTest::mouseClick(find<QCheckBox>("applyToAllBox"), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
  // Checked with the dialog still open: the toggle is reported at once, not on closing.
  EXPECT_EQ(ticked, true);
  QTest::mouseClick(find<QCheckBox>("applyToAllBox"), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
  EXPECT_EQ(ticked, false);
}

TEST_F(FileDialogViewTest, DeleteWarnsItIsIrreversibleAndAnswersOkOrCancel) {
  for (const char* pressed : {"OK", "Cancel"}) {
    SCOPED_TRACE(pressed);
    FileDeleteQuestion q;
    q.title = QStringLiteral("Not an empty directory (1/3)");
    q.content = QStringLiteral("Are you sure you want to delete the file of this directory?\n\n/srv/d/a.txt");
    q.showCheckbox = true;
    q.setApplyToAll = [this](bool v) { ticked = v; };
    // The outer optional says whether the callback ran; the inner one holds the dialog's answer.
    std::optional<std::optional<bool>> got;
    // got is captured by reference, so the dialog has to be answered and settled before this pass
    // of the loop ends.
    dialogs.deleteQuestion(mgr, q).then([&](bridge::Outcome<std::optional<bool>> r) { got = r.value(); });
    test::drain();
    EXPECT_EQ(find<QLabel>("irreversibleText")->text(), QStringLiteral("This is irreversible!"));
    EXPECT_TRUE(find<QLabel>("irreversibleText")->font().bold());
    EXPECT_EQ(find<QWidget>("deleteContent")->width(), 400);
    EXPECT_GE(find<QWidget>("deleteContent")->height(), 100);
    EXPECT_FALSE(find<QCheckBox>("applyToAllBox")->isChecked());
    if (std::string(pressed) == "OK") {
      EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("file_delete_dialog")));
    }
    button(pressed)->click();
    settle();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::optional<bool>(std::string(pressed) == "OK"));
  }
  // showCheckbox keeps its default here, and the box must then be missing altogether.
  FileDeleteQuestion plain;
  plain.title = QStringLiteral("Are you sure you want to delete this file?");
  plain.content = QStringLiteral("/srv/a.txt");
  static_cast<void>(dialogs.deleteQuestion(mgr, plain));
  test::drain();
  EXPECT_EQ(find<QCheckBox>("applyToAllBox"), nullptr);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(mgr.tags().empty());
}

TEST_F(FileDialogViewTest, RenameFieldIsPrefilledFocusedAndItsErrorGoesWhenTyping) {
  QStringList submitted;
  FileRenameRequest request;
  request.label = QStringLiteral("Rename a.txt");
  request.initialName = QStringLiteral("a.txt");
  // Plays the caller's part: turns down b.txt through setError and closes for any other name.
  request.submit = [&](const QString& name, std::function<void(const QString&)> setError, std::function<void()> close) {
    submitted << name;
    if (name == u"b.txt") {
      setError(QStringLiteral("Already exists"));
    } else {
      close();
    }
  };
  // Passes a copy, so request can serve again for the second dialog below.
  dialogs.renameDialog(mgr, request);
  test::drain();
  auto* field = find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("a.txt"));
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_LE(find<QWidget>("renameContent")->width(), 500);
  EXPECT_EQ(find<QLabel>("renameLabel")->text(), QStringLiteral("Rename a.txt"));
  auto* error = find<QLabel>("renameError");
  EXPECT_FALSE(error->isVisible());

  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("b.txt"));
  QTest::keyClick(field, Qt::Key_Return);
  test::drain();
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Already exists"));
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("file_rename_dialog")));
  // Backspace turns b.txt into b.tx and hides the error; the x typed next makes b.txx, the second
  // name submitted.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_FALSE(error->isVisible());
  QTest::keyClicks(field, QStringLiteral("x"));
  button("OK")->click();
  settle();
  EXPECT_EQ(submitted, (QStringList{QStringLiteral("b.txt"), QStringLiteral("b.txx")}));
  EXPECT_TRUE(mgr.tags().empty());

  dialogs.renameDialog(mgr, request);
  test::drain();
  // Escape must close without submitting, so the count stays at the two names from before.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(submitted.size(), 2);
}

}  // namespace
}  // namespace ui
