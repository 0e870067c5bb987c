// Closing a session and its audit note offscreen on the fake bridge: the
// end-of-connection note dialog's buttons and keys, its answer, the note
// field's keys and cap, the close paths of pages and tabs, the toolbar's
// note dialog, and pictures light and dark.
#include "ui/views/audit_note_dialogs.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/audit_note.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/tab_controller.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Stands in for the window's tabs and counts the close requests, which is how the tests see that a
// connection was closed.
struct AuditTabs final : ConnectionTabs {
  int closed = 0;
  bool isTerminal() const override { return false; }
  std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
  void closeBy(const std::optional<QString>&) override { ++closed; }
};

// Hosts the dialogs in a real overlay window over a fake bridge. Options and the last note live in
// fields the handlers read at each call, so a test changes them midway by plain assignment.
class AuditNoteDialogsTest : public ::testing::Test {
 protected:
  AuditNoteDialogsTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(800, 640);
    host->show();
    QApplication::setActiveWindow(host.get());
    // Echoes the key as the translation, so the tests can look up buttons by their untranslated
    // text.
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // An option that was never set reads as an empty string, because operator[] creates the entry.
    w.fake->setHandler("main_get_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson(local[a["key"].get<std::string>()]);
    });
    w.fake->setHandler("main_set_local_option", [this](const FakeJson& a) -> bridge::FakeAnswer {
      local[a["key"].get<std::string>()] = a["value"].get<std::string>();
      return FakeJson();
    });
    // An audit server and a guid are answered so that the session counts as one a note can be
    // asked for.
    w.fake->setHandler("session_get_audit_server_sync", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("s"); });
    w.fake->setHandler("session_get_audit_guid", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("g-1"); });
    w.fake->setHandler("session_get_last_audit_note",
                       [this](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(lastNote); });
    w.fake->setHandler("will_session_close_close_session", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
    w.fake->setHandler("main_get_api_server", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(""); });
    // Registered before the session object is made, under the empty tag of the window itself.
    w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
    ffi = std::make_shared<FFI>(*w.ctx);
  }
  ~AuditNoteDialogsTest() override {
    // Drops the session object first and then runs the deletions this leaves behind, while the
    // window and the host still exist.
    ffi.reset();
    settle();
  }
  // Lets an action run to its end. Dialogs may be removed with deleteLater, and those deletions
  // are sent explicitly; the second drain handles what they in turn have queued.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::drain();
  }
  // Goes by visibility within the host, not on the screen, so hidden buttons are passed over; null
  // if none matches.
  QPushButton* button(const QString& text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisibleTo(host.get())) return b;
    }
    return nullptr;
  }
  // The tests compare this whole list, so it also proves which buttons are absent.
  QStringList buttonTexts() const {
    QStringList out;
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->isVisibleTo(host.get())) out << b->text();
    }
    return out;
  }
  // Null when no note dialog is open, which the tests use to tell the note dialog from the plain
  // question.
  NoteTextEdit* noteField() const {
    for (auto* e : host->findChildren<NoteTextEdit*>()) {
      if (e->isVisibleTo(host.get())) return e;
    }
    return nullptr;
  }
  // The dialog's answer, once given.
  std::optional<bool> ask(const QString& type = {}) {
    // Clears the previous answer, then opens the dialog. The result is empty while the dialog
    // waits and holds a value at once if it was refused; a later answer lands in the field, so
    // tests read that after their click and settle().
    answer.reset();
    showConnEndAuditDialogCloseCanceled(*ffi, type, QStringLiteral("Title"), QStringLiteral("Text"))
        .then([this](bridge::Outcome<bool> r) { answer = r.ok() && r.value(); });
    settle();
    return answer;
  }

  // Declared first and so destroyed last: the host and the session object both depend on its
  // context.
  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  // Asking is switched on from the start, so a test has to turn it off to see the other path.
  std::map<std::string, std::string> local{{"allow-ask-for-note", "Y"}};
  std::string lastNote;
  std::shared_ptr<AuditTabs> tabs = std::make_shared<AuditTabs>();
  std::shared_ptr<FFI> ffi;
  std::optional<bool> answer;
};

