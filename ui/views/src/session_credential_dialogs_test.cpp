// A session's login, elevation and action dialogs offscreen on the fake
// bridge: what each shows, what its buttons and keys send or close, the
// tags that keep them apart, and their pictures light and dark.
#include "ui/views/session_credential_dialogs.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include "restore_app_style.hpp"
#include "app/shown_dialog.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/session_dialog_forms.hpp"
#include "ui/models/theme.hpp"
#include "ui/views/dialog_fields.hpp"
#include "ui/views/dialog_frame.hpp"
#include "ui/views/overlay_host.hpp"
#include "ui/views/screenshot_check.hpp"
#include "ui/views/theme_style.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct RecordingTabs final : ConnectionTabs {
  // Each entry is the key exactly as closeBy got it, an empty optional included. The size
  // therefore counts the closes, and the entry tells which tab was meant.
  std::vector<std::optional<QString>> closed;
  bool isTerminal() const override { return false; }
  // Returns an empty std::function, so a caller has to test it before calling it.
  std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
  void closeBy(const std::optional<QString>& key) override { closed.push_back(key); }
};

// Every test gets its own window, host, dialog manager and session id, so tags and call counts
// start from nothing. The usual rhythm is open, settle, act, settle, check, because dialogs appear
// and calls go out only while events are run.
class SessionCredentialDialogsTest : public ::testing::Test {
 protected:
  SessionCredentialDialogsTest() {
    host = std::make_unique<OverlayHost>(*w.ctx, OverlayHost::Role::root, QString());
    auto* page = new QWidget();
    page->setAutoFillBackground(true);
    host->setContent(page);
    host->resize(900, 700);
    host->show();
    // QApplication::focusWidget() returns a widget only in the active window, and key() relies on
    // it to find the focused field.
    QApplication::setActiveWindow(host.get());
    // A translation is the key itself, so the tests can look up labels and buttons by their
    // translation keys, such as "terminal-admin-login-tip".
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    // Registered under the interface type, since that is what the dialogs ask for when they close
    // a tab. Without it no close would reach the recorder.
    w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
  }
  // deleteLater() only posts an event, which has to be sent explicitly here because no event loop
  // level is left for it. The second drain runs whatever those deletions posted in turn, so that
  // afterwards a closed dialog's widgets can no longer be found.
  void settle() {
    test::drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::drain();
  }
  // Gives the first match that no hidden parent below the host conceals. A null result therefore
  // means absent or hidden, and a check for null covers both.
  template <class T = QWidget>
  T* find(const char* name) const {
    for (auto* c : host->findChildren<T*>(QString::fromLatin1(name))) {
      if (c->isVisibleTo(host.get())) return c;
    }
    return nullptr;
  }
  // Matches the whole text, and returns null when no such button shows. Most callers click the
  // result directly, so settle() must have run after the dialog was opened.
  QPushButton* button(const QString& text) const {
    for (auto* b : host->findChildren<QPushButton*>()) {
      if (b->text() == text && b->isVisibleTo(host.get())) return b;
    }
    return nullptr;
  }
  // The name belongs to the composite field, and the line edit is a child of it. A hidden field
  // gives null, just as in find().
  QLineEdit* editOf(const char* field) const {
    QWidget* f = find(field);
    return f == nullptr ? nullptr : f->findChild<QLineEdit*>();
  }
  // Keys go to whatever holds the focus inside the dialog.
  void key(Qt::Key k) {
    QWidget* target = QApplication::focusWidget();
    // A widget is not its own ancestor, so focus on the host itself also leads to the fallback:
    // the alert dialog in the last layer. A failed ASSERT here only leaves this helper, and the
    // test goes on.
    if (target == nullptr || !host->isAncestorOf(target)) {
      auto layers = host->layers();
      ASSERT_FALSE(layers.empty());
      target = layers.back()->findChild<CustomAlertDialog*>();
      ASSERT_NE(target, nullptr);
    }
    QTest::keyClick(target, k);
    settle();
  }
  // Types as a user does (the field's text follows typing, not setText).
  static void type(QLineEdit* edit, const QString& text) {
    ASSERT_NE(edit, nullptr);
    // With the old text selected, the first key replaces it. An empty text needs the Backspace
    // below, because keyClicks would send no key for it and the old text would stay.
    edit->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, text);
    }
  }
  bool hasLabel(const QString& text) const {
    for (auto* l : host->findChildren<QLabel*>()) {
      if (l->isVisibleTo(host.get()) && l->text() == text) return true;
    }
    return false;
  }

  // The order matters: host and mgr are built from w's context and members are destroyed in
  // reverse, so mgr goes first, then host, and w last.
  test::TestWindow w{bridge::DesktopType::remote};
  std::unique_ptr<OverlayHost> host;
  OverlayDialogManager mgr{*w.ctx};
  std::shared_ptr<RecordingTabs> tabs = std::make_shared<RecordingTabs>();
  bridge::SessionId sid = bridge::SessionId::createV4();
};

