// The forms behind a session's login, two-factor, elevation and
// OS-password dialogs on the fake bridge: what each sends, trimmed or as
// typed, and what stops it; the user-session list and the fixed texts.
#include "ui/models/session_dialog_forms.hpp"

#include <gtest/gtest.h>

#include "bridge/bridge_api.hpp"
#include "test_support/log_capture.hpp"
#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// Each test gets a fresh remote-type window with a fake bridge and its own session id. The
// translate handler echoes the key it is given, so the tests can expect untranslated keys as the
// shown texts.
class SessionDialogFormsTest : public ::testing::Test {
 protected:
  SessionDialogFormsTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
  }
  // The form loaders are coroutines that wait for the bridge. Spawning one and then draining lets
  // the expectations that follow see the state it leaves behind.
  template <class T>
  void run(Task<T> task) {
    spawn(w.ctx->tasks(), "test", std::move(task));
    test::drain();
  }
  // Drains first so that queued calls are recorded before they are counted. It uses EXPECT because
  // ASSERT needs a function returning void, and it guards the index so that a missing call fails
  // the test without reading past the end.
  FakeJson onlyCall(const std::string& op) {
    test::drain();
    const auto calls = w.fake->callsOf(op);
    EXPECT_EQ(calls.size(), 1u) << op;
    return calls.empty() ? FakeJson() : calls[0];
  }

  test::TestWindow w{bridge::DesktopType::remote};
  bridge::SessionId sid = bridge::SessionId::createV4();
};

