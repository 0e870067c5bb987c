// The rules of a session's messages: the fixed sentences for known
// connection failures, which dialog a "msgbox" opens, the relay hint's
// buttons and text, the offline retry period and the "toast" notices.
#include "ui/models/session_messages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "bridge/platform_ffi.hpp"
#include "ui/core/test_window.hpp"
#include "ui/models/close_connection.hpp"
#include "ui/models/dialog_manager.hpp"
#include "ui/models/ffi.hpp"
#include "ui/models/ffi_model.hpp"
#include "ui/models/fake_relative_mouse.hpp"
#include "ui/models/input_model.hpp"
#include "ui/models/message_box.hpp"
#include "ui/models/overlay.hpp"
#include "ui/models/peer_info.hpp"
#include "ui/models/shared_states.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

// The expected sentences are spelled out here and not taken from the code under test, so a changed
// wording makes these tests fail. Some tests further down repeat the same sentences as literals
// (the password, timeout, failed and key ones), and those have to be edited together with these.
// They are UTF-8 bytes, which is why comparisons go through QString::fromUtf8.
const char* const kMsgSentenceOffline =
    "Müşterinin bilgisayarına ulaşılamıyor.\n\nBilgisayar kapalı, uyku modunda ya da Tessaly çalışmıyor olabilir. "
    "Müşteriden bilgisayarı açık tutmasını isteyin ve yeniden deneyin.";
const char* const kMsgSentencePassword = "Bağlantı şifresi hatalı.";
const char* const kMsgSentenceTimeout = "Bağlantı zaman aşımına uğradı.\n\nİnternet bağlantısını kontrol edip yeniden deneyin.";
const char* const kMsgSentenceClosed = "Bağlantı karşı tarafça kapatıldı.";
const char* const kMsgSentenceKey = "Sunucu anahtarı uyuşmuyor. Her iki tarafta da güncel Tessaly kurulu olmalı.";
const char* const kMsgSentenceFailed =
    "Bağlantı kurulamadı.\n\nMüşterinin bilgisayarı çevrimdışı olabilir; açık olduğundan emin olup yeniden deneyin.";

// Runs qorHataMetni over a table and compares whole strings. The rows show that a match is a
// case-insensitive search inside the text: "Remote peer OFFLINE OR DOES NOT EXIST" is recognised
// although other words come first. A null expectation stands for "returned as it came in".
TEST(SessionMessagesTest, KnownFailuresBecomeFixedSentencesFirstRowWinning) {
  struct ErrorTextCase {
    const char* text;
    const char* expected;  // null: unchanged
  };
  // Two of the unchanged texts matter elsewhere. "Remote desktop is offline" must survive because
  // isOfflineReport compares it exactly, and "Connected, waiting for image..." must survive
  // because the waiting dialog is chosen by exact text. A new rewrite row that caught either of
  // them would stop the offline retry or the waiting dialog. "Time Out" stays as it is because it
  // contains neither "timeout" nor "timed out".
  const ErrorTextCase cases[] = {
      {"ID is offline or does not exist", kMsgSentenceOffline},
      {"Remote peer OFFLINE OR DOES NOT EXIST", kMsgSentenceOffline},
      {"Wrong Password", kMsgSentencePassword},
      {"wrong credentials given", kMsgSentencePassword},
      {"Connection TIMEOUT", kMsgSentenceTimeout},
      {"read timed out", kMsgSentenceTimeout},
      // Both rows match: the timeout row comes first.
      {"Failed to connect: Timed Out", kMsgSentenceTimeout},
      {"FAILED TO CONNECT via relay: timeout", kMsgSentenceTimeout},
      {"Connection refused (os error 111)", kMsgSentenceClosed},
      {"Connection reset by peer", kMsgSentenceClosed},
      {"connection closed", kMsgSentenceClosed},
      {"Key mismatch", kMsgSentenceKey},
      {"Failed to connect to rendezvous server", kMsgSentenceFailed},
      // An earlier row beats a later one in the same text.
      {"wrong password, connection closed", kMsgSentencePassword},
      {"offline or does not exist (timeout)", kMsgSentenceOffline},
      // No row: the text itself, case kept.
      {"Remote desktop is offline", nullptr},
      {"Connected, waiting for image...", nullptr},
      {"Time Out", nullptr},
      {"", nullptr},
  };
  for (const ErrorTextCase& c : cases) {
    SCOPED_TRACE(c.text);
    const QString in = QString::fromUtf8(c.text);
    EXPECT_EQ(qorHataMetni(in), c.expected ? QString::fromUtf8(c.expected) : in);
  }
  // The sentences themselves match no row, so a second pass keeps them.
  for (const char* s : {kMsgSentenceOffline, kMsgSentencePassword, kMsgSentenceTimeout, kMsgSentenceClosed, kMsgSentenceKey,
                        kMsgSentenceFailed}) {
    EXPECT_EQ(qorHataMetni(QString::fromUtf8(s)), QString::fromUtf8(s));
  }
}

// Checks sessionMsgRoute as a pure function, without a session or dialogs. The texts are passed in
// raw here; in the model they have already been through the rewriting, which does not change a
// route chosen by type.
TEST(SessionMessagesTest, EachMessageGoesToItsDialogByTypeThenTextThenTitle) {
  struct RouteCase {
    const char* type;
    const char* title;
    const char* text;
    SessionMsgRoute route;
  };
  const char* waiting = kWaitingForImageText;
  // The privacy row shows that the title alone is enough: neither "info" nor "Failed" has a route
  // of its own, so "Privacy mode" decides. Whatever matches nothing, down to three empty strings,
  // ends as a plain message box, so an unknown type is still shown to the user.
  const RouteCase cases[] = {
      {"re-input-password", "Error", "Wrong Password", SessionMsgRoute::wrongPassword},
      {"input-2fa", "", "", SessionMsgRoute::enter2Fa},
      {"input-password", "Password Required", "", SessionMsgRoute::enterPassword},
      {"terminal-admin-login", "", "", SessionMsgRoute::userLogin},
      {"terminal-admin-login-password", "", "", SessionMsgRoute::userLoginAndPassword},
      {"restarting", "Restarting remote device", "", SessionMsgRoute::restartWait},
      {"restarting-show", "", "", SessionMsgRoute::restartShow},
      {"wait-remote-accept-nook", "Prompt", "", SessionMsgRoute::waitAccept},
      {"on-uac", "", "", SessionMsgRoute::onBlock},
      {"on-foreground-elevated", "", "", SessionMsgRoute::onBlock},
      {"wait-uac", "", "", SessionMsgRoute::waitUac},
      {"elevation-error", "", "", SessionMsgRoute::elevationError},
      {"relay-hint", "Connection Error", "", SessionMsgRoute::relayHint},
      {"relay-hint2", "Connection Error", "", SessionMsgRoute::relayHint},
      {"success", "Successful", waiting, SessionMsgRoute::waitingForImage},
      {"info", "Privacy mode", "Failed", SessionMsgRoute::privacyFailed},
      {"error", "Connection Error", "Remote desktop is offline", SessionMsgRoute::messageBox},
      // Types compare whole: a longer type is a plain message box.
      {"input-password-x", "", "", SessionMsgRoute::messageBox},
      {"Restarting", "", "", SessionMsgRoute::messageBox},
      {"relay-hint3", "", "", SessionMsgRoute::messageBox},
      // The type decides before the text, the text before the title.
      {"input-password", "Privacy mode", waiting, SessionMsgRoute::enterPassword},
      {"info", "Privacy mode", waiting, SessionMsgRoute::waitingForImage},
      // Text and title compare exactly.
      {"success", "", "connected, waiting for image...", SessionMsgRoute::messageBox},
      {"info", "Privacy Mode", "", SessionMsgRoute::messageBox},
      {"", "", "", SessionMsgRoute::messageBox},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.title + " / " + c.text);
    EXPECT_EQ(sessionMsgRoute(QString::fromUtf8(c.type), QString::fromUtf8(c.title), QString::fromUtf8(c.text)),
              c.route);
  }
}

