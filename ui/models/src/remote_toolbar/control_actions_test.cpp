// The control menu of a session: which actions it offers under which
// conditions, and what the actions do (OS password, clipboard keystrokes and
// the Wayland consent prompt, blocking input, the note, screenshots).
#include "ui/models/remote_toolbar/control_actions.hpp"

#include <gtest/gtest.h>

#include <test_support/log_capture.hpp>

#include "ui/models/input_model.hpp"
#include "ui/models/session_state_models.hpp"
#include "ui/models/remote_window_state.hpp"
#include "ui/models/toolbar_session_fixture.hpp"
#include "ui/windows/fake_app_services.hpp"

namespace ui {
namespace {

using bridge::FakeJson;
using test::FakeUrlLauncher;
using test::toolbarLabels;
using test::ToolbarSession;

// Skips dividers and returns the first entry with exactly this label, or nullptr. The pointer
// leads into the given vector and dies with it, so a test that looks an entry up in a temporary
// menu has to press it within the same statement.
const TTextMenu* entryNamed(const std::vector<TTextMenu>& entries, const QString& label) {
  for (const auto& e : entries) {
    if (!e.divider && e.label == label) return &e;
  }
  return nullptr;
}

// One row of the menu table. The defaults describe an ordinary connection to a Windows peer at
// version 1.2.0 with one session and screenshot support, so a case names just what differs.
// Designated initialisers have to follow the order of these fields.
struct ControlsCase {
  const char* name = "";
  bridge::ConnType type = bridge::ConnType::defaultConn;
  std::optional<bool> keyboard{};  // none: no "keyboard" permission at all
  const char* platform = "Windows";
  bool wayland = false;
  bool viewOnly = false;
  const char* version = "1.2.0";
  int sessions = 1;
  bool screenshotSupported = true;
  bool screenshotPending = false;
  std::vector<std::string> expected{};
};

// The whole label list is compared, so a case pins the order of the entries and the place of the
// "--" divider as well as which entries appear.
TEST(ToolbarControlsTest, EntriesFollowConnectionPermissionsPlatformAndPeer) {
  const std::string shot = "Take screenshot";
  const std::string pending = "Taking screenshot ...";
  // What the defaults give. The first two cases share this list: a missing "keyboard" permission
  // counts like a granted one, and an explicit false is needed to take the input entries away.
  const std::vector<std::string> windowsFull = {"Request Elevation",
                                                "OS Password",
                                                "Send clipboard keystrokes",
                                                "Transfer file",
                                                "Terminal (beta)",
                                                "TCP tunneling",
                                                "Note",
                                                "--",
                                                "Restart remote device",
                                                "Insert Lock",
                                                "Block user input",
                                                "Switch Sides",
                                                "Refresh",
                                                shot};
  // The cases are best read against windowsFull. View-only drops just "Insert Lock", while
  // keyboard false drops six entries. An empty version loses both "Switch Sides" and "Refresh",
  // but 1.1.9 loses "Switch Sides" alone.
  const std::vector<ControlsCase> cases = {
      {.name = "windows, keyboard absent counts as granted", .expected = windowsFull},
      {.name = "windows, keyboard true", .keyboard = true, .expected = windowsFull},
      {.name = "windows, keyboard false",
       .keyboard = false,
       .expected = {"Transfer file", "Terminal (beta)", "TCP tunneling", "Note", "--",
                    "Restart remote device", "Refresh", shot}},
      {.name = "windows, view-only",
       .viewOnly = true,
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device",
                    "Block user input", "Switch Sides", "Refresh", shot}},
      {.name = "linux wayland gets ctrl-alt-del, no block, no reset entry without consent",
       .platform = "Linux",
       .wayland = true,
       .expected = {"OS Password", "Send clipboard keystrokes", "Transfer file", "Terminal (beta)",
                    "TCP tunneling", "Note", "--", "Insert Ctrl + Alt + Del", "Restart remote device",
                    "Insert Lock", "Switch Sides", "Refresh", shot}},
      {.name = "mac os",
       .platform = "Mac OS",
       .expected = {"OS Password", "Send clipboard keystrokes", "Transfer file", "Terminal (beta)",
                    "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock", "Switch Sides",
                    "Refresh", shot}},
      {.name = "android: no clipboard keystrokes, restart or switch sides",
       .platform = "Android",
       .expected = {"OS Password", "Transfer file", "Terminal (beta)", "TCP tunneling", "Note", "--",
                    "Insert Lock", "Refresh", shot}},
      {.name = "empty version: no switch sides, no refresh",
       .version = "",
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock",
                    "Block user input", shot}},
      {.name = "version 1.1.9: no switch sides",
       .version = "1.1.9",
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock",
                    "Block user input", "Refresh", shot}},
      {.name = "a second session: no switch sides",
       .sessions = 2,
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock",
                    "Block user input", "Refresh", shot}},
      {.name = "no screenshot support",
       .screenshotSupported = false,
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock",
                    "Block user input", "Switch Sides", "Refresh"}},
      {.name = "screenshot pending",
       .screenshotPending = true,
       .expected = {"Request Elevation", "OS Password", "Send clipboard keystrokes", "Transfer file",
                    "Terminal (beta)", "TCP tunneling", "Note", "--", "Restart remote device", "Insert Lock",
                    "Block user input", "Switch Sides", "Refresh", pending}},
      {.name = "camera view: refresh and screenshot only",
       .type = bridge::ConnType::viewCamera,
       .expected = {"Refresh", shot}},
      {.name = "camera view, empty version, pending",
       .type = bridge::ConnType::viewCamera,
       .version = "",
       .screenshotPending = true,
       .expected = {pending}},
      {.name = "camera view without screenshot support",
       .type = bridge::ConnType::viewCamera,
       .platform = "Android",
       .version = "1.2.0",
       .screenshotSupported = false,
       .expected = {"Refresh"}},
  };
  for (const ControlsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case, because the permissions, platform additions and timer set below
    // would otherwise carry over into the next one.
    ToolbarSession s(c.type);
    // An empty optional leaves the permission unset, which is a different state from setting it to
    // false.
    if (c.keyboard) s.setPermission("keyboard", *c.keyboard);
    s.pi().platform = QString::fromLatin1(c.platform);
    s.pi().version = QString::fromLatin1(c.version);
    if (c.wayland) s.pi().platformAdditions["is_wayland"] = true;
    s.model().viewOnly = c.viewOnly;
    // The session count and the screenshot support are asked of the core, so both handlers must be
    // in place before the menu is built below.
    s.w.fake->setHandler("peer_get_sessions_count",
                         [n = c.sessions](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(n); });
    s.w.fake->setHandler("session_get_common_sync",
                         [ok = c.screenshotSupported](const FakeJson& a) -> bridge::FakeAnswer {
                           // Other keys get null, so only the screenshot question is answered. The
                           // answer is the text "true" or "false", not a JSON boolean.
                           if (a["key"] != "is_screenshot_supported") return FakeJson();
                           return FakeJson(ok ? "true" : "false");
                         });
    // A live screenshot timer is what makes a screenshot pending. Its callback is empty and this
    // test does not advance the clock, so it is still live when the menu is built.
    if (c.screenshotPending) s.model().screenshotTimer = s.w.clock->singleShot(30000, [] {});
    const auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
    EXPECT_EQ(toolbarLabels(entries), c.expected);
    // Found in the pending cases alone: the entry keeps its place in the menu but is disabled.
    if (const TTextMenu* e = entryNamed(entries, QString::fromStdString(pending))) {
      EXPECT_FALSE(e->enabled());
    }
    // Only the OS-password entry has a trailing icon.
    for (const auto& e : entries)
      EXPECT_EQ(e.hasTrailing(), e.label == QStringLiteral("OS Password")) << e.label.toStdString();
  }
}