TEST_F(SessionDialogFormsTest, RememberStartsFromTheCoreAndNoneCountsAsFalse) {
  struct Case {
    const char* name;
    FakeJson answer;
    bool remember;
  };
  // The null answer stands for a core that has no stored choice, which is different from a stored
  // false but must load the same way.
  const Case cases[] = {{"true", FakeJson(true), true}, {"false", FakeJson(false), false}, {"none", FakeJson(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.fake->push("session_get_remember", c.answer);
    SessionLoginForm form(*w.ctx, sid, {.password = true});
    // Starting from true shows that loadRemember() writes the value itself; a default of false
    // would hide a load that did nothing.
    form.remember.set(true);
    run(form.loadRemember());
    EXPECT_EQ(form.remember.get(), c.remember);
  }
  // Without a connection password nothing is asked.
  w.fake->clearCalls();
  // Only the OS fields exist here, so the loader has to return after its reset and before the
  // bridge call.
  SessionLoginForm osOnly(*w.ctx, sid, {.osAccount = true});
  run(osOnly.loadRemember());
  EXPECT_EQ(w.fake->countOf("session_get_remember"), 0u);
  EXPECT_FALSE(osOnly.remember.get());
}

TEST_F(SessionDialogFormsTest, PasswordIsSentTrimmedAndAnEmptyOneSendsNothing) {
  SessionLoginForm form(*w.ctx, sid, {.password = true});
  EXPECT_FALSE(form.showsOsAccount());
  // Three blanks trim to nothing, which covers the case where the field looks filled but has no
  // password.
  form.password->setText(QStringLiteral("   "));
  EXPECT_EQ(form.submit(), SessionLoginForm::Submit::emptyPassword);
  test::drain();
  EXPECT_EQ(w.fake->countOf("session_login"), 0u);
  // The expected "pw 1" shows that only the outer blanks and the tab go, while the blank inside
  // the password stays.
  form.password->setText(QStringLiteral("  pw 1 \t"));
  form.remember.set(true);
  EXPECT_EQ(form.submit(), SessionLoginForm::Submit::sent);
  const FakeJson call = onlyCall("session_login");
  EXPECT_EQ(call["sessionId"], sid.toText().toStdString());
  // The form has no OS fields, yet the call still carries both arguments as empty text.
  EXPECT_EQ(call["osUsername"], "");
  EXPECT_EQ(call["osPassword"], "");
  EXPECT_EQ(call["password"], "pw 1");
  EXPECT_EQ(call["remember"], true);
}

TEST_F(SessionDialogFormsTest, UserLoginSendsAnEmptyPasswordAndChecksTheUserNameFirst) {
  // Without a connection password field the empty-password check must not apply, so this form can
  // send with nothing but the OS account.
  SessionLoginForm osOnly(*w.ctx, sid, {.osAccount = true, .osAccountDescTip = QStringLiteral("terminal-admin-login-tip")});
  ASSERT_TRUE(osOnly.showsOsAccount());
  EXPECT_EQ(osOnly.password, nullptr);
  osOnly.osUsername->setText(QStringLiteral(" admin "));
  osOnly.osPassword->setText(QStringLiteral(" secret "));
  EXPECT_EQ(osOnly.submit(), SessionLoginForm::Submit::sent);
  FakeJson call = onlyCall("session_login");
  EXPECT_EQ(call["osUsername"], "admin");
  EXPECT_EQ(call["osPassword"], "secret");
  EXPECT_EQ(call["password"], "");
  EXPECT_EQ(call["remember"], false);

  w.fake->clearCalls();
  SessionLoginForm both(*w.ctx, sid, {.osAccount = true, .password = true});
  // The password is valid from the start, so the blank user name is the one thing that can stop
  // the first submit.
  both.password->setText(QStringLiteral("pw"));
  both.osUsername->setText(QStringLiteral("  "));
  EXPECT_EQ(both.submit(), SessionLoginForm::Submit::emptyUsername);
  EXPECT_EQ(both.usernameError.get(), QStringLiteral("Empty Username"));
  // Typing removes the message.
  both.osUsername->setText(QStringLiteral("a"));
  EXPECT_EQ(both.usernameError.get(), QString());
  both.password->setText(QString());
  // The user name is now "a", so the check moves on to the password, and the next line makes sure
  // no user name error comes back with it.
  EXPECT_EQ(both.submit(), SessionLoginForm::Submit::emptyPassword);
  EXPECT_EQ(both.usernameError.get(), QString());
  test::drain();
  EXPECT_EQ(w.fake->countOf("session_login"), 0u);
}

TEST_F(SessionDialogFormsTest, TwoFactorSendsTheTrimmedCodeAndTrustOnlyWhenOffered) {
  // The last entry is six Arabic-Indic digits: it passes the length check and has to fail on the
  // ASCII range, which is the case a general digit test would let through.
  const std::pair<const char*, bool> codes[] = {{"123456", true}, {"12345", false}, {"1234567", false},
                                                {"12345a", false}, {"", false},     {"١٢٣٤٥٦", false}};
  for (const auto& [text, ready] : codes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SessionTwoFaForm::isReadyCode(QString::fromUtf8(text)), ready);
  }
  {
    // The answer is queued before the form is built because the constructor asks for it and does
    // not ask again.
    w.fake->push("session_get_enable_trusted_devices", FakeJson(false));
    SessionTwoFaForm form(*w.ctx, sid);
    EXPECT_FALSE(form.trustOffered());
    // Seven characters with the blanks, five without: codeChanged() must report not ready, and
    // submit() must still send the trimmed five.
    form.code.setText(QStringLiteral(" 12345 "));
    form.codeChanged();
    EXPECT_FALSE(form.codeReady.get());
    // Ticks the box although trust was not offered; the false expected in the call proves that the
    // offer overrides the box.
    form.trust.set(true);
    form.submit();  // Enter sends whatever the field holds
    const FakeJson call = onlyCall("session_send2fa");
    EXPECT_EQ(call["code"], "12345");
    EXPECT_EQ(call["trustThisDevice"], false);
  }
  w.fake->clearCalls();
  // A second form with the opposite answer shows that a ticked box does reach the call once trust
  // is offered.
  w.fake->push("session_get_enable_trusted_devices", FakeJson(true));
  SessionTwoFaForm form(*w.ctx, sid);
  EXPECT_TRUE(form.trustOffered());
  form.code.setText(QStringLiteral("654321"));
  form.codeChanged();
  EXPECT_TRUE(form.codeReady.get());
  form.trust.set(true);
  form.submit();
  EXPECT_EQ(onlyCall("session_send2fa")["trustThisDevice"], true);
}

TEST_F(SessionDialogFormsTest, ElevationChecksTheUserNameFirstAndSendsFieldsAsTyped) {
  ElevationRequestForm form(*w.ctx, sid);
  form.way.set(QString::fromLatin1(ElevationRequestForm::kLogon));
  // Both fields are empty here, but only the user name error may appear, since the check stops at
  // the first failure.
  EXPECT_FALSE(form.submit());
  EXPECT_EQ(form.usernameError.get(), QStringLiteral("Empty Username"));
  EXPECT_EQ(form.passwordError.get(), QString());
  // One blank is not empty for this form, so the second submit gets past the user name and stops
  // at the password.
  form.username.setText(QStringLiteral(" "));
  EXPECT_FALSE(form.submit());
  EXPECT_EQ(form.passwordError.get(), QStringLiteral("Empty Password"));
  form.password.setText(QStringLiteral("  "));
  EXPECT_TRUE(form.submit());
  const FakeJson call = onlyCall("session_elevate_with_logon");
  // The blanks arrive unchanged, in contrast to the login form, which trims what it sends.
  EXPECT_EQ(call["username"], " ");
  EXPECT_EQ(call["password"], "  ");
  // Back to asking the remote user: the fields are ignored.
  form.way.set(QString());
  EXPECT_TRUE(form.submit());
  EXPECT_EQ(onlyCall("session_elevate_direct")["sessionId"], sid.toText().toStdString());
  // The count is still one from the earlier submit, so switching the way back did not send the
  // logon request again.
  EXPECT_EQ(w.fake->countOf("session_elevate_with_logon"), 1u);
}

TEST_F(SessionDialogFormsTest, OsPasswordLoadsStoredValuesAndStoresTrimmed) {
  // Answers by option name, because load() asks for two options through the same operation and a
  // single fixed answer would not tell them apart.
  w.fake->setHandler("session_get_option", [](const FakeJson& a) -> bridge::FakeAnswer {
    if (a["arg"] == "os-password") return FakeJson(" stored ");
    if (a["arg"] == "auto-login") return FakeJson("Y");
    return FakeJson();
  });
  OsPasswordForm edit(*w.ctx, sid, false);
  run(edit.load(std::nullopt));
  // The stored blanks survive the load; they are removed only when submit() writes the value back.
  EXPECT_EQ(edit.password.text(), QStringLiteral(" stored "));
  EXPECT_TRUE(edit.autoLogin.get());
  edit.autoLogin.set(false);
  edit.submit();
  test::drain();
  // Both writes use the same operation, so they are told apart by position: the password goes
  // first and the flag second.
  auto stored = w.fake->callsOf("session_peer_option");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["name"], "os-password");
  EXPECT_EQ(stored[0]["value"], "stored");
  EXPECT_EQ(stored[1]["name"], "auto-login");
  EXPECT_EQ(stored[1]["value"], "");  // never "N"
  EXPECT_EQ(w.fake->countOf("session_input_os_password"), 0u);  // not `login`

  w.fake->clearCalls();
  OsPasswordForm login(*w.ctx, sid, true);
  // A given password wins over the handler's " stored ", which is still installed at this point.
  run(login.load(QStringLiteral("given")));
  EXPECT_EQ(login.password.text(), QStringLiteral("given"));
  login.submit();
  EXPECT_EQ(onlyCall("session_input_os_password")["value"], "given");

  // An empty password is stored but never typed; none from the core is "".
  w.fake->clearCalls();
  // A null answer for both options must load as empty text and an unticked box.
  w.fake->setHandler("session_get_option", [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(); });
  OsPasswordForm empty(*w.ctx, sid, true);
  run(empty.load(std::nullopt));
  EXPECT_EQ(empty.password.text(), QString());
  EXPECT_FALSE(empty.autoLogin.get());
  empty.submit();
  test::drain();
  // Two writes are expected even with nothing entered, so clearing the field also clears what was
  // stored.
  EXPECT_EQ(w.fake->countOf("session_peer_option"), 2u);
  EXPECT_EQ(w.fake->countOf("session_input_os_password"), 0u);
}