// Checks two predicates side by side because they overlap without being equal: in this table each
// case that may ask for a note also leaves relative mouse mode, but not the other way round.
TEST(SessionMessagesTest, ConnectionErrorsAndRestartsEndRelativeMouseModeAndMayAskANote) {
  struct MouseCase {
    const char* type;
    const char* title;
    bool leaves;
    bool note;
  };
  // The title "Connection Error" is enough for both answers, whatever the type, and so is the type
  // "restarting" without a title. An error type such as "custom-nook-error" under another title
  // only ends the mouse mode. The near misses "restarting-show" and the lower-case "connection
  // error" give false twice, so those two comparisons are exact.
  const MouseCase cases[] = {
      {"info", "Connection Error", true, true},    {"restarting", "", true, true},
      {"error", "", true, false},                   {"custom-nook-error", "Oops", true, false},
      {"elevation-error", "", true, false},         {"restarting-show", "", false, false},
      {"info", "connection error", false, false},  {"success", "Successful", false, false},
  };
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.title);
    EXPECT_EQ(msgLeavesRelativeMouseMode(QString::fromUtf8(c.type), QString::fromUtf8(c.title)), c.leaves);
    EXPECT_EQ(msgMayAskNoteAtEnd(QString::fromUtf8(c.type), QString::fromUtf8(c.title)), c.note);
  }
}