// Answers just beside the expected ones must leave an entry out, not let it in. A count of 0 is
// not the single session that "Switch Sides" needs, and "True" is not "true", so the screenshot
// entry is missing. The disabled account drops "Note", the running elevation drops "Request
// Elevation", and the two refused permissions drop the restart and block entries.
TEST(ToolbarControlsTest, OddCoreAnswersLeaveEntriesOut) {
  ToolbarSession s;
  s.w.fake->setHandler("peer_get_sessions_count",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(0); });
  s.w.fake->setHandler("session_get_common_sync",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("True"); });
  s.w.fake->setHandler("is_disable_account",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson(true); });
  s.ffi->elevationModel->running = true;
  s.setPermission("restart", false);
  s.setPermission("block_input", false);
  // The one setting here that adds an entry: "Insert Ctrl + Alt + Del" appears, which the full
  // Windows list above lacks.
  s.pi().sasEnabled = true;
  const auto labels = toolbarLabels(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi));
  EXPECT_EQ(labels, (std::vector<std::string>{"OS Password", "Send clipboard keystrokes", "Transfer file",
                                              "Terminal (beta)", "TCP tunneling", "--",
                                              "Insert Ctrl + Alt + Del", "Insert Lock", "Refresh"}));
}

// The window's connect action as the control menu reaches it.
class RecordingConnector final : public ToolbarConnector {
 public:
  // Keeps a copy of the request and answers with a finished future, so a press completes without
  // opening anything.
  bridge::Future<void> connect(const ToolbarConnectRequest& r) override {
    requests.push_back(r);
    return bridge::Future<void>::ready({});
  }
  std::vector<ToolbarConnectRequest> requests;
};