// True means that the tab stays. The three rounds cover Cancel, Escape and OK, the last with the
// checkbox cleared so that the saved option can be seen to block the next dialog.
TEST_F(AuditNoteDialogsTest, ClosingCancelAndEscapeKeepTheTabOkClosesIt) {
  EXPECT_FALSE(ask().has_value());
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));
  ASSERT_NE(host->findChild<QCheckBox*>(QStringLiteral("askForNoteAgain")), nullptr);
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(answer, std::optional<bool>(true));
  EXPECT_EQ(local["allow-ask-for-note"], "Y");  // Cancel stores nothing

  ask();
  QTest::keyClick(noteField(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(answer, std::optional<bool>(true));

  ask();
  host->findChild<QCheckBox*>(QStringLiteral("askForNoteAgain"))->setChecked(false);
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(answer, std::optional<bool>(false));
  EXPECT_EQ(local["allow-ask-for-note"], "");  // off
  // Not allowed any more: no dialog, false at once.
  EXPECT_EQ(ask(), std::optional<bool>(false));
  // The refusal must leave no entry with the dialog manager either.
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
}

TEST_F(AuditNoteDialogsTest, NoteFieldKeysAndCap) {
  ask();
  NoteTextEdit* edit = noteField();
  ASSERT_NE(edit, nullptr);
  // The field's key handling works on the events sent to it, so the keys below go to the edit
  // directly.
  edit->setFocus();
  QTest::keyClicks(edit, QStringLiteral("abcd"));
  // Select "bc" from its end back: the break goes at the anchor (after "c"),
  // nothing replaced, the cursor after it.
  QTextCursor c = edit->textCursor();
  c.setPosition(3);
  c.setPosition(1, QTextCursor::KeepAnchor);
  edit->setTextCursor(c);
  QTest::keyClick(edit, Qt::Key_Return);
  settle();
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("abc\nd"));
  EXPECT_EQ(edit->textCursor().position(), 4);
  // Return made a line break and did not submit the dialog.
  EXPECT_FALSE(answer.has_value());
  // The line break counts as one unit: four letters and the break make 5.
  EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("noteCounter"))->text(), QStringLiteral("5/256"));
  // Typing and pasting stop at 256 units.
  QTest::keyClicks(edit, QString(300, QLatin1Char('x')));
  EXPECT_EQ(edit->toPlainText().size(), 256);
  QApplication::clipboard()->setText(QStringLiteral("more"));
  edit->paste();
  EXPECT_EQ(edit->toPlainText().size(), 256);
  // At the cap Return adds nothing, yet it is still swallowed: the dialog stays open for the
  // numpad check below.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->toPlainText().size(), 256);
  EXPECT_EQ(host->findChild<QLabel*>(QStringLiteral("noteCounter"))->text(), QStringLiteral("256/256"));
  // The numpad's Enter submits: OK, closed with false.
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  settle();
  EXPECT_EQ(answer, std::optional<bool>(false));
}