TEST_F(SessionCredentialDialogsTest, PasswordDialogReplacesTheOthersSendsTrimmedAndShowsLoggingIn) {
  // A dialog whose builder returns no view is opened first. The check on the tags below then shows
  // that the password dialog removed it, since only its own tag is left.
  static_cast<void>(mgr.show<int>([](const DialogControl<int>&) -> QObject* { return nullptr; }));
  // Queued before the dialog opens, because the dialog reads the remembered state on opening. The
  // ticked box below comes from this answer.
  w.fake->push("session_get_remember", FakeJson(true));
  enterPasswordDialog(sid, mgr);
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{QStringLiteral("qor-input-password")});
  EXPECT_TRUE(mgr.qorVar());
  // Marked for the host as a shown dialog (its screenshot hook).
  ASSERT_NE(find("sessionLoginDialog"), nullptr);
  EXPECT_TRUE(find("sessionLoginDialog")->property(app::kDialogViewProperty).toBool());
  ASSERT_NE(find<QCheckBox>("rememberPassword"), nullptr);
  EXPECT_TRUE(find<QCheckBox>("rememberPassword")->isChecked());
  EXPECT_EQ(find("osUsername"), nullptr);
  EXPECT_TRUE(hasLabel(QStringLiteral("Password Required")));
  QLineEdit* edit = editOf("connectionPassword");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // OK with an empty password: nothing happens.
  button(QStringLiteral("OK"))->click();
  settle();
  // The flag checked next must still be true: the refused OK leaves the password dialog open and
  // does not go on to the loading one.
  EXPECT_EQ(w.fake->countOf("session_login"), 0u);
  EXPECT_TRUE(mgr.qorVar());
  find<QCheckBox>("rememberPassword")->setChecked(false);
  // Return is sent to the focused widget, so this makes it arrive from the password field, as it
  // would for a user.
  edit->setFocus();
  type(edit, QStringLiteral("  pw  "));
  key(Qt::Key_Return);
  const auto calls = w.fake->callsOf("session_login");
  ASSERT_EQ(calls.size(), 1u);
  // The blanks typed around the password are cut off before sending: "  pw  " goes out as "pw".
  EXPECT_EQ(calls[0]["password"], "pw");
  EXPECT_EQ(calls[0]["remember"], false);
  // The flag falls once the password is sent, although a dialog is still on screen: the loading
  // one does not count as a password prompt.
  EXPECT_FALSE(mgr.qorVar());
  EXPECT_TRUE(hasLabel(QStringLiteral("Logging in...")));
  EXPECT_TRUE(tabs->closed.empty());
  // The loading dialog's Cancel closes the tab.
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(tabs->closed.size(), 1u);
  EXPECT_TRUE(mgr.tags().empty());
}

// Button and key must do the same: close the tab once, take the dialog away and send no login.
TEST_F(SessionCredentialDialogsTest, CancelAndEscapeCloseTheTab) {
  enterPasswordDialog(sid, mgr);
  settle();
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(tabs->closed.size(), 1u);
  EXPECT_TRUE(mgr.tags().empty());
  enterPasswordDialog(sid, mgr);
  settle();
  key(Qt::Key_Escape);
  // The recorder keeps its entries for the whole test, so two means one from the button and one
  // from the key.
  EXPECT_EQ(tabs->closed.size(), 2u);
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(w.fake->countOf("session_login"), 0u);
}

