// The rules of a session's messages: the fixed sentences for known
// connection failures, which dialog a "msgbox" opens, the relay hint's
// buttons and text, the offline retry period and the "toast" notices.
#include "ui/models/session_messages.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ui/core/test_window.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

const char* const kSentenceOffline =
    "Müşterinin bilgisayarına ulaşılamıyor.\n\nBilgisayar kapalı, uyku modunda ya da Tessaly çalışmıyor olabilir. "
    "Müşteriden bilgisayarı açık tutmasını isteyin ve yeniden deneyin.";
const char* const kSentencePassword = "Bağlantı şifresi hatalı.";
const char* const kSentenceTimeout = "Bağlantı zaman aşımına uğradı.\n\nİnternet bağlantısını kontrol edip yeniden deneyin.";
const char* const kSentenceClosed = "Bağlantı karşı tarafça kapatıldı.";
const char* const kSentenceKey = "Sunucu anahtarı uyuşmuyor. Her iki tarafta da güncel Tessaly kurulu olmalı.";
const char* const kSentenceFailed =
    "Bağlantı kurulamadı.\n\nMüşterinin bilgisayarı çevrimdışı olabilir; açık olduğundan emin olup yeniden deneyin.";

TEST(SessionMessagesTest, KnownFailuresBecomeFixedSentencesFirstRowWinning) {
  struct ErrorTextCase {
    const char* text;
    const char* expected;  // null: unchanged
  };
  const ErrorTextCase cases[] = {
      {"ID is offline or does not exist", kSentenceOffline},
      {"Remote peer OFFLINE OR DOES NOT EXIST", kSentenceOffline},
      {"Wrong Password", kSentencePassword},
      {"wrong credentials given", kSentencePassword},
      {"Connection TIMEOUT", kSentenceTimeout},
      {"read timed out", kSentenceTimeout},
      // Both rows match: the timeout row comes first.
      {"Failed to connect: Timed Out", kSentenceTimeout},
      {"FAILED TO CONNECT via relay: timeout", kSentenceTimeout},
      {"Connection refused (os error 111)", kSentenceClosed},
      {"Connection reset by peer", kSentenceClosed},
      {"connection closed", kSentenceClosed},
      {"Key mismatch", kSentenceKey},
      {"Failed to connect to rendezvous server", kSentenceFailed},
      // An earlier row beats a later one in the same text.
      {"wrong password, connection closed", kSentencePassword},
      {"offline or does not exist (timeout)", kSentenceOffline},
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
  for (const char* s : {kSentenceOffline, kSentencePassword, kSentenceTimeout, kSentenceClosed, kSentenceKey,
                        kSentenceFailed}) {
    EXPECT_EQ(qorHataMetni(QString::fromUtf8(s)), QString::fromUtf8(s));
  }
}

TEST(SessionMessagesTest, EachMessageGoesToItsDialogByTypeThenTextThenTitle) {
  struct RouteCase {
    const char* type;
    const char* title;
    const char* text;
    SessionMsgRoute route;
  };
  const char* waiting = kWaitingForImageText;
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

TEST(SessionMessagesTest, ConnectionErrorsAndRestartsEndRelativeMouseModeAndMayAskANote) {
  struct MouseCase {
    const char* type;
    const char* title;
    bool leaves;
    bool note;
  };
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
  auto e = readSessionMsgBox(Json::parse(R"({"type":"error","title":"Connection Error","text":"Reset by peer"})"));
  EXPECT_EQ(e.type, QStringLiteral("error"));
  EXPECT_EQ(e.title, QStringLiteral("Connection Error"));
  EXPECT_EQ(e.text, QString::fromUtf8(kSentenceClosed));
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
  for (const char* flag : {R"("True")", R"("1")", R"(1)", R"("false")", R"("")"}) {
    SCOPED_TRACE(flag);
    EXPECT_FALSE(readSessionMsgBox(Json::parse(std::string(R"({"hasRetry":)") + flag + "}")).hasRetry);
  }
  EXPECT_EQ(readSessionMsgBox(Json::array()).type, QString());
}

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

  std::optional<int64_t> since;
  EXPECT_TRUE(offlineRetryAllowed(since, 10'000));
  EXPECT_EQ(since, 10'000);
  EXPECT_TRUE(offlineRetryAllowed(since, 39'999));  // 29.999 s: 29 whole seconds
  EXPECT_FALSE(offlineRetryAllowed(since, 40'000));
  EXPECT_EQ(since, 10'000);  // a refused report does not restart the period
  since.reset();
  EXPECT_TRUE(offlineRetryAllowed(since, 90'000));
  EXPECT_EQ(since, 90'000);
}

class SessionMessagesTranslateTest : public ::testing::Test {
 protected:
  SessionMessagesTranslateTest() {
    w.fake->setHandler("translate", [](const FakeJson& a) -> bridge::FakeAnswer {
      return FakeJson("<" + a["name"].get<std::string>() + ">");
    });
  }
  test::TestWindow w;
};

TEST_F(SessionMessagesTranslateTest, RelayHintButtonsAndTipByTypeAndResetCode) {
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
  const auto hint2 = relayHintButtons(QStringLiteral("relay-hint2"));
  EXPECT_EQ(hint2[0].action, RelayHintAction::close);
  EXPECT_EQ(hint2[1].action, RelayHintAction::retry);
  EXPECT_EQ(hint2[2].action, RelayHintAction::relay);
  EXPECT_EQ(*hint2[2].background, 0xFF388E3Cu);

  struct TipCase {
    const char* text;
    const char* shown;
  };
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

}  // namespace
}  // namespace ui