TEST_F(AuditNoteDialogsTest, RelayHintsOfferRetryAndRelayAndReconnectAfterTheSave) {
  lastNote.clear();
  ask(QStringLiteral("relay-hint"));
  // A message type was given, so this is not the closing form and has no Cancel button.
  EXPECT_EQ(buttonTexts(), (QStringList{QStringLiteral("OK"), QStringLiteral("Retry")}));
  ffi->dialogManager().dismissAll();
  settle();
  EXPECT_EQ(answer, std::optional<bool>(false));  // removed from outside

  ask(QStringLiteral("relay-hint2"));
  EXPECT_EQ(buttonTexts(),
            (QStringList{QStringLiteral("OK"), QStringLiteral("Retry"), QStringLiteral("Connect via relay")}));
  button(QStringLiteral("Connect via relay"))->click();
  settle();
  // A reconnect answers true, so whoever waits to close the tab leaves it open.
  EXPECT_EQ(answer, std::optional<bool>(true));
  auto calls = w.fake->callsOf("session_reconnect");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["forceRelay"], true);
  ffi->dialogManager().dismissAll();
  ask(QStringLiteral("relay-hint2"));
  button(QStringLiteral("Retry"))->click();
  settle();
  // Calls are kept in order: entry 0 came from the relay button, entry 1 from Retry.
  EXPECT_EQ(w.fake->callsOf("session_reconnect").at(1)["forceRelay"], false);
  // Escape without a Cancel button: true, neither ended nor reconnected.
  ffi->dialogManager().dismissAll();
  ask(QStringLiteral("relay-hint2"));
  QTest::keyClick(noteField(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(answer, std::optional<bool>(true));
  // Still the two calls from the buttons; Escape added none.
  EXPECT_EQ(w.fake->countOf("session_reconnect"), 2u);
  EXPECT_EQ(tabs->closed, 0);
}

TEST_F(AuditNoteDialogsTest, FixedOptionShowsNoCheckboxAndIsNeverWritten) {
  // Reports each option as fixed, whichever one is asked about.
  w.fake->setHandler("main_is_option_fixed", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  ask();
  EXPECT_EQ(host->findChild<QCheckBox*>(QStringLiteral("askForNoteAgain")), nullptr);
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(answer, std::optional<bool>(false));
  // OK did run the save, but the option has to stay untouched by it.
  EXPECT_EQ(w.fake->countOf("main_set_local_option"), 0u);
}

// Follows the count of close requests through both forms of the question: with the note dialog
// Cancel leaves it at 0 and OK makes it 1; with asking turned off, the plain question's Cancel
// leaves it at 1 and its OK makes it 2.
TEST_F(AuditNoteDialogsTest, ClientCloseAsksTheNoteOrThePlainQuestion) {
  clientClose(ffi->sessionId, *ffi);
  settle();
  ASSERT_NE(noteField(), nullptr);
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(tabs->closed, 0);
  clientClose(ffi->sessionId, *ffi);
  settle();
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(tabs->closed, 1);

  local["allow-ask-for-note"] = "N";
  clientClose(ffi->sessionId, *ffi);
  settle();
  // The buttons read the same in both forms, so the missing field is what shows that the plain
  // question is up.
  EXPECT_EQ(noteField(), nullptr);
  ASSERT_NE(button(QStringLiteral("Cancel")), nullptr);
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(tabs->closed, 1);
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  clientClose(ffi->sessionId, *ffi);
  settle();
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(tabs->closed, 2);
}

TEST_F(AuditNoteDialogsTest, TabCloseWithoutTheTabOrItsSessionAnswersFalse) {
  test_support::LogCapture log;
  DesktopTabController controller(*w.ctx, DesktopTabType::remoteScreen);
  std::optional<bool> got;
  // The controller is still empty, so the lookup stops before it tries the registry.
  desktopTryShowTabAuditDialogCloseCancelled(*w.ctx, QStringLiteral("123"), controller)
      .then([&](bridge::Outcome<bool> r) { got = r.ok() && r.value(); });
  settle();
  EXPECT_EQ(got, std::optional<bool>(false));
  EXPECT_EQ(log.count_containing("Failed to show audit dialog: "), 1u);
  // With the tab and its page's session object: the dialog.
  TabInfo tab;
  tab.key = QStringLiteral("123");
  tab.label = QStringLiteral("123");
  controller.add(tab);
  // Under the bare key, the first of the names the lookup tries.
  w.ctx->registry().put<FFI>(QStringLiteral("123"), ffi);
  got.reset();
  desktopTryShowTabAuditDialogCloseCancelled(*w.ctx, QStringLiteral("123"), controller)
      .then([&](bridge::Outcome<bool> r) { got = r.ok() && r.value(); });
  settle();
  ASSERT_NE(noteField(), nullptr);
  QTest::keyClick(noteField(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(got, std::optional<bool>(true));
  // Takes the entry out again before the fixture drops its session object.
  w.ctx->registry().remove<FFI>(QStringLiteral("123"));
}

TEST_F(AuditNoteDialogsTest, ToolbarNoteIsPrefilledAndSentAsTyped) {
  lastNote = "earlier";
  showAuditDialog(*ffi);
  settle();
  ASSERT_NE(noteField(), nullptr);
  EXPECT_EQ(noteField()->toPlainText(), QStringLiteral("earlier"));
  // The cursor starts behind the prefilled text, so the spaces are appended; they must arrive
  // untrimmed.
  QTest::keyClicks(noteField(), QStringLiteral("  "));
  button(QStringLiteral("OK"))->click();
  settle();
  auto sent = w.fake->callsOf("session_send_note");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["note"], "earlier  ");
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  // With a note given, no end-of-connection note any more.
  EXPECT_EQ(ask(), std::optional<bool>(false));
}

// A thousand openings and closings of each note dialog leave no layer,
// widget or timer behind (LSan checks the memory).
TEST_F(AuditNoteDialogsTest, ThousandOpenCloseCyclesLeaveNothingBehind) {
  // Counted before the first dialog opens; both kinds of dialog have to come back to these
  // numbers.
  const std::size_t widgets = host->findChildren<QWidget*>().size();
  const std::size_t timers = w.clock->pending();
  for (const bool toolbar : {false, true}) {
    SCOPED_TRACE(toolbar ? "toolbar note" : "end-of-connection note");
    for (int i = 0; i < 1000; ++i) {
      if (toolbar) {
        showAuditDialog(*ffi);
      } else {
        static_cast<void>(showConnEndAuditDialogCloseCanceled(*ffi, QString(), QString(), QString()));
      }
      // A single turn instead of settle() is enough for the dialog to appear and keeps the
      // thousand rounds short.
      test::turn();
      ASSERT_EQ(ffi->dialogManager().tags().size(), 1u) << i;
      ffi->dialogManager().dismissAll();
      // Deletes the dismissed dialog in each round, so that widgets do not pile up until the end.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
    EXPECT_EQ(host->layerCount(), 0u);
    EXPECT_EQ(host->findChildren<QWidget*>().size(), widgets);
    EXPECT_EQ(w.clock->pending(), timers);
  }
}

TEST_F(AuditNoteDialogsTest, PicturesLightAndDark) {
  for (bool dark : {false, true}) {
    host->setPalette(test::screenshotPalette(dark));
    // Palette and appearance are switched together, and the theme mode follows the system so that
    // the faked appearance takes effect.
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    themeMode(*w.ctx).set(ThemeMode::system);
    const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    ask();
    QTest::keyClicks(noteField(), QStringLiteral("Replaced the printer driver"));
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("audit_note_close") + suffix));
    // Each picture must show one dialog alone, so the previous one is removed first.
    ffi->dialogManager().dismissAll();
    ask(QStringLiteral("relay-hint2"));
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("audit_note_relay_hint2") + suffix));
    ffi->dialogManager().dismissAll();
    lastNote = "Checked the backups";
    showAuditDialog(*ffi);
    settle();
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("audit_note_toolbar") + suffix));
    ffi->dialogManager().dismissAll();
    // A session that already has a note is not asked for one, so the dark round needs this empty
    // again.
    lastNote.clear();
    settle();
  }
}

}  // namespace
}  // namespace ui