TEST(ToolbarControlsTest, NewSessionsCarryTheTokenAndExactlyOneFlag) {
  ToolbarSession s;
  auto connector = std::make_shared<RecordingConnector>();
  s.w.ctx->registry().put<ToolbarConnector>(QString(), connector);
  // The queued answers are used in order, one for each press below: "tok-1" for the file transfer,
  // null for the terminal, "tok-3" for the tunnel. The null in the middle shows that a missing
  // token still opens the session, with an empty optional and not with the token of the press
  // before.
  s.w.fake->push("session_get_conn_token", FakeJson("tok-1"));
  s.w.fake->push("session_get_conn_token", FakeJson());
  s.w.fake->push("session_get_conn_token", FakeJson("tok-3"));
  const auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
  for (const char* label : {"Transfer file", "Terminal (beta)", "TCP tunneling"}) {
    entryNamed(entries, QString::fromLatin1(label))->onPressed();
    // Draining inside the loop finishes one press, with its token answer, before the next begins,
    // so the requests line up with the labels.
    test::drain();
  }
  // Fatal, because the checks below index three requests.
  ASSERT_EQ(connector->requests.size(), 3u);
  const auto& r = connector->requests;
  for (const auto& q : r) {
    EXPECT_EQ(q.id, ToolbarSession::kPeer);
    EXPECT_FALSE(q.isViewCamera);
    // The flags are added up as integers: 0 would be a request without a kind, 2 or more a mixed
    // one.
    EXPECT_EQ(int(q.isFileTransfer) + int(q.isTerminal) + int(q.isTcpTunneling), 1);
  }
  EXPECT_TRUE(r[0].isFileTransfer);
  EXPECT_EQ(r[0].connToken, std::optional<QString>(QStringLiteral("tok-1")));
  EXPECT_TRUE(r[1].isTerminal);
  EXPECT_EQ(r[1].connToken, std::nullopt);
  EXPECT_TRUE(r[2].isTcpTunneling);
  EXPECT_EQ(r[2].connToken, std::optional<QString>(QStringLiteral("tok-3")));
}