TEST_F(SessionDialogFormsTest, UserSessionListDecodesOnlyWhenEveryItemHasTextSidAndName) {
  struct Case {
    const char* json;
    std::size_t count;  // 0: no dialog
  };
  // Each failing entry breaks one rule: not JSON, an object at the top, an empty list, an item
  // that is no object, a missing name, a numeric sid, a null name, and no text whatsoever.
  const Case cases[] = {
      {R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP <b>x</b>"}])", 2},
      {R"([{"sid":"1","name":"a"},{"sid":"1","name":"a"}])", 2},  // duplicates stay
      {"not json", 0},
      {R"({"sid":"1","name":"a"})", 0},
      {"[]", 0},
      {R"([1])", 0},
      {R"([{"sid":"1"}])", 0},
      {R"([{"sid":1,"name":"a"}])", 0},
      {R"([{"sid":"1","name":null}])", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    QString why;
    const auto list = parseUserSessions(QString::fromUtf8(c.json), &why);
    EXPECT_EQ(list ? list->size() : 0u, c.count);
    // The reason has to be set exactly when the list is refused: both a silent failure and a
    // message beside a good list would fail here.
    EXPECT_EQ(why.isEmpty(), c.count != 0);
  }
  // Leaves out the error argument, so this also covers a successful parse by a caller that does
  // not want the reason.
  const auto list = parseUserSessions(QStringLiteral(R"([{"sid":"s1","name":"One"},{"sid":"s2","name":"Two"}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<UserSessionEntry>{{QStringLiteral("s1"), QStringLiteral("One")},
                                                   {QStringLiteral("s2"), QStringLiteral("Two")}}));
  std::string many = "[";
  // Every item but the first is preceded by a comma. The sids run from 0 to 9999, so the last one
  // shows that nothing was cut off and the order was kept.
  for (int i = 0; i < 10000; ++i) many += (i ? "," : "") + std::string(R"({"sid":")") + std::to_string(i) + R"(","name":"n"})";
  many += "]";
  const auto big = parseUserSessions(QString::fromStdString(many));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 10000u);
  EXPECT_EQ(big->back().sid, QStringLiteral("9999"));
}