TEST_F(SessionCredentialDialogsTest, UserLoginDialogsShowTheAccountPartAndNameTheEmptyUser) {
  enterUserLoginDialog(sid, mgr);
  settle();
  EXPECT_TRUE(mgr.qorVar());
  // The account part shows without the connection password and its remember box. As that box is
  // missing, the remembered state is not asked for either.
  EXPECT_NE(find("osUsername"), nullptr);
  EXPECT_NE(find("osPassword"), nullptr);
  EXPECT_EQ(find("connectionPassword"), nullptr);
  EXPECT_EQ(find("rememberPassword"), nullptr);
  EXPECT_TRUE(hasLabel(QStringLiteral("terminal-admin-login-tip")));
  EXPECT_EQ(w.fake->countOf("session_get_remember"), 0u);
  type(editOf("osUsername"), QStringLiteral(" root "));
  button(QStringLiteral("OK"))->click();
  settle();
  auto calls = w.fake->callsOf("session_login");
  ASSERT_EQ(calls.size(), 1u);
  // The user name is trimmed like the password. The fields this dialog does not have are still
  // sent, as an empty password and a false remember.
  EXPECT_EQ(calls[0]["osUsername"], "root");
  EXPECT_EQ(calls[0]["password"], "");
  EXPECT_EQ(calls[0]["remember"], false);

  // Clears what the first login left on screen, so the lookups below find only the fields of the
  // second dialog.
  mgr.dismissAll();
  enterUserLoginAndPasswordDialog(sid, mgr);
  settle();
  // Only the password is filled in, so OK has to stop at the user name and put the error under
  // that field.
  type(editOf("connectionPassword"), QStringLiteral("pw"));
  button(QStringLiteral("OK"))->click();
  settle();
  auto* user = find<DialogTextField>("osUsername");
  ASSERT_NE(user, nullptr);
  EXPECT_TRUE(user->errorLabel()->isVisibleTo(host.get()));
  EXPECT_EQ(user->errorLabel()->text(), QStringLiteral("Empty Username"));
  // The theme's error red, on a plain palette too, following a dark one.
  const auto errorRed = [](ThemeMode m) { return themePalette(m).color(QPalette::BrightText); };
  EXPECT_EQ(user->errorLabel()->palette().color(QPalette::WindowText), errorRed(ThemeMode::light));
  // Guards the comparison above. If the theme's error colour were plain white, a common BrightText
  // default, equal colours would prove nothing about red.
  EXPECT_NE(errorRed(ThemeMode::light), QColor(Qt::white));
  // The error is already showing when the palette turns dark, so the label has to follow the
  // change and cannot keep the colour it was made with. The default palette set afterwards undoes
  // this.
  host->setPalette(test::screenshotPalette(true));
  EXPECT_EQ(user->errorLabel()->palette().color(QPalette::WindowText), errorRed(ThemeMode::dark));
  host->setPalette(QPalette());
  // One typed character is enough to take the error away, before OK is pressed again.
  QTest::keyClicks(user->edit(), QStringLiteral("u"));
  settle();
  EXPECT_FALSE(user->errorLabel()->isVisibleTo(host.get()));
  // Now the other half is missing: a user name without a password. The count stays at the one
  // login from the first part of the test, and the prompt stays open.
  type(editOf("connectionPassword"), QString());
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(w.fake->countOf("session_login"), 1u);
  EXPECT_TRUE(mgr.qorVar());
}

// The colour a label's text is drawn in: the pixel farthest from its
// background in a picture of it.
QColor drawnTextColour(QWidget& label) {
  const QImage picture = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
  // Takes the top left pixel as background, which holds as long as no text reaches that corner.
  const QColor background = picture.pixelColor(0, 0);
  QColor farthest = background;
  // Starts below any possible distance, so the first pixel is always taken. On a tie the earlier
  // pixel stays.
  int best = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor c = picture.pixelColor(x, y);
      // The distance is the sum of the three channel differences. On white, a text pixel of (200,
      // 0, 0) scores 55 + 255 + 255 = 565, while a half blended edge pixel of (228, 128, 128)
      // scores 281, so the solid part of a stroke wins over its smoothed edges.
      const int d = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue());
      if (d > best) {
        best = d;
        farthest = c;
      }
    }
  }
  return farthest;
}

// Red must lead both other channels by more than 60: (200, 40, 40) passes, grey text never does,
// and (160, 100, 100) just fails because 160 is not greater than 160.
bool looksRed(const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; }