// The same entry is pressed several times without rebuilding the menu, so its actions have to look
// at the stored password and at the editing flag when pressed, not when the menu was built.
TEST(ToolbarControlsTest, OsPasswordIsTypedOrAskedForAndTheEditIconOnlyEdits) {
  ToolbarSession s;
  auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
  const TTextMenu* os = entryNamed(entries, QStringLiteral("OS Password"));
  ASSERT_NE(os, nullptr);

  // A stored password is typed at once.
  s.w.fake->push("session_get_option", FakeJson("hunter2"));
  os->onPressed();
  test::drain();
  // Fatal, because the next line reads the first recorded call.
  ASSERT_EQ(s.w.fake->countOf("session_input_os_password"), 1u);
  EXPECT_EQ(s.w.fake->callsOf("session_input_os_password")[0]["value"], "hunter2");
  EXPECT_TRUE(s.dialogs->calls.empty());

  // None stored: the dialog that types what it stores.
  s.w.fake->push("session_get_option", FakeJson());
  os->onPressed();
  test::drain();
  // Still 1, from the first press: with nothing stored the press itself types nothing and leaves
  // that to the dialog, which is opened in its login form.
  EXPECT_EQ(s.w.fake->countOf("session_input_os_password"), 1u);
  EXPECT_EQ(s.dialogs->calls,
            (std::vector<std::string>{"showSetOSPassword " + s.sessionText() + " login given"}));

  // The edit icon, then the same press reaching the row: one edit dialog,
  // nothing typed, no option read.
  s.dialogs->calls.clear();
  // The two presses above have read the option and typed once, so the log is emptied to give the
  // zero counts below a meaning.
  s.w.fake->clearCalls();
  // The icon's action comes first and raises osPasswordEditing. That flag is what holds back the
  // row's press right after it, which would otherwise type the password or open a second dialog.
  os->trailingAction();
  os->onPressed();
  test::drain();
  EXPECT_EQ(s.dialogs->calls,
            (std::vector<std::string>{"showSetOSPassword " + s.sessionText() + " edit stored"}));
  EXPECT_EQ(s.w.fake->countOf("session_get_option"), 0u);
  EXPECT_EQ(s.w.fake->countOf("session_input_os_password"), 0u);
  // Down again although the test has not run the dialog's close callback, so a later press on the
  // row is not swallowed.
  EXPECT_FALSE(toolbarWindowState(*s.w.ctx).osPasswordEditing);

  // The icon alone: the flag holds until the dialog closes.
  os->trailingAction();
  EXPECT_TRUE(toolbarWindowState(*s.w.ctx).osPasswordEditing);
  // Runs the close callback that was handed to the dialog. It is the other way the flag comes
  // down, needed when no press on the row follows.
  s.dialogs->osPasswordOnClose();
  EXPECT_FALSE(toolbarWindowState(*s.w.ctx).osPasswordEditing);
}

TEST(ToolbarControlsTest, ClipboardKeystrokesWithoutPromptTypeTheTextOnly) {
  ToolbarSession s;
  auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
  const TTextMenu* send = entryNamed(entries, QStringLiteral("Send clipboard keystrokes"));
  ASSERT_NE(send, nullptr);
  send->onPressed();  // empty clipboard: nothing
  test::drain();
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 0u);
  // The clipboard is filled after the menu was built, so the entry has to read it when pressed.
  // The accented letter checks that the text reaches the core unchanged as UTF-8.
  s.w.clipboard->setText(QStringLiteral("échec 1"));
  send->onPressed();
  test::drain();
  ASSERT_EQ(s.w.fake->countOf("session_input_string"), 1u);
  EXPECT_EQ(s.w.fake->callsOf("session_input_string")[0]["value"], "échec 1");
  EXPECT_TRUE(s.dialogs->calls.empty());
}

// A Linux peer under Wayland with no stored consent.
struct WaylandSession : ToolbarSession {
  // launcher is declared last but exists already, since member initialisers run before the
  // constructor body. Registering it makes the prompt's link go to the fake and not to a browser.
  WaylandSession() {
    pi().platform = QStringLiteral("Linux");
    pi().platformAdditions["is_wayland"] = true;
    w.clipboard->setText(QStringLiteral("typed"));
    w.ctx->registry().put<app::UrlLauncher>(QString(), launcher);
  }
  // Builds a new menu for each press, so the entries follow the current consent, and drains so
  // that the prompt or the sent text has arrived on return.
  void pressSend() {
    auto entries = toolbarControls(*w.ctx, kPeer, *ffi);
    entryNamed(entries, QStringLiteral("Send clipboard keystrokes"))->onPressed();
    test::drain();
  }
  // The prompt last handed to the dialogs. It stays here after it has closed, so a test must reset
  // waylandPrompt before it can tell whether another press asked again.
  std::shared_ptr<WaylandKeyboardPrompt> prompt() { return dialogs->waylandPrompt; }
  std::shared_ptr<FakeUrlLauncher> launcher = std::make_shared<FakeUrlLauncher>();
};

