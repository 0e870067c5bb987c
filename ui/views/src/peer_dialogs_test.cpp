// The rename dialog and the delete confirmation of the peer cards: trimming,
// the validator keeping the dialog open, Cancel and Escape, and the delete
// confirmation staying open while its action runs.
#include "ui/views/peer_dialogs.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "ui/core/test_window.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The dialogs open through `mgr` and appear as children of `host`, so the tests reach them by
// object name. `w` is declared first because both `host` and `mgr` are built from `*w.ctx`, and
// members are destroyed in reverse order.
class PeerDialogTest : public ::testing::Test {
 protected:
  PeerDialogTest() {
    // Echoes the key behind a "tr:" prefix, so an expectation can tell a translated text
    // ("tr:Rename") from one shown as given.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return "tr:" + a["name"].get<std::string>();
    });
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 600);
    host->show();
    // Offscreen, nothing activates the window by itself, and QApplication::focusWidget() needs an
    // active one; the tests check the focus and send Escape to that widget.
    QApplication::setActiveWindow(host.get());
  }
  template <class W>
  W* find(const char* name) const {
    return host->findChild<W*>(QString::fromLatin1(name));
  }
  // Draining alone can leave widgets released with deleteLater() alive. Sending the DeferredDelete
  // events removes them, so a later find() by name can't return a widget of a dialog that has
  // already closed.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  bool open() const { return !mgr.tags().empty(); }

  test::TestWindow w{bridge::DesktopType::main};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
};

TEST_F(PeerDialogTest, RenameTrimsOnOkAndAFailingValidatorKeepsItOpen) {
  QStringList submitted;
  QStringList validated;
  int cancelled = 0;
  auto validator = [&](const QString& text) -> std::optional<QString> {
    validated << text;
    if (text.isEmpty()) return QStringLiteral("Can not be empty");
    return std::nullopt;
  };
  renameDialog(mgr, QStringLiteral("Office"), [&](const QString& name) { submitted << name; }, validator,
               [&] { ++cancelled; });
  settle();
  auto* field = find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("Office"));
  EXPECT_EQ(QApplication::focusWidget(), field);
  EXPECT_EQ(find<QLabel>("renameTitle")->text(), QStringLiteral("tr:Rename"));
  EXPECT_EQ(find<QLabel>("renameNameLabel")->text(), QStringLiteral("tr:Name"));
  auto* error = find<QLabel>("renameError");
  EXPECT_FALSE(error->isVisible());

  // The validator sees the text as typed; its error shows and the dialog stays.
  field->clear();
  // The field is empty here, so the validator gets "" and returns its error, and the submit
  // callback must not run.
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(open());
  EXPECT_TRUE(error->isVisible());
  EXPECT_EQ(error->text(), QStringLiteral("Can not be empty"));
  EXPECT_TRUE(submitted.isEmpty());
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("peer_rename_dialog")));

  // The field was cleared above, so the typed text is the whole content. The validator gets "
  // Desk  " with its spaces, while the submit callback gets "Desk".
  QTest::keyClicks(field, QStringLiteral("  Desk  "));
  find<QPushButton>("renameOk")->click();
  settle();
  EXPECT_EQ(validated, (QStringList{QString(), QStringLiteral("  Desk  ")}));
  EXPECT_EQ(submitted, QStringList{QStringLiteral("Desk")});
  EXPECT_EQ(cancelled, 0);
  EXPECT_FALSE(open());
}

TEST_F(PeerDialogTest, RenameCancelAndEscapeRunOnCancelWithoutSubmitting) {
  int submitted = 0;
  int cancelled = 0;
  // One pass closes with Escape and the other with the button; each must run onCancel once, which
  // gives the total of 2 below.
  for (const bool escape : {true, false}) {
    renameDialog(
        mgr, QStringLiteral("a"), [&](const QString&) { ++submitted; },
        [](const QString&) -> std::optional<QString> { return QStringLiteral("bad"); }, [&] { ++cancelled; });
    settle();
    // A rejected OK first: Cancel still runs afterwards.
    QTest::keyClick(find<QLineEdit>("renameField"), Qt::Key_Return);
    settle();
    ASSERT_TRUE(open());
    if (escape) {
      // Sent to whatever holds the focus, as a real key press would be, so Escape has to work from
      // inside the dialog.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else {
      find<QPushButton>("renameCancel")->click();
    }
    settle();
    EXPECT_FALSE(open()) << escape;
  }
  EXPECT_EQ(cancelled, 2);
  EXPECT_EQ(submitted, 0);

  // Without a validator nor onCancel, OK submits at once and Escape just closes.
  QString got;
  renameDialog(mgr, QStringLiteral(" x "), [&](const QString& n) { got = n; });
  settle();
  QTest::keyClick(find<QLineEdit>("renameField"), Qt::Key_Return);
  settle();
  EXPECT_EQ(got, QStringLiteral("x"));
  // `got` still holds "x" from the dialog before, so an Escape that submitted by mistake would
  // change it to "y".
  renameDialog(mgr, QStringLiteral("y"), [&](const QString& n) { got = n; });
  settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(open());
  EXPECT_EQ(got, QStringLiteral("x"));
}

TEST_F(PeerDialogTest, DeleteAwaitsItsActionThenClosesAndKeepsTheTitleAsGiven) {
  // Left unsettled, this holds the action suspended at its co_await, which gives the test time to
  // look at the dialog in between.
  bridge::Promise<int> pending;
  int runs = 0;
  bool finished = false;
  auto onSubmit = [&]() -> Task<void> {
    ++runs;
    co_await pending.future();
    finished = true;
  };
  const QString title = QStringLiteral("Delete \"Office\"?");
  deleteConfirmDialog(mgr, onSubmit, title);
  settle();
  auto* text = find<QLabel>("deleteTitle");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), title);  // not translated here
  EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("peer_delete_dialog")));

  QTest::keyClick(find<QPushButton>("deleteOk"), Qt::Key_Return);
  settle();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(open());  // still open while the action runs
  find<QPushButton>("deleteOk")->click();
  settle();
  EXPECT_EQ(runs, 1);  // a second OK does not start it again
  // Resumes the suspended action; only now may `finished` turn true and the dialog close.
  pending.settle(bridge::Outcome<int>(1));
  settle();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(open());

  // A fresh dialog with the same action: Escape must close it without a run, so `runs` stays at 1
  // from the first dialog.
  deleteConfirmDialog(mgr, onSubmit, title);
  settle();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(open());
  EXPECT_EQ(runs, 1);
}

TEST_F(PeerDialogTest, DeleteClosesAfterAFailingAction) {
  // The co_return after the throw is what makes this lambda a coroutine. Without it the exception
  // would leave the plain call itself instead of being carried by the returned Task.
  auto onSubmit = []() -> Task<void> {
    throw std::runtime_error("no");
    co_return;
  };
  deleteConfirmDialog(mgr, onSubmit, QStringLiteral("x"));
  settle();
  find<QPushButton>("deleteOk")->click();
  settle();
  EXPECT_FALSE(open());
}

}  // namespace
}  // namespace ui