TEST(SessionMessagesTest, MsgBoxEventReadsMissingTextsAsEmptyAndRewritesTheText) {
  // "Reset by peer" comes back as the closed-by-the-other-side sentence, so the rewriting happens
  // while the event is read. Code that receives the result sees only the rewritten text.
  auto e = readSessionMsgBox(Json::parse(R"({"type":"error","title":"Connection Error","text":"Reset by peer"})"));
  EXPECT_EQ(e.type, QStringLiteral("error"));
  EXPECT_EQ(e.title, QStringLiteral("Connection Error"));
  EXPECT_EQ(e.text, QString::fromUtf8(kMsgSentenceClosed));
  EXPECT_EQ(e.link, QString());
  EXPECT_FALSE(e.hasRetry);

  // Members of other kinds read as missing; the retry flag is "true" or true.
  e = readSessionMsgBox(Json::parse(R"({"type":1,"title":null,"text":["x"],"link":"https://a.example","hasRetry":"true"})"));
  EXPECT_EQ(e.type, QString());
  EXPECT_EQ(e.title, QString());
  EXPECT_EQ(e.text, QString());
  EXPECT_EQ(e.link, QStringLiteral("https://a.example"));
  EXPECT_TRUE(e.hasRetry);
  EXPECT_TRUE(readSessionMsgBox(Json::parse(R"({"hasRetry":true})")).hasRetry);
  // Each entry is a raw JSON token pasted in after the colon, so "1" with its quotes is a string
  // and the bare 1 is a number. None of them counts as true; even "True" fails because the
  // comparison respects case.
  for (const char* flag : {R"("True")", R"("1")", R"(1)", R"("false")", R"("")"}) {
    SCOPED_TRACE(flag);
    EXPECT_FALSE(readSessionMsgBox(Json::parse(std::string(R"({"hasRetry":)") + flag + "}")).hasRetry);
  }
  // An event that is not a JSON object has to read as all missing too, without throwing.
  EXPECT_EQ(readSessionMsgBox(Json::array()).type, QString());
}

// The first half pins which reports count as offline: type, title and text must all match exactly,
// so a trailing full stop or a lower-case first letter is enough to fail. The second half checks
// the time limit separately, with plain millisecond values instead of a clock.
TEST(SessionMessagesTest, OfflineRetryHoldsThirtyWholeSecondsFromTheFirstReport) {
  struct OfflineCase {
    const char* type;
    const char* title;
    const char* text;
    bool offline;
  };
  const OfflineCase cases[] = {
      {"error", "Connection Error", "Remote desktop is offline", true},
      {"error", "Connection Error", "Remote desktop is offline.", false},
      {"error", "Connection Error", "remote desktop is offline", false},
      {"custom-error", "Connection Error", "Remote desktop is offline", false},
      {"error", "Error", "Remote desktop is offline", false},
  };
  for (const OfflineCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isOfflineReport(QString::fromUtf8(c.type), QString::fromUtf8(c.title), QString::fromUtf8(c.text)),
              c.offline);
  }

  // The start time belongs to the caller and is filled in by the function on the first report.
  // With a start of 10'000, a report at 39'999 is 29'999 ms later, which cuts down to 29 seconds
  // and is allowed; at 40'000 it is 30 seconds and refused.
  std::optional<int64_t> since;
  EXPECT_TRUE(offlineRetryAllowed(since, 10'000));
  EXPECT_EQ(since, 10'000);
  EXPECT_TRUE(offlineRetryAllowed(since, 39'999));  // 29.999 s: 29 whole seconds
  EXPECT_FALSE(offlineRetryAllowed(since, 40'000));
  EXPECT_EQ(since, 10'000);  // a refused report does not restart the period
  // Only clearing the start time opens a new period. Without the reset, a report at 90'000 would
  // be measured from 10'000 and refused at 80 seconds.
  since.reset();
  EXPECT_TRUE(offlineRetryAllowed(since, 90'000));
  EXPECT_EQ(since, 90'000);
}

class SessionMessagesTranslateTest : public ::testing::Test {
 protected:
  // Translations come back in angle brackets, so an expected string shows which parts went through
  // "translate" and which were passed on untouched. It also shows when two parts were translated
  // separately and then joined.
  SessionMessagesTranslateTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson("<" + a["name"].get<std::string>() + ">");
    });
  }
  test::TestWindow w;
};

TEST_F(SessionMessagesTranslateTest, RelayHintButtonsAndTipByTypeAndResetCode) {
  // Flattens each button into one string so that order, label and style are compared in a single
  // check. " green" only tells that some background is set; the exact colour is compared
  // separately below.
  auto labels = [](const QString& type) {
    std::vector<std::string> out;
    for (const RelayHintButton& b : relayHintButtons(type)) {
      out.push_back(std::string(b.label) + (b.outlined ? " outlined" : " filled") + (b.background ? " green" : ""));
    }
    return out;
  };
  EXPECT_EQ(labels(QStringLiteral("relay-hint")),
            (std::vector<std::string>{"Close outlined", "Connect via relay outlined", "Retry filled"}));
  EXPECT_EQ(labels(QStringLiteral("relay-hint2")),
            (std::vector<std::string>{"Close outlined", "Retry filled", "Connect via relay filled green"}));
  // The type changes the order: "relay-hint" puts the relay button in the middle and "relay-hint2"
  // puts it last. The actions are checked next to the labels because a button that moved without
  // its action would reconnect in the wrong way.
  const auto hint2 = relayHintButtons(QStringLiteral("relay-hint2"));
  EXPECT_EQ(hint2[0].action, RelayHintAction::close);
  EXPECT_EQ(hint2[1].action, RelayHintAction::retry);
  EXPECT_EQ(hint2[2].action, RelayHintAction::relay);
  EXPECT_EQ(*hint2[2].background, 0xFF388E3Cu);

  struct TipCase {
    const char* text;
    const char* shown;
  };
  // The tip follows the message after a blank line unless the text carries one of the
  // connection-reset codes, 104 on Linux or 10054 on Windows. The neighbouring 10053 keeps the
  // tip, so the number has to match and not merely the words "os error".
  const TipCase cases[] = {
      {"Failed to connect via rendezvous", "<Failed to connect via rendezvous>\n\n<relay_hint_tip>"},
      {"os error 10054", "<os error 10054>"},
      {"Connection reset (os error 104)", "<Connection reset (os error 104)>"},
      {"os error 10053", "<os error 10053>\n\n<relay_hint_tip>"},
  };
  for (const TipCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(relayHintText(*w.ctx, QString::fromUtf8(c.text)), QString::fromUtf8(c.shown));
  }

  // All three tags are the session id, a dash and a short name. This is what lets a cancel event
  // that carries only the short name close a dialog opened under the full tag, so a change to one
  // of these functions has to be made in the others as well.
  const auto sid = bridge::SessionId::createV4();
  EXPECT_EQ(relayHintTag(sid, QStringLiteral("relay-hint2")), sid.toText() + QStringLiteral("-relay-hint2"));
  EXPECT_EQ(waitingForImageTag(sid), sid.toText() + QStringLiteral("-waiting-for-image"));
  EXPECT_EQ(cancelMsgBoxTag(sid, QStringLiteral("wait-uac")), sid.toText() + QStringLiteral("-wait-uac"));
}

TEST_F(SessionMessagesTranslateTest, ToastsAreLoadingOrTextNoticesWithTheirDuration) {
  struct ToastCase {
    const char* evt;
    const char* text;
    int64_t ms;
    bool loading;
    bool error;
  };
  // An event without text becomes a loading notice, and its error flag stays false even for the
  // type "error". The duration may be a number or a numeric string: "4000" gives 4000, -5 is
  // raised to 0, and "soon" falls back to the default of 2000. A type that is not a string, such
  // as 7, reads as missing and the text is still shown.
  const ToastCase cases[] = {
      {R"({})", "", 2000, true, false},
      {R"({"type":"error","dur_msec":500})", "", 500, true, false},
      {R"({"text":"Copied"})", "<Copied>", 2000, false, false},
      {R"({"type":"custom-error","text":"Failed","dur_msec":"4000"})", "<Failed>", 4000, false, true},
      {R"({"type":"info","text":"Saved","dur_msec":1500})", "<Saved>", 1500, false, false},
      {R"({"text":"x","dur_msec":-5})", "<x>", 0, false, false},
      {R"({"text":"x","dur_msec":"soon"})", "<x>", 2000, false, false},
      {R"({"type":7,"text":"x"})", "<x>", 2000, false, false},
  };
  for (const ToastCase& c : cases) {
    SCOPED_TRACE(c.evt);
    const SessionToast t = readSessionToast(*w.ctx, Json::parse(c.evt));
    EXPECT_EQ(t.text, QString::fromUtf8(c.text));
    EXPECT_EQ(t.options.durationMs, c.ms);
    EXPECT_EQ(t.options.loading, c.loading);
    EXPECT_EQ(t.options.error, c.error);
    EXPECT_TRUE(t.options.closeOnClick);
    // Text notices share one tag, so a new one replaces the one shown.
    EXPECT_EQ(t.options.tag, c.loading ? QString() : QStringLiteral("session-toast"));
  }
}

// The session model's message boxes over the fake core and virtual time.

// Layers recorded, built at once.
class SessionMsgOverlay final : public Overlay {
 public:
  // The entry only remembers whether it was removed, and reports itself as mounted until then, so
  // dialog code sees a layer that goes away when asked.
  struct Layer final : OverlayEntry {
    bool removed = false;
    void remove() override { removed = true; }
    void markNeedsBuild() override {}
    bool mounted() const override { return !removed; }
  };
  // Runs the builder at once with a null context instead of waiting for a frame, so whatever a
  // dialog does while being built has happened when insert returns. The check skips an empty
  // builder, since calling an empty std::function throws.
  std::shared_ptr<OverlayEntry> insert(LayerSpec spec) override {
    if (spec.builder) spec.builder(nullptr);
    return std::make_shared<Layer>();
  }
  QObject* context() override { return &contextObject; }
  std::size_t layerCount() const override { return 0; }
  QObject contextObject;
};

// Puts each dialog in the manager under the tag the widgets would use and
// keeps what it was asked to show.
class SessionMsgRecordingViews final : public SessionMessageViews {
 public:
  // Clears the manager before showing, so a message box replaces whatever was open. The request is
  // copied into the vector, which lets a test call its callbacks long after this call returned.
  // The builder returns null because the tests look only at the manager's tags and at the recorded
  // requests.
  void msgBox(OverlayDialogManager& manager, const SessionMsgBoxRequest& r) override {
    manager.dismissAll();
    boxes.push_back(r);
    static_cast<void>(manager.show<bool>([](const DialogControl<bool>&) -> QObject* { return nullptr; },
                                         {.tag = msgBoxTag(r.sessionId.toText(), r.type, r.title, r.text, r.link)}));
  }
  // Unlike msgBox, this closes nothing first, so a dialog that is already open stays in the
  // manager beside the new one.
  void choiceDialog(OverlayDialogManager& manager, const SessionChoiceDialog& d) override {
    choices.push_back(d);
    static_cast<void>(manager.show<bool>([](const DialogControl<bool>&) -> QObject* { return nullptr; }, {.tag = d.tag}));
  }
  // The tag comes from the manager's own counter and is returned so that the caller can refer to
  // this dialog later. Only the latest cancel callback is kept; a second loading dialog overwrites
  // the first one's.
  QString showLoading(OverlayDialogManager& manager, const QString& text, std::function<void()> onCancel) override {
    loadings.push_back(text);
    loadingCancel = std::move(onCancel);
    const QString tag = manager.takeCounterTag();
    static_cast<void>(manager.show<bool>([](const DialogControl<bool>&) -> QObject* { return nullptr; }, {.tag = tag}));
    return tag;
  }
  std::vector<SessionMsgBoxRequest> boxes;
  std::vector<SessionChoiceDialog> choices;
  QStringList loadings;
  std::function<void()> loadingCancel;
};

class SessionMsgTabs final : public ConnectionTabs {
 public:
  bool isTerminal() const override { return false; }
  std::function<bridge::Future<void>()> onCloseWindow() const override { return {}; }
  // A close without a key means the selected tab and is recorded as "<selected>", so tests can
  // tell it from a close aimed at a particular tab.
  void closeBy(const std::optional<QString>& key) override { closed.push_back(key.value_or(QStringLiteral("<selected>"))); }
  QStringList closed;
};

class SessionMsgModelTest : public ::testing::Test {
 protected:
  // The overlay, the recording views, the tabs and the fake mouse are in place before the FFI is
  // built, so whatever it looks up or creates while being constructed is already the fake. The
  // translation returns its key unchanged, which lets the tests compare plain texts.
  SessionMsgModelTest() : w(bridge::DesktopType::remote) {
    OverlayDirectory::of(*w.ctx).setRoot(&overlay);
    w.ctx->registry().put<SessionMessageViews>(QString(), views);
    w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    relativeMice = test::installFakeRelativeMouse(*w.ctx);
    ffi = std::make_unique<FFI>(*w.ctx);
    sid = ffi->sessionId;
  }
  // The session goes first, while its overlay is still the root. The overlay is then forgotten
  // before the members are destroyed: it is declared after the window and so dies before it, and
  // the directory in the window's context would otherwise keep a pointer to a dead object. A test
  // that has already reset ffi is fine, since a second reset does nothing.
  ~SessionMsgModelTest() override {
    ffi.reset();
    OverlayDirectory::of(*w.ctx).forget(&overlay);
  }
  FfiModel& model() { return *ffi->ffiModel; }
  // Feeds the event straight into the model and drains the queued work, so a test can check the
  // result on the next line. Timers do not run here; they wait for w.clock->advance.
  void msgbox(const std::string& json) {
    model().handleMsgBox(Json::parse(json), sid);
    test::drain();
  }
  std::vector<std::string> dialogCalls() { return ffi->settingsDialogs().calls; }
  // One entry for each reconnect in call order: true when the relay was forced, false for an
  // ordinary one. Comparing the whole vector checks the number and the kind of reconnects
  // together.
  std::vector<bool> reconnects() const {
    std::vector<bool> out;
    for (const FakeJson& a : w.fake->callsOf("session_reconnect")) out.push_back(a["forceRelay"].get<bool>());
    return out;
  }
  // Whether relative mouse mode was left since the last look.
  bool leftRelativeMouseMode() {
    const auto& calls = relativeMice->back()->calls;
    const auto n = std::count(calls.begin(), calls.end(), "setRelativeMouseMode(false)");
    const bool left = n > relativeMouseSeen;
    relativeMouseSeen = n;
    return left;
  }
  std::ptrdiff_t relativeMouseSeen = 0;
  test::FakeRelativeMice relativeMice;

  test::TestWindow w;
  SessionMsgOverlay overlay;
  std::shared_ptr<SessionMsgRecordingViews> views = std::make_shared<SessionMsgRecordingViews>();
  std::shared_ptr<SessionMsgTabs> tabs = std::make_shared<SessionMsgTabs>();
  std::unique_ptr<FFI> ffi;
  bridge::SessionId sid;
};

// Drives one event per row through the real handler and checks both effects, the dialog opened and
// the relative mouse mode. Only the last row leaves the mouse mode, as its type and title are
// those of an error.
TEST_F(SessionMsgModelTest, EachTypeOpensItsDialogWithTheRewrittenText) {
  struct OpenCase {
    const char* evt;
    const char* call;  // recorded by the settings dialogs; null: none
    bool leavesRelativeMouse;
  };
  const OpenCase cases[] = {
      {R"({"type":"re-input-password","title":"Error","text":"Wrong Password"})", "wrongPasswordDialog", false},
      {R"({"type":"input-2fa","title":"","text":""})", "enter2FaDialog", false},
      {R"({"type":"input-password","title":"Password Required","text":""})", "enterPasswordDialog", false},
      {R"({"type":"terminal-admin-login","title":"","text":""})", "enterUserLoginDialog", false},
      {R"({"type":"terminal-admin-login-password","title":"","text":""})", "enterUserLoginAndPasswordDialog", false},
      {R"({"type":"wait-remote-accept-nook","title":"Prompt","text":""})", "showWaitAcceptDialog", false},
      {R"({"type":"on-uac","title":"Prompt","text":""})", "showOnBlockDialog", false},
      {R"({"type":"on-foreground-elevated","title":"Prompt","text":""})", "showOnBlockDialog", false},
      {R"({"type":"wait-uac","title":"Prompt","text":""})", "showWaitUacDialog", false},
      {R"({"type":"elevation-error","title":"Connection Error","text":""})", "showElevationError", true},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.evt);
    // The recorded calls are cleared for each row so that exactly one is expected afterwards. The
    // mouse look on the next line is made only to move its mark past earlier rows, and its result
    // is dropped on purpose.
    ffi->settingsDialogs().calls.clear();
    leftRelativeMouseMode();
    msgbox(c.evt);
    ASSERT_EQ(dialogCalls().size(), 1u);
    // A recorded call begins with the method's name and may go on with its arguments, so this is a
    // starts-with test: rfind from position 0 can only match at the very beginning.
    EXPECT_EQ(dialogCalls()[0].rfind(c.call, 0), 0u) << dialogCalls()[0];
    EXPECT_EQ(leftRelativeMouseMode(), c.leavesRelativeMouse);
  }
  EXPECT_TRUE(views->boxes.empty());
  EXPECT_TRUE(views->choices.empty());
  EXPECT_EQ(w.fake->countOf("session_reconnect"), 0u);

  // The wrong-password dialog gets the fixed sentence.
  ffi->settingsDialogs().calls.clear();
  msgbox(R"({"type":"re-input-password","title":"Error","text":"Wrong credentials"})");
  EXPECT_NE(dialogCalls()[0].find("Bağlantı şifresi hatalı."), std::string::npos) << dialogCalls()[0];

  // Anything else is the standard message box, with the rewritten text and
  // an empty link when the event has none.
  msgbox(R"({"type":"error","title":"Connection Error","text":"Failed to connect: timed out"})");
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].text, QString::fromUtf8("Bağlantı zaman aşımına uğradı.\n\nİnternet bağlantısını kontrol edip yeniden deneyin."));
  EXPECT_EQ(views->boxes[0].link, QString());
  // Without a retry flag the box gets no time limit, so it does not reconnect by itself.
  EXPECT_FALSE(views->boxes[0].reconnectTimeout);
  EXPECT_TRUE(leftRelativeMouseMode());
}

TEST_F(SessionMsgModelTest, MsgBoxRetriesWithAOneSecondReconnectWhenAskedAndNothingAfterTheSessionWent) {
  msgbox(R"({"type":"error","title":"Connection Error","text":"Reset by peer","link":"","hasRetry":"true"})");
  ASSERT_EQ(views->boxes.size(), 1u);
  ASSERT_TRUE(views->boxes[0].reconnect);
  EXPECT_EQ(views->boxes[0].reconnectTimeout, 1);
  // onSubmit is filled only when the note is to be asked for at the end of the connection, which
  // is not the case with these dialogs. The note test further down covers the other side.
  EXPECT_FALSE(views->boxes[0].onSubmit);

  // The count-down's reconnect: relative mouse off, the core reconnects,
  // permissions go, every dialog closes and "Connecting..." shows.
  model().setPermissions({{QStringLiteral("keyboard"), true}});
  // The last argument is the forced relay, which is why false is what the core is seen to receive.
  // The permissions were filled just before so that finding them empty proves they were cleared.
  views->boxes[0].reconnect(ffi->dialogManager(), sid, false);
  test::drain();
  EXPECT_EQ(reconnects(), std::vector<bool>{false});
  EXPECT_TRUE(model().permissions->empty());
  EXPECT_EQ(views->loadings, QStringList{QStringLiteral("Connecting...")});
  // One tag is left, that of the loading dialog: the message box that started the reconnect has
  // been closed.
  EXPECT_EQ(ffi->dialogManager().tags().size(), 1u);
  views->loadingCancel();
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("<selected>")});

  // An event after the session object went is dropped.
  auto reconnect = views->boxes[0].reconnect;
  FfiModel* gone = ffi->ffiModel.get();
  static_cast<void>(gone);
  // The session's own dialog manager is destroyed together with it, so the late call needs another
  // one to pass in.
  OverlayDialogManager other(*w.ctx);
  ffi.reset();
  // Asks for a forced relay so that a reconnect which slipped through would show as an extra true
  // in the list.
  reconnect(other, sid, true);
  EXPECT_EQ(reconnects(), std::vector<bool>{false});
}

TEST_F(SessionMsgModelTest, OfflinePeerRetriesOnlyOnceItsPeerInformationCame) {
  const std::string offline = R"({"type":"error","title":"Connection Error","text":"Remote desktop is offline"})";
  // Before the peer information has arrived, the same report neither offers a retry nor starts the
  // period, as the empty offlineSince shows.
  msgbox(offline);
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_FALSE(views->boxes[0].reconnectTimeout);
  EXPECT_FALSE(model().offlineSince);

  model().pi.isSet.set(true);
  msgbox(offline);
  ASSERT_EQ(views->boxes.size(), 2u);
  EXPECT_EQ(views->boxes[1].text, QStringLiteral("Remote desktop is offline"));
  EXPECT_EQ(views->boxes[1].reconnectTimeout, 1);
  // Each message box ends the period: the next report starts a new one.
  EXPECT_FALSE(model().offlineSince);
  // 60 seconds is twice the period. If the previous box had left its start time behind, this
  // report would be refused, so the retry proves that a new period began.
  w.clock->advance(60'000);
  msgbox(offline);
  EXPECT_EQ(views->boxes[2].reconnectTimeout, 1);

  // The period itself: 30 whole seconds from the first report.
  EXPECT_TRUE(model().shouldAutoRetryOnOffline(QStringLiteral("error"), QStringLiteral("Connection Error"),
                                               QStringLiteral("Remote desktop is offline")));
  // The call above started the period at the current time, and this one must not move it. At
  // 29'999 ms the retry is still allowed; one more millisecond makes 30 whole seconds and it is
  // refused.
  w.clock->advance(29'999);
  EXPECT_TRUE(model().shouldAutoRetryOnOffline(QStringLiteral("error"), QStringLiteral("Connection Error"),
                                               QStringLiteral("Remote desktop is offline")));
  w.clock->advance(1);
  EXPECT_FALSE(model().shouldAutoRetryOnOffline(QStringLiteral("error"), QStringLiteral("Connection Error"),
                                                QStringLiteral("Remote desktop is offline")));
}

// Follows the running number of reconnects through the restart cases. Each accepted "restarting"
// counts one at once and one more after 5000 ms, unless something ends the wait.
TEST_F(SessionMsgModelTest, PeerRestartReconnectsAtOnceAndAgainAfterFiveSecondsIgnoringRepeats) {
  model().setPermissions({{QStringLiteral("keyboard"), true}});
  msgbox(R"({"type":"restarting","title":"Restarting remote device","text":"x"})");
  EXPECT_TRUE(leftRelativeMouseMode());
  EXPECT_EQ(reconnects(), std::vector<bool>{false});
  EXPECT_TRUE(model().permissions->empty());
  EXPECT_TRUE(views->boxes.empty());
  // The immediate reconnect is silent. "Connecting..." appears only with the delayed one.
  EXPECT_TRUE(views->loadings.isEmpty());

  // The repeat after 4 seconds adds no reconnect and does not restart the wait. The delayed one
  // runs 1000 ms later, at 5000 ms from the first report; a restarted wait would have moved it to
  // 9000.
  w.clock->advance(4000);
  msgbox(R"({"type":"restarting","title":"Restarting remote device","text":"x"})");
  EXPECT_EQ(reconnects().size(), 1u);
  w.clock->advance(1000);
  test::drain();
  EXPECT_EQ(reconnects(), (std::vector<bool>{false, false}));
  EXPECT_EQ(views->loadings, QStringList{QStringLiteral("Connecting...")});
  // The finished timer has to be cleared, because a timer still in place is what makes a repeated
  // report ignored.
  EXPECT_FALSE(model().restartReconnectTimer);

  // Once fired, a new report waits again; "connection_ready" ends the wait.
  msgbox(R"({"type":"restarting","title":"","text":""})");
  EXPECT_EQ(reconnects().size(), 3u);
  model().resetRestartReconnectState();
  w.clock->advance(10'000);
  test::drain();
  EXPECT_EQ(reconnects().size(), 3u);

  // "restarting-show" ends the wait and reconnects now.
  msgbox(R"({"type":"restarting","title":"","text":""})");
  msgbox(R"({"type":"restarting-show","title":"","text":""})");
  // Three so far, plus one at once for "restarting" and one for "restarting-show", makes five.
  // Only the last of these shows a loading dialog, the second in this test.
  EXPECT_EQ(reconnects().size(), 5u);
  EXPECT_EQ(views->loadings.size(), 2);
  w.clock->advance(10'000);
  EXPECT_EQ(reconnects().size(), 5u);

  // A closed session does not reconnect when the wait ends.
  msgbox(R"({"type":"restarting","title":"","text":""})");
  // The immediate reconnect made the count six before the session was marked closed. The delayed
  // one would make it seven, so it has to check the flag when it runs and not when it is
  // scheduled.
  ffi->closed = true;
  w.clock->advance(5000);
  test::drain();
  EXPECT_EQ(reconnects().size(), 6u);
}

TEST_F(SessionMsgModelTest, RelayHintButtonsReconnectOrCloseAndTheResetCodesDropTheTip) {
  // Only the tip's key gets a different translation, so an appended tip stands out as "TIP" while
  // other texts still compare as their keys.
  w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
    return FakeJson(a["name"].get<std::string>() == "relay_hint_tip" ? "TIP" : a["name"].get<std::string>());
  });
  msgbox(R"({"type":"relay-hint","title":"Connection Error","text":"Failed to connect via rendezvous server"})");
  ASSERT_EQ(views->choices.size(), 1u);
  const SessionChoiceDialog d = views->choices[0];
  EXPECT_EQ(d.tag, sid.toText() + QStringLiteral("-relay-hint"));
  // The event's text is rewritten first and the tip is added afterwards, so the user sees the
  // fixed sentence followed by the tip.
  EXPECT_EQ(d.text, QString::fromUtf8("Bağlantı kurulamadı.\n\nMüşterinin bilgisayarı çevrimdışı olabilir; açık olduğundan emin olup yeniden deneyin.\n\nTIP"));
  ASSERT_EQ(d.buttons.size(), 3u);
  EXPECT_EQ(d.buttons[0].label, QStringLiteral("Close"));
  EXPECT_EQ(d.buttons[1].label, QStringLiteral("Connect via relay"));
  EXPECT_EQ(d.buttons[2].label, QStringLiteral("Retry"));

  d.buttons[1].onPressed();
  d.buttons[2].onPressed();
  test::drain();
  // In the order pressed, the relay button forces the relay and Retry does not.
  EXPECT_EQ(reconnects(), (std::vector<bool>{true, false}));
  EXPECT_EQ(views->loadings.size(), 2);

  // Close closes the tab and the dialog; Escape does the same.
  msgbox(R"({"type":"relay-hint2","title":"Connection Error","text":"os error 10054"})");
  const SessionChoiceDialog d2 = views->choices.back();
  EXPECT_EQ(d2.text, QStringLiteral("os error 10054"));
  EXPECT_EQ(d2.buttons[1].label, QStringLiteral("Retry"));
  EXPECT_EQ(d2.buttons[2].label, QStringLiteral("Connect via relay"));
  EXPECT_TRUE(ffi->dialogManager().existing(d2.tag));
  d2.buttons[0].onPressed();
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("<selected>")});
  EXPECT_FALSE(ffi->dialogManager().existing(d2.tag));
  // Called after the dialog is already gone: the tab close is requested again, so the cancel
  // callback does not depend on the dialog still being open.
  d2.onCancel();
  EXPECT_EQ(tabs->closed.size(), 2);
}

// One test walks through the cases in sequence, so the counts build up. The dialogs shown go from
// 1 to 2 to 3, while the password count has to stay at 1 after the first case.
TEST_F(SessionMsgModelTest, WaitingForImageSendsAnEmptyOsPasswordAfter1500MsUnlessAFrameOrSwitchCame) {
  const std::string waiting = R"({"type":"success","title":"Successful","text":"Connected, waiting for image..."})";
  msgbox(waiting);
  ASSERT_EQ(views->choices.size(), 1u);
  EXPECT_EQ(views->choices[0].tag, sid.toText() + QStringLiteral("-waiting-for-image"));
  ASSERT_EQ(views->choices[0].buttons.size(), 1u);
  EXPECT_EQ(views->choices[0].buttons[0].label, QStringLiteral("Cancel"));
  EXPECT_TRUE(views->choices[0].buttons[0].outlined);
  EXPECT_TRUE(model().waitingDialogShown());
  EXPECT_EQ(w.fake->countOf("session_on_waiting_for_image_dialog_show"), 1u);
  // The wait is exactly 1500 ms: nothing is sent at 1499, and the next millisecond sends it.
  w.clock->advance(1499);
  EXPECT_EQ(w.fake->countOf("session_input_os_password"), 0u);
  w.clock->advance(1);
  ASSERT_EQ(w.fake->countOf("session_input_os_password"), 1u);
  EXPECT_EQ(w.fake->callsOf("session_input_os_password")[0]["value"], "");
  views->choices[0].buttons[0].onPressed();
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("<selected>")});

  // A frame came in time: no password.
  msgbox(waiting);
  // Clearing this flag stands in for the arrival of a frame. The timer from the dialog above is
  // still due, so it has to look at the flag when it fires.
  model().awaitingFirstImage.set(false);
  w.clock->advance(2000);
  EXPECT_EQ(w.fake->countOf("session_input_os_password"), 1u);
  // After the first frame the dialog does not come back.
  msgbox(waiting);
  EXPECT_EQ(views->choices.size(), 2u);

  // Not while the connection-password dialog is open.
  model().awaitingFirstImage.set(true);
  static_cast<void>(ffi->dialogManager().show<bool>([](const DialogControl<bool>&) -> QObject* { return nullptr; },
                                                     {.tag = QStringLiteral("qor-input-password")}));
  msgbox(waiting);
  EXPECT_EQ(views->choices.size(), 2u);
  ffi->dialogManager().dismissAll();

  // A render switch shows the dialog again but sends no password.
  model().awaitingFirstImage.set(false);
  model()._handleUseTextureRender(Json::parse(R"({"v":"Y"})"), sid);
  EXPECT_TRUE(model().awaitingFirstImage());
  EXPECT_TRUE(model().textureSwitching);
  ASSERT_EQ(views->choices.size(), 3u);
  EXPECT_EQ(views->choices[2].text, QStringLiteral("Connected, waiting for image..."));
  w.clock->advance(2000);
  EXPECT_EQ(w.fake->countOf("session_input_os_password"), 1u);
  // Two messages and the render switch each showed the dialog. The two suppressed messages did not
  // tell the core of a dialog that never appeared.
  EXPECT_EQ(w.fake->countOf("session_on_waiting_for_image_dialog_show"), 3u);
}

// The type here is an error type, yet the title chooses the route. The box must be absent at 2999
// ms and present at 3000.
TEST_F(SessionMsgModelTest, PrivacyFailureShowsTheMessageBoxThreeSecondsLater) {
  msgbox(R"({"type":"custom-nook-nocancel-hasclose-error","title":"Privacy mode","text":"Failed","link":""})");
  EXPECT_TRUE(views->boxes.empty());
  w.clock->advance(2999);
  EXPECT_TRUE(views->boxes.empty());
  w.clock->advance(1);
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].title, QStringLiteral("Privacy mode"));
  EXPECT_FALSE(views->boxes[0].reconnectTimeout);
  // Gone with its session.
  msgbox(R"({"type":"info","title":"Privacy mode","text":"Failed"})");
  // The delayed box is still pending when the session is destroyed. Its timer fires in the advance
  // below and must do nothing, so the count stays at one.
  ffi.reset();
  w.clock->advance(3000);
  EXPECT_EQ(views->boxes.size(), 1u);
}