// Takes one session through the consent: asked, cancelled, asked again, accepted, then sending
// without a question. Consent given without the remember choice belongs to the session id; it is
// neither stored nor shared with other sessions of the peer.
TEST(WaylandKeyboardPromptTest, ConsentWithoutRememberSuppressesThisSessionOnly) {
  WaylandSession s;
  s.pressSend();
  auto prompt = s.prompt();
  ASSERT_NE(prompt, nullptr);
  int closes = 0;
  // Counts how often the prompt asks its window to close. That must happen once per prompt,
  // however often cancel or OK is called.
  prompt->closeDialog = [&] { ++closes; };
  // Text input is locked as soon as the prompt is up, and the clipboard text waits for the answer.
  EXPECT_FALSE(s.ffi->inputModel->textInputEnabled);
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 0u);

  // Cancel leaves the keyboard locked and sends nothing; the next press asks again.
  prompt->cancel();
  EXPECT_TRUE(prompt->closed());
  EXPECT_EQ(closes, 1);
  prompt->cancel();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(s.ffi->inputModel->textInputEnabled);
  s.dialogs->waylandPrompt.reset();
  s.pressSend();
  prompt = s.prompt();
  ASSERT_NE(prompt, nullptr);
  prompt->closeDialog = [&] { ++closes; };

  // OK twice: one sending.
  s.w.fake->hold("session_input_string");
  prompt->enableAndContinue();
  prompt->enableAndContinue();
  EXPECT_TRUE(prompt->submitting());
  EXPECT_FALSE(prompt->controlsEnabled());
  prompt->cancel();  // Esc while submitting: nothing
  EXPECT_FALSE(prompt->closed());
  test::drain();
  // With the answer let through, the send succeeds, and the prompt closes and the keyboard is
  // unlocked.
  s.w.fake->release("session_input_string");
  test::drain();
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 1u);
  EXPECT_TRUE(prompt->closed());
  EXPECT_EQ(closes, 2);
  EXPECT_TRUE(s.ffi->inputModel->textInputEnabled);
  EXPECT_EQ(s.w.fake->countOf("main_set_peer_option"), 0u);
  prompt->cancel();  // after it closed: nothing
  EXPECT_EQ(closes, 2);

  // The connection is not asked again; its menu offers the reset.
  s.dialogs->waylandPrompt.reset();
  s.pressSend();
  EXPECT_EQ(s.prompt(), nullptr);
  // Up from 1 to 2: the text went straight out, with no prompt in between.
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 2u);
  // The reset is offered although no consent was stored; the suppression for this connection is
  // enough.
  EXPECT_NE(entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi),
                       QStringLiteral("wayland-keyboard-input-reset-choice-tip")),
            nullptr);

  // A new session of the same peer asks again; so does this one once the
  // page closed its session.
  auto other = std::make_shared<FFI>(*s.w.ctx);
  // The same peer id in the same context, but an FFI with a session id of its own. prompt() was
  // null just before, so the prompt found below was raised by this session's press.
  other->id = ToolbarSession::kPeer;
  other->ffiModel->pi.platform = QStringLiteral("Linux");
  other->ffiModel->pi.platformAdditions["is_wayland"] = true;
  entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *other),
             QStringLiteral("Send clipboard keystrokes"))
      ->onPressed();
  test::drain();
  EXPECT_NE(s.prompt(), nullptr);
  // Back to the first session: clearing the suppression under its id is enough to make it ask
  // again.
  clearWaylandKeyboardPromptSuppressedForConnection(*s.w.ctx, s.ffi->sessionId.toText());
  // With the suppression gone, the prompt is due when the first flag is false and the last one is
  // true. The two checks after this one turn over one flag each, and either is enough to stop the
  // prompt.
  EXPECT_TRUE(shouldShowWaylandKeyboardPrompt(*s.w.ctx, false, s.ffi->sessionId.toText(), true));
  EXPECT_FALSE(shouldShowWaylandKeyboardPrompt(*s.w.ctx, true, s.ffi->sessionId.toText(), true));
  EXPECT_FALSE(shouldShowWaylandKeyboardPrompt(*s.w.ctx, false, s.ffi->sessionId.toText(), false));
}

// Consent takes effect with a successful send. A send that fails leaves the prompt open and
// usable, the keyboard locked and the connection unsuppressed, so the user can simply press OK
// again.
TEST(WaylandKeyboardPromptTest, AFailingSendKeepsThePromptOpenAndEnabled) {
  test_support::LogCapture log;
  WaylandSession s;
  s.pressSend();
  auto prompt = s.prompt();
  ASSERT_NE(prompt, nullptr);
  // Just one error is queued, so the second try further down gets the fake's ordinary answer.
  s.w.fake->push("session_input_string",
                 bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("busy")));
  prompt->enableAndContinue();
  test::drain();
  EXPECT_FALSE(prompt->closed());
  EXPECT_FALSE(prompt->submitting());
  EXPECT_TRUE(prompt->controlsEnabled());
  EXPECT_FALSE(s.ffi->inputModel->textInputEnabled);
  EXPECT_EQ(log.count_containing("Failed to enable Wayland keyboard input consent: "), 1u);
  EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(*s.w.ctx, s.ffi->sessionId.toText()));
  // A second try goes through.
  prompt->enableAndContinue();
  test::drain();
  EXPECT_TRUE(prompt->closed());
  // The failed attempt counts as a call too.
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 2u);
}

