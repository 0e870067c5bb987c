#include "ui/models/session_messages.hpp"

#include <array>

#include "bridge/event_map.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

struct SessionErrorTextRow {
  std::array<const char*, 3> needles;  // null-terminated list, lower case
  const char* sentence;
};

// Row order matters: a timeout that also "failed to connect" is a timeout.
const SessionErrorTextRow kSessionErrorTextRows[] = {
    {{"offline or does not exist", nullptr, nullptr},
     "Müşterinin bilgisayarına ulaşılamıyor.\n\nBilgisayar kapalı, uyku modunda ya da Tessaly çalışmıyor olabilir. "
     "Müşteriden bilgisayarı açık tutmasını isteyin ve yeniden deneyin."},
    {{"wrong password", "wrong credentials", nullptr}, "Bağlantı şifresi hatalı."},
    {{"timeout", "timed out", nullptr}, "Bağlantı zaman aşımına uğradı.\n\nİnternet bağlantısını kontrol edip yeniden deneyin."},
    {{"connection refused", "reset by peer", "connection closed"}, "Bağlantı karşı tarafça kapatıldı."},
    {{"key mismatch", nullptr, nullptr}, "Sunucu anahtarı uyuşmuyor. Her iki tarafta da güncel Tessaly kurulu olmalı."},
    {{"failed to connect", nullptr, nullptr},
     "Bağlantı kurulamadı.\n\nMüşterinin bilgisayarı çevrimdışı olabilir; açık olduğundan emin olup yeniden deneyin."},
};

bool sessionMsgIs(const QString& s, const char* word) { return s == QLatin1String(word); }

QString sessionMsgMember(const Json& evt, const char* key) {
  return bridge::memberText(evt, key).value_or(QString());
}

}  // namespace

QString qorHataMetni(const QString& text) {
  const QString lower = text.toLower();
  for (const SessionErrorTextRow& row : kSessionErrorTextRows) {
    for (const char* needle : row.needles) {
      if (needle != nullptr && lower.contains(QLatin1String(needle))) return QString::fromUtf8(row.sentence);
    }
  }
  return text;
}

SessionMsgBoxEvent readSessionMsgBox(const Json& evt) {
  SessionMsgBoxEvent e;
  e.type = sessionMsgMember(evt, "type");
  e.title = sessionMsgMember(evt, "title");
  e.text = qorHataMetni(sessionMsgMember(evt, "text"));
  e.link = sessionMsgMember(evt, "link");
  e.hasRetry = bridge::memberBool(evt, "hasRetry").value_or(false);
  return e;
}

SessionMsgRoute sessionMsgRoute(const QString& type, const QString& title, const QString& text) {
  struct RouteByType {
    const char* type;
    SessionMsgRoute route;
  };
  static const RouteByType kRoutes[] = {
      {"re-input-password", SessionMsgRoute::wrongPassword},
      {"input-2fa", SessionMsgRoute::enter2Fa},
      {"input-password", SessionMsgRoute::enterPassword},
      {"terminal-admin-login", SessionMsgRoute::userLogin},
      {"terminal-admin-login-password", SessionMsgRoute::userLoginAndPassword},
      {"restarting", SessionMsgRoute::restartWait},
      {"restarting-show", SessionMsgRoute::restartShow},
      {"wait-remote-accept-nook", SessionMsgRoute::waitAccept},
      {"on-uac", SessionMsgRoute::onBlock},
      {"on-foreground-elevated", SessionMsgRoute::onBlock},
      {"wait-uac", SessionMsgRoute::waitUac},
      {"elevation-error", SessionMsgRoute::elevationError},
      {"relay-hint", SessionMsgRoute::relayHint},
      {"relay-hint2", SessionMsgRoute::relayHint},
  };
  for (const RouteByType& r : kRoutes) {
    if (sessionMsgIs(type, r.type)) return r.route;
  }
  if (sessionMsgIs(text, kWaitingForImageText)) return SessionMsgRoute::waitingForImage;
  if (sessionMsgIs(title, "Privacy mode")) return SessionMsgRoute::privacyFailed;
  return SessionMsgRoute::messageBox;
}

bool msgLeavesRelativeMouseMode(const QString& type, const QString& title) {
  return sessionMsgIs(title, "Connection Error") || sessionMsgIs(type, "restarting") ||
         type.contains(QLatin1String("error"));
}

bool msgMayAskNoteAtEnd(const QString& type, const QString& title) {
  return sessionMsgIs(title, "Connection Error") || sessionMsgIs(type, "restarting");
}

bool isOfflineReport(const QString& type, const QString& title, const QString& text) {
  return sessionMsgIs(type, "error") && sessionMsgIs(title, "Connection Error") &&
         sessionMsgIs(text, "Remote desktop is offline");
}

bool offlineRetryAllowed(std::optional<int64_t>& since, int64_t nowMs) {
  if (!since) {
    since = nowMs;
    return true;
  }
  return (nowMs - *since) / 1000 < kOfflineRetrySeconds;
}

QString relayHintText(WindowContext& ctx, const QString& text) {
  QString shown = translate(ctx, text);
  if (!text.contains(QLatin1String("10054")) && !text.contains(QLatin1String("104"))) {
    shown += QStringLiteral("\n\n") + translate(ctx, QStringLiteral("relay_hint_tip"));
  }
  return shown;
}

std::vector<RelayHintButton> relayHintButtons(const QString& type) {
  std::vector<RelayHintButton> out;
  out.push_back({"Close", RelayHintAction::close, true, std::nullopt});
  if (sessionMsgIs(type, "relay-hint")) out.push_back({"Connect via relay", RelayHintAction::relay, true, std::nullopt});
  out.push_back({"Retry", RelayHintAction::retry, false, std::nullopt});
  if (sessionMsgIs(type, "relay-hint2")) {
    out.push_back({"Connect via relay", RelayHintAction::relay, false, kRelayButtonGreen});
  }
  return out;
}

QString relayHintTag(const bridge::SessionId& sessionId, const QString& type) {
  return sessionId.toText() + QLatin1Char('-') + type;
}

QString waitingForImageTag(const bridge::SessionId& sessionId) {
  return sessionId.toText() + QStringLiteral("-waiting-for-image");
}

QString cancelMsgBoxTag(const bridge::SessionId& sessionId, const QString& tag) {
  return sessionId.toText() + QLatin1Char('-') + tag;
}

SessionToast readSessionToast(WindowContext& ctx, const Json& evt) {
  SessionToast t;
  const QString type = bridge::memberText(evt, "type").value_or(QStringLiteral("info"));
  const QString text = sessionMsgMember(evt, "text");
  const int64_t duration = bridge::memberInt(evt, "dur_msec").value_or(2000);
  t.options.durationMs = duration < 0 ? 0 : duration;
  t.options.closeOnClick = true;
  if (text.isEmpty()) {
    t.options.loading = true;
    return t;
  }
  t.text = translate(ctx, text);
  t.options.error = type.contains(QLatin1String("error"));
  t.options.tag = QString::fromLatin1(kSessionToastTag);
  return t;
}

SessionMessageViews* sessionMessageViews(WindowContext& ctx) {
  return ctx.registry().tryFind<SessionMessageViews>(QString());
}

}  // namespace ui