// Secrets reach the core only: no captured line carries them, failed
// calls included.
TEST_F(SessionDialogFormsTest, SecretsNeverReachALogLine) {
  // Created before any form acts, so lines written during the submits are captured as well.
  test_support::LogCapture log;
  const QString marker = QStringLiteral("marker-9f3a");
  for (const char* op : {"session_login", "session_send2fa", "session_elevate_with_logon", "session_peer_option",
                         "session_input_os_password"}) {
    // The marker is put into the error text too, so a handler that logged the error itself, and
    // not just the operation name, would be caught.
    w.fake->push(op, bridge::BridgeError::exception(QStringLiteral("refused ") + marker));
  }
  SessionLoginForm login(*w.ctx, sid, {.osAccount = true, .password = true});
  login.osUsername->setText(QStringLiteral("u"));
  login.osPassword->setText(marker);
  login.password->setText(marker);
  EXPECT_EQ(login.submit(), SessionLoginForm::Submit::sent);
  SessionTwoFaForm code(*w.ctx, sid);
  code.code.setText(marker);
  code.submit();
  ElevationRequestForm elevate(*w.ctx, sid);
  elevate.way.set(QString::fromLatin1(ElevationRequestForm::kLogon));
  elevate.username.setText(QStringLiteral("admin"));
  elevate.password.setText(marker);
  EXPECT_TRUE(elevate.submit());
  OsPasswordForm os(*w.ctx, sid, true);
  os.password.setText(marker);
  os.submit();
  test::drain();
  // Guards the next check: if no line had been captured, finding no marker would prove nothing.
  EXPECT_GT(log.lines().size(), 0u);
  EXPECT_EQ(log.count_containing(marker.toStdString()), 0u);
}

TEST_F(SessionDialogFormsTest, FixedTextsAndTags) {
  EXPECT_EQ(restartQuestion(*w.ctx, QStringLiteral("ann"), QStringLiteral("host"), QStringLiteral("123456789")),
            QStringLiteral("Are you sure you want to restart \nann@host(123456789) ?"));
  // The two block messages differ only in type, which isolates the rule that "uac" in the type
  // shortens the gap to one line break.
  EXPECT_EQ(onBlockMessage(*w.ctx, QStringLiteral("on-uac"), QStringLiteral("t")),
            QStringLiteral("t\nrequest_elevation_tip"));
  EXPECT_EQ(onBlockMessage(*w.ctx, QStringLiteral("on-foreground-elevated"), QStringLiteral("t")),
            QStringLiteral("t\n\nrequest_elevation_tip"));
  EXPECT_EQ(elevationRequestTag(sid), sid.toText() + QStringLiteral("-request-elevation"));
  EXPECT_EQ(elevationWaitTag(sid), sid.toText() + QStringLiteral("-wait-uac"));
  EXPECT_EQ(elevationTypeTag(sid, QStringLiteral("on-uac")), sid.toText() + QStringLiteral("-on-uac"));
}

}  // namespace
}  // namespace ui