TEST(WaylandKeyboardPromptTest, RememberStoresTheConsentAndAFailedStoreToastsAfterClosing) {
  for (bool storeFails : {false, true}) {
    SCOPED_TRACE(storeFails ? "store fails" : "store succeeds");
    test_support::LogCapture log;
    WaylandSession s;
    s.pressSend();
    auto prompt = s.prompt();
    ASSERT_NE(prompt, nullptr);
    bool closedWhenToasted = false;
    // Runs when the prompt closes and turns true only if no toast has been shown by then. An error
    // toast that came before the closing would leave it false.
    prompt->closeDialog = [&] { closedWhenToasted = s.w.toasts->toasts.empty(); };
    if (storeFails) {
      s.w.fake->push("main_set_peer_option",
                     bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("disk")));
    }
    prompt->setRememberChoice(true);
    prompt->enableAndContinue();
    test::drain();
    ASSERT_EQ(s.w.fake->countOf("main_set_peer_option"), 1u);
    // The whole argument object is compared: the consent is stored under the peer id "p", not
    // under the session.
    EXPECT_EQ(s.w.fake->callsOf("main_set_peer_option")[0],
              (FakeJson{{"id", "p"}, {"key", "allow-wayland-keyboard"}, {"value", "Y"}}));
    EXPECT_TRUE(prompt->closed());
    EXPECT_TRUE(closedWhenToasted);
    EXPECT_EQ(s.w.toasts->toasts, storeFails ? QStringList{QStringLiteral("Failed")} : QStringList{});
    EXPECT_EQ(log.count_containing("Failed to persist Wayland keyboard input consent: "),
              storeFails ? 1u : 0u);
    // A failed store loses only the memory for later sessions. The text was sent, so this
    // connection stays suppressed in both runs.
    EXPECT_TRUE(isWaylandKeyboardPromptSuppressedForConnection(*s.w.ctx, s.ffi->sessionId.toText()));
  }
}

TEST(WaylandKeyboardPromptTest, ResetStoresTheOffFormEndsSuppressionAndLocksTheKeyboard) {
  for (bool storeFails : {false, true}) {
    SCOPED_TRACE(storeFails ? "store fails" : "store succeeds");
    test_support::LogCapture log;
    WaylandSession s;
    // Answers "Y" to each of these reads, even after the reset, so the test checks what is written
    // and not what is read back.
    s.w.fake->setHandler("main_get_peer_option_sync",
                         [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("Y"); });
    // Together with the stored "Y" above, both forms of consent are now in place, and the reset
    // has to end both.
    setWaylandKeyboardPromptSuppressedForConnection(*s.w.ctx, s.ffi->sessionId.toText());
    const auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
    const TTextMenu* reset = entryNamed(entries, QStringLiteral("wayland-keyboard-input-reset-choice-tip"));
    ASSERT_NE(reset, nullptr);
    if (storeFails) {
      s.w.fake->push("main_set_peer_option",
                     bridge::BridgeError::bridge(QStringLiteral("E"), QStringLiteral("disk")));
    }
    reset->onPressed();
    test::drain();
    ASSERT_EQ(s.w.fake->countOf("main_set_peer_option"), 1u);
    // The off form of an "allow-" switch in a standard build: "".
    EXPECT_EQ(s.w.fake->callsOf("main_set_peer_option")[0]["value"], "");
    // Holds in both runs: the suppression ends and the keyboard is locked even if the stored
    // consent could not be cleared. Only the toast and the log tell the two apart.
    EXPECT_FALSE(isWaylandKeyboardPromptSuppressedForConnection(*s.w.ctx, s.ffi->sessionId.toText()));
    EXPECT_FALSE(s.ffi->inputModel->textInputEnabled);
    EXPECT_EQ(s.w.toasts->toasts, QStringList{QString::fromLatin1(storeFails ? "Failed" : "Successful")});
    EXPECT_EQ(log.count_containing("Failed to clear persisted Wayland keyboard permission: "),
              storeFails ? 1u : 0u);
  }
}