// Inside the themed window (its palette and style sheet), light and dark,
// and across a switch while shown.
TEST_F(SessionCredentialDialogsTest, ErrorTextIsTheThemesRedInTheThemedWindow) {
  // Declared first, so it is destroyed after everything else in the test body and spans all that
  // the theme changes.
  const test::RestoreAppStyle restoreStyle;
  new ThemeApplier(*w.ctx, host.get());
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    // The mode is set and settled before the dialog opens, so the dialog is built under this
    // theme. The later switch then tests the other case, a dialog that is already showing.
    themeMode(*w.ctx).set(mode);
    settle();
    enterUserLoginAndPasswordDialog(sid, mgr);
    settle();
    // Both fields are empty, and the user name is checked first, so the error lands under
    // osUsername.
    button(QStringLiteral("OK"))->click();
    settle();
    auto* user = find<DialogTextField>("osUsername");
    ASSERT_NE(user, nullptr);
    QLabel* error = user->errorLabel();
    ASSERT_TRUE(error->isVisibleTo(host.get()));
    const QColor red = themePalette(mode).color(QPalette::BrightText);
    EXPECT_EQ(error->palette().color(QPalette::WindowText), red);
    // A style sheet can override the palette's colour when the text is painted, so the palette
    // check alone is not enough and the drawn pixels are examined as well.
    const QColor drawn = drawnTextColour(*error);
    EXPECT_TRUE(looksRed(drawn)) << drawn.name().toStdString();
    // The caption beside it stays in the text colour.
    EXPECT_FALSE(looksRed(drawnTextColour(*user->caption())));
    EXPECT_TRUE(test::saveScreenshot(*host, QStringLiteral("session_error_themed_") + toShortString(mode)));
    // Switches to the opposite mode with the error on screen. The same label object is checked
    // again, so it must change colour without the dialog being reopened.
    const ThemeMode other = mode == ThemeMode::light ? ThemeMode::dark : ThemeMode::light;
    themeMode(*w.ctx).set(other);
    settle();
    EXPECT_EQ(error->palette().color(QPalette::WindowText), themePalette(other).color(QPalette::BrightText));
    EXPECT_TRUE(looksRed(drawnTextColour(*error)));
    // Without this, the next round's find() could return the field of the dialog from this round.
    mgr.dismissAll();
    settle();
  }
}

TEST_F(SessionCredentialDialogsTest, TwoFactorOkWaitsForSixDigitsButEnterSendsAnyCode) {
  enter2FaDialog(sid, mgr);
  settle();
  // No answer about trusted devices has been queued yet, so the box must not show. The second half
  // of the test queues one and expects it.
  EXPECT_EQ(find("trustThisDevice"), nullptr);
  QPushButton* ok = find<QPushButton>("twoFaOk");
  ASSERT_NE(ok, nullptr);
  EXPECT_FALSE(ok->isEnabled());
  QLineEdit* edit = find("twoFaCode")->findChild<QLineEdit*>();
  edit->setFocus();
  // Five digits are one short. The sixth turns OK on and the Backspace turns it off again, so the
  // state follows the text both ways.
  QTest::keyClicks(edit, QStringLiteral("12345"));
  settle();
  EXPECT_FALSE(ok->isEnabled());
  QTest::keyClicks(edit, QStringLiteral("6"));
  settle();
  EXPECT_TRUE(ok->isEnabled());
  QTest::keyClick(edit, Qt::Key_Backspace);
  settle();
  EXPECT_FALSE(ok->isEnabled());
  // OK is disabled at this point, yet Return still sends the five digits as they are.
  key(Qt::Key_Return);
  auto calls = w.fake->callsOf("session_send2fa");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["code"], "12345");
  EXPECT_EQ(calls[0]["trustThisDevice"], false);
  EXPECT_TRUE(hasLabel(QStringLiteral("Logging in...")));

  // Has to be queued before the dialog opens, since the dialog decides on opening whether to offer
  // the box.
  w.fake->push("session_get_enable_trusted_devices", FakeJson(true));
  enter2FaDialog(sid, mgr);
  settle();
  ASSERT_NE(find<QCheckBox>("trustThisDevice"), nullptr);
  find<QCheckBox>("trustThisDevice")->setChecked(true);
  key(Qt::Key_Escape);
  EXPECT_EQ(tabs->closed.size(), 1u);
  // Still the one call from the first half: Escape drops the ticked box along with the dialog and
  // closes the tab.
  EXPECT_EQ(w.fake->countOf("session_send2fa"), 1u);
}