TEST_F(SessionMsgModelTest, ToastsAndCancelMsgBoxAndWindowsSessions) {
  model().handleToast(Json::parse(R"({"text":"Copied","dur_msec":"800"})"));
  model().handleToast(Json::parse(R"({})"));
  ASSERT_EQ(w.toasts->notices.size(), 2u);
  EXPECT_EQ(w.toasts->notices[0].text, QStringLiteral("Copied"));
  EXPECT_EQ(w.toasts->notices[0].options.durationMs, 800);
  EXPECT_TRUE(w.toasts->notices[1].options.loading);
  EXPECT_EQ(w.toasts->notices[1].options.durationMs, 2000);

  // The dialog is put in the manager directly under the full tag. The cancel event carries only
  // the part after the session id, so "other" must leave it open and "wait-uac" must close it.
  const QString tag = sid.toText() + QStringLiteral("-wait-uac");
  static_cast<void>(ffi->dialogManager().show<bool>([](const DialogControl<bool>&) -> QObject* { return nullptr; },
                                                     {.tag = tag}));
  model().cancelMsgBox(Json::parse(R"({"tag":"other"})"), sid);
  EXPECT_TRUE(ffi->dialogManager().existing(tag));
  model().cancelMsgBox(Json::parse(R"({"tag":"wait-uac"})"), sid);
  EXPECT_FALSE(ffi->dialogManager().existing(tag));

  // The session list arrives as a string that itself contains JSON, hence the escaped quotes
  // inside the event.
  model().handleMultipleWindowsSession(Json::parse(R"({"windows_sessions":"[{\"sid\":\"1\",\"name\":\"a\"}]"})"), sid);
  ASSERT_EQ(dialogCalls().size(), 1u);
  EXPECT_EQ(dialogCalls()[0].rfind("showWindowsSessionsDialog", 0), 0u);
}

// The end-of-connection note: allowed or not, answered by the test.
class SessionMsgNoteDialogs final : public SettingsDialogs {
 public:
  bool allowAskForNoteAtEndOfConnection(FFI&, bool isCloseSession) override {
    EXPECT_FALSE(isCloseSession);
    return allow;
  }
  // Records the question and hands back a future that stays open until the test settles the
  // matching entry in answers. This lets a test look at the state while the note is still being
  // shown. The entries are in the order of the questions, so answers[n] belongs to the question
  // number n + 1.
  bridge::Future<bool> showConnEndAuditDialogCloseCanceled(FFI&, const QString& type, const QString& title,
                                                           const QString& text) override {
    record("note " + type.toStdString() + " / " + title.toStdString() + " / " + text.toStdString());
    answers.emplace_back();
    return answers.back().future();
  }
  bool allow = true;
  std::vector<bridge::Promise<bool>> answers;
};

TEST_F(SessionMsgModelTest, ConnectionEndsAskForTheNoteBeforeTheTabCloses) {
  auto notes = std::make_shared<SessionMsgNoteDialogs>();
  w.ctx->registry().put<SettingsDialogs>(QString(), notes);

  // Without a retry: the note instead of the message box, then the close.
  model().offlineSince = 5;
  msgbox(R"({"type":"error","title":"Connection Error","text":"Key mismatch"})");
  EXPECT_TRUE(views->boxes.empty());
  ASSERT_EQ(notes->calls.size(), 1u);
  EXPECT_EQ(notes->calls[0], "note error / Connection Error / Sunucu anahtarı uyuşmuyor. Her iki tarafta da güncel "
                             "Tessaly kurulu olmalı.");
  // The tab must stay open until the question has been answered.
  EXPECT_TRUE(tabs->closed.isEmpty());
  notes->answers[0].settle(true);  // the answer does not matter here
  test::drain();
  EXPECT_EQ(tabs->closed, QStringList{QStringLiteral("<selected>")});
  EXPECT_FALSE(model().offlineSince);

  // With a retry: the message box, whose OK asks for the note first.
  msgbox(R"({"type":"error","title":"Connection Error","text":"x","hasRetry":"true"})");
  ASSERT_EQ(views->boxes.size(), 1u);
  EXPECT_EQ(views->boxes[0].reconnectTimeout, 1);
  ASSERT_TRUE(views->boxes[0].onSubmit);
  // Pressing OK only asks the question: the tab count is still 1 until the answer arrives and then
  // becomes 2.
  views->boxes[0].onSubmit();
  test::drain();
  ASSERT_EQ(notes->answers.size(), 2u);
  EXPECT_EQ(tabs->closed.size(), 1);
  notes->answers[1].settle(false);
  test::drain();
  EXPECT_EQ(tabs->closed.size(), 2);

  // Not a connection error: the plain message box.
  msgbox(R"({"type":"error","title":"Error","text":"x"})");
  ASSERT_EQ(views->boxes.size(), 2u);
  EXPECT_FALSE(views->boxes[1].onSubmit);
  EXPECT_EQ(notes->answers.size(), 2u);

  // The relay hint asks only once the peer information came, with the
  // shown text; true keeps the tab.
  const std::string hint = R"({"type":"relay-hint","title":"Connection Error","text":"os error 104"})";
  msgbox(hint);
  // The first hint came without peer information and opened the normal dialog. From the second on
  // the question takes its place, so the number of dialogs stays at one.
  EXPECT_EQ(views->choices.size(), 1u);
  model().pi.isSet.set(true);
  msgbox(hint);
  EXPECT_EQ(views->choices.size(), 1u);
  ASSERT_EQ(notes->answers.size(), 3u);
  EXPECT_EQ(notes->calls.back(), "note relay-hint / Connection Error / os error 104");
  // For the relay hint the answer decides: true leaves the tab open and false closes it. After the
  // plain error above, the tab was closed even with true.
  notes->answers[2].settle(true);
  test::drain();
  EXPECT_EQ(tabs->closed.size(), 2);
  msgbox(hint);
  notes->answers[3].settle(false);
  test::drain();
  EXPECT_EQ(tabs->closed.size(), 3);

  // A session gone while the note is open closes nothing.
  msgbox(R"({"type":"error","title":"Connection Error","text":"x"})");
  ASSERT_EQ(notes->answers.size(), 5u);
  // The question is still open when the session is destroyed. Its continuation runs after the
  // settle below and has to notice that the session is gone before it touches the tabs.
  ffi.reset();
  notes->answers[4].settle(false);
  test::drain();
  EXPECT_EQ(tabs->closed.size(), 3);
}

// The same events as they arrive on a started session's stream.
class SessionMsgStreamTest : public ::testing::Test {
 protected:
  // Prepares more than the model fixture does, because here the session is really started: the
  // platform layer is initialised and the peer's shared states exist before start is called. Only
  // a started session listens on "session_start", the stream that send pushes into.
  SessionMsgStreamTest() : w(bridge::DesktopType::remote) {
    w.ctx->platformFFI().init(QStringLiteral("remote")).then([](bridge::Outcome<void>) {});
    test::drain();
    OverlayDirectory::of(*w.ctx).setRoot(&overlay);
    w.ctx->registry().put<SessionMessageViews>(QString(), views);
    w.ctx->registry().put<ConnectionTabs>(QString(), tabs);
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer { return a["name"]; });
    initSharedStates(*w.ctx, kPeer);
    ConnectionTypeState::init(*w.ctx, kPeer);
    ffi = std::make_shared<FFI>(*w.ctx);
    ffi->start(kPeer);
    test::drain();
  }
  ~SessionMsgStreamTest() override {
    ffi.reset();
    OverlayDirectory::of(*w.ctx).forget(&overlay);
  }
  // Turns the event into JSON text as the core would deliver it, so that parsing and the dispatch
  // by "name" are tested together with the handlers.
  void send(const FakeJson& evt) {
    w.fake->pushStream("session_start", bridge::EventToUI{bridge::EventToUI::Event{QString::fromStdString(evt.dump())}});
    test::drain();
  }

  const QString kPeer = QStringLiteral("123456789");
  test::TestWindow w;
  SessionMsgOverlay overlay;
  std::shared_ptr<SessionMsgRecordingViews> views = std::make_shared<SessionMsgRecordingViews>();
  std::shared_ptr<SessionMsgTabs> tabs = std::make_shared<SessionMsgTabs>();
  std::shared_ptr<FFI> ffi;
};

TEST_F(SessionMsgStreamTest, StreamEventsReachTheMessageHandlers) {
  send({{"name", "msgbox"}, {"type", "restarting"}, {"title", "Restarting remote device"}, {"text", ""}});
  EXPECT_EQ(w.fake->countOf("session_reconnect"), 1u);
  // The session came back: the 5-second reconnect does not run.
  send({{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}});
  // Goes past the 5 seconds of the delayed reconnect. The count stays at one and no loading dialog
  // appears, so "connection_ready" did cancel the wait.
  w.clock->advance(6000);
  test::drain();
  EXPECT_EQ(w.fake->countOf("session_reconnect"), 1u);
  EXPECT_TRUE(views->loadings.isEmpty());

  send({{"name", "msgbox"}, {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}});
  // The full tag is put together by hand, while the cancel event below carries just the short
  // name. The dialog closes only if both sides build the same tag.
  const QString waiting = ffi->sessionId.toText() + QStringLiteral("-waiting-for-image");
  EXPECT_TRUE(ffi->dialogManager().existing(waiting));
  send({{"name", "cancel_msgbox"}, {"tag", "waiting-for-image"}});
  EXPECT_FALSE(ffi->dialogManager().existing(waiting));

  send({{"name", "toast"}, {"type", "error"}, {"text", "Failed"}, {"dur_msec", 100}});
  ASSERT_EQ(w.toasts->notices.size(), 1u);
  EXPECT_TRUE(w.toasts->notices[0].options.error);

  // Turning texture rendering off counts as a switch just as turning it on does in the model test.
  // The waiting dialog was cancelled a few lines above, so finding it again proves that the switch
  // opened it.
  send({{"name", "use_texture_render"}, {"v", "N"}});
  EXPECT_TRUE(ffi->ffiModel->textureSwitching);
  EXPECT_TRUE(ffi->dialogManager().existing(waiting));

  send({{"name", "set_multiple_windows_session"}, {"windows_sessions", "[]"}});
  ASSERT_FALSE(ffi->settingsDialogs().calls.empty());
  // An empty list still opens the dialog, and the list is passed on as the text that came with the
  // event.
  EXPECT_EQ(ffi->settingsDialogs().calls.back(), "showWindowsSessionsDialog []");
}

}  // namespace
}  // namespace ui