TEST(WaylandKeyboardPromptTest, WhyThisHappensOpensTheFixedPageAndLogsFailures) {
  test_support::LogCapture log;
  WaylandSession s;
  s.pressSend();
  auto prompt = s.prompt();
  ASSERT_NE(prompt, nullptr);
  prompt->openIssueUrl();
  // The answer changes between the calls without a drain, so the counts below hold only if
  // openIssueUrl asks the launcher before it returns.
  s.launcher->answer = FakeUrlLauncher::Answer::no;
  prompt->openIssueUrl();
  s.launcher->answer = FakeUrlLauncher::Answer::fail;
  prompt->openIssueUrl();
  test::drain();
  // Three equal entries: the refused and the failed attempt went to the same page as the first
  // one.
  EXPECT_EQ(s.launcher->opened, QStringList(3, QString::fromLatin1(kWaylandKeyboardIssueUrl)));
  // The refusal and the failure are both logged, the first opening is not. Only the failure adds a
  // message of its own, which is why the longer text is found once.
  EXPECT_EQ(log.count_containing("Failed to open Wayland keyboard issue URL"), 2u);
  EXPECT_EQ(log.count_containing("Failed to open Wayland keyboard issue URL: launcher failed"), 1u);
  EXPECT_FALSE(prompt->closed());
}

TEST(ToolbarControlsTest, BlockInputSendsTheToggleAndFlipsTheLabel) {
  ToolbarSession s;
  // Points to the state kept for the peer in the context, the one the menu also reads, so both
  // presses below show up through it.
  auto* blocked = BlockInputState::tryFind(*s.w.ctx, ToolbarSession::kPeer);
  ASSERT_NE(blocked, nullptr);
  entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi), QStringLiteral("Block user input"))
      ->onPressed();
  // Checked before any drain: the state flips within the press and does not wait for the core to
  // answer.
  EXPECT_TRUE(blocked->get());
  // A label is fixed when the menu is built, so the menu is built again to get the opposite entry.
  const auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
  ASSERT_NE(entryNamed(entries, QStringLiteral("Unblock user input")), nullptr);
  entryNamed(entries, QStringLiteral("Unblock user input"))->onPressed();
  EXPECT_FALSE(blocked->get());
  test::drain();
  const auto calls = s.w.fake->callsOf("session_toggle_option");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["value"], "block-input");
  EXPECT_EQ(calls[1]["value"], "unblock-input");
}

// Login answers for the note entry.
class NoteDialogs final : public SettingsDialogs {
 public:
  // Notes the call and answers at once. An empty optional is a dialog dismissed without an answer,
  // which the cases below keep apart from false.
  bridge::Future<std::optional<bool>> loginDialog(FFI&) override {
    record("loginDialog");
    return bridge::Future<std::optional<bool>>::ready(answer);
  }
  std::optional<bool> answer;
};

TEST(ToolbarControlsTest, NoteAsksForASignInFirstAndGoesOnOnlyAfterOne) {
  struct NoteCase {
    const char* name;
    const char* token;
    std::optional<bool> login;
    std::vector<std::string> dialogCalls;
    bool refreshed;
  };
  // The columns are the name, the stored token, the login answer, the dialogs expected in order,
  // and whether the user is refreshed. In the first row the login answer goes unused, because the
  // token is already there.
  const NoteCase cases[] = {
      {"signed in", "t0k", std::nullopt, {"showAuditDialog"}, false},
      {"signs in", "", true, {"loginDialog", "showAuditDialog"}, true},
      {"declines", "", false, {"loginDialog"}, false},
      {"dismisses", "", std::nullopt, {"loginDialog"}, false},
  };
  for (const NoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolbarSession s;
    auto dialogs = std::make_shared<NoteDialogs>();
    dialogs->answer = c.login;
    // Takes the place of the fixture's dialogs, so that the login and the audit dialog land in one
    // list and their order can be compared.
    s.w.ctx->registry().put<SettingsDialogs>(QString(), dialogs);
    s.w.fake->setHandler("main_get_local_option",
                         [token = std::string(c.token)](const FakeJson& a) -> bridge::FakeAnswer {
                           // Other keys read as empty, so the sign-in state hangs on the token
                           // alone.
                           return FakeJson(a["key"] == "access_token" ? token : "");
                         });
    entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi), QStringLiteral("Note"))->onPressed();
    test::drain();
    EXPECT_EQ(dialogs->calls, c.dialogCalls);
    // Only a sign-in made from this entry refreshes the current user. A token that was already
    // stored needs no refresh.
    EXPECT_EQ(s.ops->calls, c.refreshed ? std::vector<std::string>{"call 0 refresh_current_user \"\""}
                                        : std::vector<std::string>{});
  }
}