TEST_F(SessionCredentialDialogsTest, WrongPasswordRetryOpensAnEmptyPasswordDialogReadingRememberAgain) {
  // The first answer is false and the one queued before Retry is true. The ticked box at the end
  // can therefore only come from a second read, not from a kept value.
  w.fake->push("session_get_remember", FakeJson(false));
  enterPasswordDialog(sid, mgr);
  settle();
  type(editOf("connectionPassword"), QStringLiteral("bad"));
  button(QStringLiteral("OK"))->click();
  settle();
  wrongPasswordDialog(sid, mgr, QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                      QStringLiteral("Wrong Password"));
  settle();
  EXPECT_EQ(mgr.tags().size(), 1u);  // "Logging in..." went
  EXPECT_FALSE(hasLabel(QStringLiteral("Logging in...")));
  w.fake->push("session_get_remember", FakeJson(true));
  key(Qt::Key_Return);  // Retry
  EXPECT_EQ(mgr.tags(), std::vector<QString>{QStringLiteral("qor-input-password")});
  // The rejected "bad" must not be carried over into the new dialog.
  EXPECT_EQ(editOf("connectionPassword")->text(), QString());
  EXPECT_TRUE(find<QCheckBox>("rememberPassword")->isChecked());
  EXPECT_EQ(w.fake->countOf("session_get_remember"), 2u);

  // Opened a second time to take the other way out: Cancel closes the tab, where Retry kept it
  // open.
  wrongPasswordDialog(sid, mgr, QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                      QStringLiteral("Wrong Password"));
  settle();
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(tabs->closed.size(), 1u);
  EXPECT_TRUE(mgr.tags().empty());
}

TEST_F(SessionCredentialDialogsTest, WaitForAcceptIgnoresEnterAndCancelsOnEscape) {
  showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                       QStringLiteral("<b>Please wait</b>"), mgr);
  settle();
  EXPECT_TRUE(hasLabel(QStringLiteral("<b>Please wait</b>")));  // plain text
  key(Qt::Key_Return);
  // Return leaves the dialog in place and the tab open. Only Escape, sent next, ends the waiting,
  // and it closes the tab too.
  EXPECT_EQ(mgr.tags().size(), 1u);
  EXPECT_TRUE(tabs->closed.empty());
  key(Qt::Key_Escape);
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(tabs->closed.size(), 1u);
}

TEST_F(SessionCredentialDialogsTest, ElevationBlockedRequestWaitAndErrorDialogs) {
  // Tags are made of the session's id and the dialog type, so dialogs of two sessions never share
  // one.
  const QString onUac = sid.toText() + QStringLiteral("-on-uac");
  showOnBlockDialog(sid, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("uac_tip"), mgr);
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{onUac});
  // The text passed in comes first and the hint about requesting elevation follows on a line of
  // its own.
  EXPECT_TRUE(hasLabel(QStringLiteral("uac_tip\nrequest_elevation_tip")));
  key(Qt::Key_Return);  // Request Elevation
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationRequestTag(sid)});
  // No blocked dialog while the request dialog is open; the error shows on
  // top of it.
  showOnBlockDialog(sid, QStringLiteral("on-foreground-elevated"), QStringLiteral("Prompt"), QStringLiteral("t"), mgr);
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationRequestTag(sid)});
  // The text decides about Retry: "No permission" gets none, while "Failed" further down gets one.
  showElevationError(sid, QStringLiteral("elevation-error"), QStringLiteral("Error"), QStringLiteral("No permission"),
                     mgr);
  settle();
  // The order of the tags shows the stacking, with the request dialog below and the error above.
  // Escape then removes only the error.
  EXPECT_EQ(mgr.tags(), (std::vector<QString>{elevationRequestTag(sid), sid.toText() + QStringLiteral("-elevation-error")}));
  EXPECT_EQ(button(QStringLiteral("Retry")), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationRequestTag(sid)});

  // The logon way: the user name is checked before the password.
  EXPECT_FALSE(host->findChild<QWidget*>(QStringLiteral("elevationFields"))->isVisibleTo(host.get()));
  find<QRadioButton>("elevationLogon")->setChecked(true);
  settle();
  EXPECT_TRUE(find("elevationFields")->isVisibleTo(host.get()));
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_TRUE(hasLabel(QStringLiteral("Empty Username")));
  // Both fields are empty but only the first error shows: the check stops at the user name, and
  // nothing is sent.
  EXPECT_FALSE(hasLabel(QStringLiteral("Empty Password")));
  EXPECT_EQ(w.fake->countOf("session_elevate_with_logon"), 0u);
  // Back to asking the remote user: fields hidden, the direct request.
  type(editOf("elevationUsername"), QStringLiteral("admin"));
  find<QRadioButton>("elevationAsk")->setChecked(true);
  settle();
  // A user name has been typed by now, but with the fields hidden it must not count: OK sends the
  // direct request and not the logon one.
  EXPECT_EQ(find("elevationFields"), nullptr);
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(w.fake->countOf("session_elevate_direct"), 1u);
  EXPECT_EQ(w.fake->countOf("session_elevate_with_logon"), 0u);
  // The wait dialog has taken the place of the request dialog, which is gone from the tags.
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationWaitTag(sid)});
  // The wait dialog: no Enter, no Escape; "on-uac" shows nothing meanwhile.
  key(Qt::Key_Return);
  key(Qt::Key_Escape);
  showOnBlockDialog(sid, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("t"), mgr);
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationWaitTag(sid)});
  // OK is the way out of the wait dialog after both keys have been ignored.
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_TRUE(mgr.tags().empty());

  // Cancel in the request dialog sends nothing; an error with Retry leads back.
  showRequestElevationDialog(sid, mgr);
  settle();
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_TRUE(mgr.tags().empty());
  // Still the one direct request from before, so the Cancel above sent nothing.
  EXPECT_EQ(w.fake->countOf("session_elevate_direct"), 1u);
  showElevationError(sid, QStringLiteral("elevation-error"), QStringLiteral("Error"), QStringLiteral("Failed"), mgr);
  settle();
  ASSERT_NE(button(QStringLiteral("Retry")), nullptr);
  button(QStringLiteral("Retry"))->click();
  settle();
  EXPECT_EQ(mgr.tags(), std::vector<QString>{elevationRequestTag(sid)});
  // Holds over the whole run: unlike the login dialogs, no step of the elevation dialogs closes
  // the tab.
  EXPECT_TRUE(tabs->closed.empty());
}

TEST_F(SessionCredentialDialogsTest, RestartAsksWithTheUserAndHostAndSendsOnlyOnOk) {
  PeerInfo pi;
  pi.username = QStringLiteral("ann");
  pi.hostname = QStringLiteral("host");
  showRestartRemoteDevice(pi, QStringLiteral("123456789"), sid, mgr);
  settle();
  ASSERT_NE(find<QLabel>("restartQuestion"), nullptr);
  // The question breaks before the device, which is written as user, host and id:
  // ann@host(123456789).
  EXPECT_EQ(find<QLabel>("restartQuestion")->text(), QStringLiteral("Are you sure you want to restart \nann@host(123456789) ?"));
  key(Qt::Key_Escape);
  EXPECT_TRUE(mgr.tags().empty());
  showRestartRemoteDevice(pi, QStringLiteral("123456789"), sid, mgr);
  settle();
  button(QStringLiteral("Cancel"))->click();
  settle();
  // Checked after both ways of refusing, Escape and Cancel. The single call counted at the end
  // must then come from Return.
  EXPECT_EQ(w.fake->countOf("session_restart_remote_device"), 0u);
  showRestartRemoteDevice(pi, QStringLiteral("123456789"), sid, mgr);
  settle();
  key(Qt::Key_Return);
  EXPECT_EQ(w.fake->countOf("session_restart_remote_device"), 1u);
}

TEST_F(SessionCredentialDialogsTest, UserSessionsSendTheFirstSidUnlessAnotherIsChosen) {
  // The second name contains markup, to show that the list gives names as they are and does not
  // format them.
  const QString list = QStringLiteral(R"([{"sid":"s1","name":"Console"},{"sid":"s2","name":"<i>RDP</i>"}])");
  // Four lists that must open no dialog: text that is not JSON, an empty array, a name that is a
  // number, and an object where an array is expected.
  for (const char* bad : {"nope", "[]", R"([{"sid":"s1","name":1}])", R"({"sid":"1"})"}) {
    showWindowsSessionsDialog(QStringLiteral("Title"), QStringLiteral("Text"), mgr, sid, QString::fromUtf8(bad));
    settle();
    EXPECT_TRUE(mgr.tags().empty()) << bad;
  }
  showWindowsSessionsDialog(QStringLiteral("Title"), QStringLiteral("Text"), mgr, sid, list);
  settle();
  auto* combo = find<QComboBox>("windowsSessions");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QStringLiteral("<i>RDP</i>"));
  key(Qt::Key_Return);
  key(Qt::Key_Escape);
  // Neither key closes this dialog or picks a session. One has to be chosen with Connect.
  EXPECT_EQ(mgr.tags().size(), 1u);
  button(QStringLiteral("Connect"))->click();
  settle();
  auto calls = w.fake->callsOf("session_send_selected_session_id");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["sid"], "s1");
  EXPECT_TRUE(mgr.tags().empty());
  showWindowsSessionsDialog(QStringLiteral("Title"), QStringLiteral("Text"), mgr, sid, list);
  settle();
  // The choice goes by row, and row 1 stands for "s2". The call sent is the second in the list,
  // hence the index 1 below.
  find<QComboBox>("windowsSessions")->setCurrentIndex(1);
  button(QStringLiteral("Connect"))->click();
  settle();
  EXPECT_EQ(w.fake->callsOf("session_send_selected_session_id")[1]["sid"], "s2");
}