TEST(ToolbarControlsTest, ScreenshotOfAllDisplaysExplainsAndOtherwiseWaitsThirtySeconds) {
  ToolbarSession s;
  s.w.fake->setHandler("session_get_common_sync",
                       [](const FakeJson&) -> bridge::FakeAnswer { return FakeJson("true"); });
  // With -1 for all displays, the press shows a message box and neither asks the peer for a
  // picture nor starts the timer.
  s.pi().currentDisplay = -1;
  entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi), QStringLiteral("Take screenshot"))
      ->onPressed();
  test::drain();
  ASSERT_EQ(s.views->boxes.size(), 1u);
  EXPECT_EQ(s.views->boxes[0].type, QStringLiteral("custom-nook-nocancel-hasclose-info"));
  EXPECT_EQ(s.views->boxes[0].title, QStringLiteral("Take screenshot"));
  EXPECT_EQ(s.views->boxes[0].text, QStringLiteral("screenshot-merged-screen-not-supported-tip"));
  EXPECT_TRUE(s.views->boxes[0].link.isEmpty());
  EXPECT_EQ(s.w.fake->countOf("session_take_screenshot"), 0u);
  EXPECT_FALSE(s.model().screenshotTimer);

  // Builds the menu again each time, since the label follows the timer. The screenshot entry comes
  // last when it is supported, so back() finds it under either label.
  auto shotLabel = [&] {
    return toolbarLabels(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi)).back();
  };
  s.pi().currentDisplay = 1;
  entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi), QStringLiteral("Take screenshot"))
      ->onPressed();
  test::drain();
  ASSERT_EQ(s.w.fake->countOf("session_take_screenshot"), 1u);
  EXPECT_EQ(s.w.fake->callsOf("session_take_screenshot")[0]["display"], 1);
  EXPECT_EQ(shotLabel(), "Taking screenshot ...");
  // One millisecond before the end of the wait. The step after it reaches 30,000 ms, and the entry
  // is offered again.
  s.w.clock->advance(29'999);
  EXPECT_EQ(shotLabel(), "Taking screenshot ...");
  s.w.clock->advance(1);
  EXPECT_EQ(shotLabel(), "Take screenshot");

  // The peer's answer ends the wait early.
  entryNamed(toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi), QStringLiteral("Take screenshot"))
      ->onPressed();
  // No drain since the press: the wait starts within the press itself, before the core has
  // answered.
  EXPECT_EQ(shotLabel(), "Taking screenshot ...");
  // The clock has not moved since the press, so it is this answer that ends the wait and not the
  // timer.
  s.model()._handleScreenshot(Json{{"name", "screenshot"}, {"msg", ""}}, s.ffi->sessionId);
  EXPECT_EQ(shotLabel(), "Take screenshot");
}

TEST(ToolbarControlsTest, ActionsOfAGoneSessionDoNothing) {
  ToolbarSession s;
  // Gives the keystroke entry something to type, so the zero count below cannot come from an empty
  // clipboard.
  s.w.clipboard->setText(QStringLiteral("x"));
  const auto entries = toolbarControls(*s.w.ctx, ToolbarSession::kPeer, *s.ffi);
  // Drops the fixture's session while the entries live on. An action that owned the session would
  // keep it alive and still type "x" below.
  s.ffi.reset();
  for (const auto& e : entries) {
    // An entry may carry no action, a divider for example, and an empty function object must not
    // be called.
    if (e.onPressed) e.onPressed();
    if (e.trailingAction) e.trailingAction();
  }
  test::drain();
  EXPECT_EQ(s.w.fake->countOf("session_input_string"), 0u);
  EXPECT_EQ(s.w.fake->countOf("session_take_screenshot"), 0u);
  EXPECT_TRUE(s.dialogs->calls.empty());
}

}  // namespace
}  // namespace ui