TEST_F(SessionCredentialDialogsTest, SwitchSidesWaitsForTheCoreBeforeClosingTheTab) {
  // Keeps the answer back until release(), so the test can look at the time between the click and
  // the core's reply.
  w.fake->hold("session_switch_sides");
  showConfirmSwitchSidesDialog(sid, QStringLiteral("123456789"), mgr);
  settle();
  button(QStringLiteral("OK"))->click();
  // The second click finds the same button, as the dialog stays while the call is pending, but it
  // must not send a second request.
  button(QStringLiteral("OK"))->click();
  settle();
  EXPECT_EQ(w.fake->countOf("session_switch_sides"), 1u);
  EXPECT_TRUE(tabs->closed.empty());
  w.fake->release("session_switch_sides");
  settle();
  ASSERT_EQ(tabs->closed.size(), 1u);
  // The tab is closed by the peer's id, so in a window with several sessions the right one goes.
  EXPECT_EQ(tabs->closed[0], std::optional<QString>(QStringLiteral("123456789")));
  mgr.dismissAll();
  showConfirmSwitchSidesDialog(sid, QStringLiteral("123456789"), mgr);
  settle();
  key(Qt::Key_Escape);
  EXPECT_TRUE(mgr.tags().empty());
  EXPECT_EQ(w.fake->countOf("session_switch_sides"), 1u);
}

TEST_F(SessionCredentialDialogsTest, OsPasswordStartsHiddenStoresAndRunsTheCloseCallbackEveryTime) {
  // Answers by option name, so the text "stored" can reach the field only through the os-password
  // option.
  w.fake->setHandler("session_get_option", [](const FakeJson& a) -> bridge::FakeAnswer {
    return a["arg"] == "os-password" ? FakeJson("stored") : FakeJson("");
  });
  int closes = 0;
  // No password is given here, which makes the dialog read the stored one. The callback holds
  // closes by reference, so the counter has to outlive the dialogs.
  showSetOSPassword(sid, true, mgr, std::nullopt, [&closes] { ++closes; });
  settle();
  QLineEdit* edit = editOf("osPasswordField");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->text(), QStringLiteral("stored"));
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(find<QCheckBox>("autoLogin")->isChecked());
  type(edit, QStringLiteral(" new "));
  find<QCheckBox>("autoLogin")->setChecked(true);
  key(Qt::Key_Return);
  EXPECT_EQ(closes, 1);
  auto stored = w.fake->callsOf("session_peer_option");
  // Two options are stored in this order: the trimmed password, then "Y" for the ticked auto login
  // box.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["value"], "new");
  EXPECT_EQ(stored[1]["value"], "Y");
  // This dialog was opened with login set to true, so the new password is also typed on the remote
  // side and not just stored.
  EXPECT_EQ(w.fake->callsOf("session_input_os_password").at(0)["value"], "new");
  showSetOSPassword(sid, false, mgr, std::nullopt, [&closes] { ++closes; });
  settle();
  key(Qt::Key_Escape);
  EXPECT_EQ(closes, 2);
  showSetOSPassword(sid, false, mgr, QStringLiteral("given"), [&closes] { ++closes; });
  settle();
  // A given password takes precedence over the stored one, which the handler above would still
  // answer.
  EXPECT_EQ(editOf("osPasswordField")->text(), QStringLiteral("given"));
  button(QStringLiteral("Cancel"))->click();
  settle();
  EXPECT_EQ(closes, 3);
  // Escape and Cancel run the callback but store nothing, so the count stays at the two from the
  // first dialog.
  EXPECT_EQ(w.fake->countOf("session_peer_option"), 2u);
}

// Opening and closing each kind a thousand times leaves no layer, widget
// or timer behind (LSan checks the memory).
TEST_F(SessionCredentialDialogsTest, ThousandOpenCloseCyclesLeaveNothingBehind) {
  PeerInfo pi;
  // The widgets and timers present before any dialog are the baseline. Each kind has to come back
  // to exactly these numbers after its thousand rounds.
  const std::size_t widgets = host->findChildren<QWidget*>().size();
  const std::size_t timers = w.clock->pending();
  // The lambdas refer to the fixture and to pi, and are called only within this test, while both
  // still exist.
  const std::vector<std::pair<const char*, std::function<void()>>> kinds = {
      {"password", [&] { enterPasswordDialog(sid, mgr); }},
      {"user and password", [&] { enterUserLoginAndPasswordDialog(sid, mgr); }},
      {"2fa", [&] { enter2FaDialog(sid, mgr); }},
      {"wrong password", [&] { wrongPasswordDialog(sid, mgr, QStringLiteral("re-input-password"), {}, {}); }},
      {"request elevation", [&] { showRequestElevationDialog(sid, mgr); }},
      {"restart", [&] { showRestartRemoteDevice(pi, QStringLiteral("1"), sid, mgr); }},
      {"os password", [&] { showSetOSPassword(sid, false, mgr, QStringLiteral("pw"), {}); }},
  };
  for (const auto& [name, open] : kinds) {
    SCOPED_TRACE(name);
    for (int i = 0; i < 1000; ++i) {
      open();
      test::drain();
      // ASSERT ends the test at the first bad round and prints its number, where EXPECT could
      // repeat the failure up to a thousand times.
      ASSERT_EQ(mgr.tags().size(), 1u) << i;
      mgr.dismissAll();
      // Runs the deletions in each round, so closed dialogs do not pile up until the end.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
    EXPECT_EQ(host->layerCount(), 0u);
    EXPECT_TRUE(mgr.tags().empty());
    EXPECT_EQ(host->findChildren<QWidget*>().size(), widgets);
    w.clock->advance(1000);  // the fields' focus timers of shown dialogs run out
    EXPECT_EQ(w.clock->pending(), timers);
  }
}

TEST_F(SessionCredentialDialogsTest, PicturesLightAndDark) {
  PeerInfo pi;
  pi.username = QStringLiteral("ann");
  pi.hostname = QStringLiteral("host");
  for (bool dark : {false, true}) {
    // The palette, the reported system appearance and the mode must agree. With the mode on
    // system, the theme follows the appearance set on the next line.
    host->setPalette(test::screenshotPalette(dark));
    w.appearance->appearance = dark ? Appearance::dark : Appearance::light;
    themeMode(*w.ctx).set(ThemeMode::system);
    const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // Settles so the dialog is laid out, saves it under name and suffix, such as
    // session_password_dark, then clears the host so the next picture holds one dialog only.
    const auto shot = [&](const char* name) {
      settle();
      EXPECT_TRUE(test::saveScreenshot(*host, QString::fromLatin1(name) + suffix)) << name;
      mgr.dismissAll();
      settle();
    };
    enterPasswordDialog(sid, mgr);
    shot("session_password");
    enterUserLoginAndPasswordDialog(sid, mgr);
    // The OK button exists only once the dialog is built. Clicking it with empty fields puts the
    // error text into the picture.
    settle();
    button(QStringLiteral("OK"))->click();
    shot("session_user_login_password");
    enter2FaDialog(sid, mgr);
    shot("session_2fa");
    wrongPasswordDialog(sid, mgr, QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                        QStringLiteral("Wrong Password"));
    shot("session_wrong_password");
    showWaitAcceptDialog(QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                         QStringLiteral("Please wait for the remote side to accept your session request..."), mgr);
    shot("session_wait_accept");
    showOnBlockDialog(sid, QStringLiteral("on-uac"), QStringLiteral("Prompt"), QStringLiteral("uac_tip"), mgr);
    shot("session_on_uac");
    showRequestElevationDialog(sid, mgr);
    settle();
    // Chosen so that the picture includes the user name and password fields, which stay hidden
    // otherwise.
    find<QRadioButton>("elevationLogon")->setChecked(true);
    shot("session_request_elevation");
    showWaitUacDialog(sid, mgr, QStringLiteral("wait-uac"));
    shot("session_wait_uac");
    showElevationError(sid, QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                       QStringLiteral("Failed"), mgr);
    shot("session_elevation_error");
    showRestartRemoteDevice(pi, QStringLiteral("123456789"), sid, mgr);
    shot("session_restart");
    showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"),
                              QStringLiteral("Please select the session you want to connect to"), mgr, sid,
                              QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP ann"}])"));
    shot("session_user_sessions");
    showConfirmSwitchSidesDialog(sid, QStringLiteral("123456789"), mgr);
    shot("session_switch_sides");
    showSetOSPassword(sid, false, mgr, QStringLiteral("pw"), {});
    shot("session_os_password");
  }
}

}  // namespace
}  // namespace ui
