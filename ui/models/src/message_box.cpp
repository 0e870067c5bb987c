/*
 * Turns a message box's type and text into what the dialog shows and does. The type string selects
 * buttons, icon and colour; the text is translated, cut to a size limit, split into plain and link
 * pieces and rendered as rich text. A clicked link is checked before it reaches the launcher, and
 * a countdown can press a button by itself.
 */
#include "ui/models/message_box.hpp"

#include <QUrl>

#include "app/host_services.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/redact.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kMessageBoxLog{"ui::models"};

// Types can combine several words, so flags such as "nocancel" are looked for inside the string,
// while msgIs() wants the whole type.
bool msgHas(const QString& type, const char* word) { return type.contains(QLatin1String(word)); }
bool msgIs(const QString& type, const char* word) { return type == QLatin1String(word); }

// Cuts `text` to at most `maxBytes` of UTF-8 without splitting a character.
QString cutToUtf8Bytes(const QString& text, int maxBytes) {
  // A UTF-16 unit needs at most 3 bytes in UTF-8 (a surrogate pair takes 4 for two units), so
  // short texts skip the count.
  if (text.size() * 3 <= maxBytes) return text;
  int bytes = 0;
  int i = 0;
  while (i < text.size()) {
    const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size() ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                                                           : text.at(i).unicode();
    const int len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // With a limit of 4, "aéé" counts 1 + 2 = 3 bytes; the second "é" would make 5, so "aé" is
    // returned.
    if (bytes + len > maxBytes) break;
    bytes += len;
    i += c >= 0x10000 ? 2 : 1;
  }
  return text.left(i);
}

}  // namespace

// The result lists the buttons in a fixed order. A plain "error" gives just ok, and "connecting"
// just cancel.
std::vector<MsgBoxButton> msgBoxButtons(const MsgBoxButtonInput& in) {
  const QString& t = in.type;
  std::vector<MsgBoxButton> out;
  if (!in.link.isEmpty()) out.push_back(MsgBoxButton::jumpLink);
  if (in.hasReconnect && in.title == u"Connection Error" && in.reconnectTimeout) out.push_back(MsgBoxButton::reconnect);
  if (msgHas(t, "hasclose")) out.push_back(MsgBoxButton::close);
  if (!msgHas(t, "error") && !msgHas(t, "nocancel") && !msgIs(t, "restarting")) out.push_back(MsgBoxButton::cancel);
  if (!msgIs(t, "connecting") && !msgIs(t, "success") && !msgHas(t, "nook")) out.push_back(MsgBoxButton::ok);
  return out;
}

// Later checks override earlier ones, so a type containing "info" ends with the info icon whatever
// else it holds. Keep the order.
MsgBoxIcon msgboxIcon(const QString& type) {
  MsgBoxIcon icon = MsgBoxIcon::none;
  if (msgHas(type, "error") || msgIs(type, "re-input-password")) icon = MsgBoxIcon::cancel;
  if (msgIs(type, "wait-uac") || msgIs(type, "wait-remote-accept-nook")) {
    icon = MsgBoxIcon::hourglass;
  } else if (msgHas(type, "success")) {
    icon = MsgBoxIcon::check;
  }
  if (msgIs(type, "on-uac") || msgIs(type, "on-foreground-elevated")) icon = MsgBoxIcon::shield;
  if (msgHas(type, "info")) icon = MsgBoxIcon::info;
  return icon;
}

// Here the first match wins, so "success" beats "error" when a type contains both.
QRgb msgboxColor(const QString& type) {
  if (msgIs(type, "input-password") || msgIs(type, "custom-os-password")) return 0xFFAD448E;
  if (msgHas(type, "success")) return 0xFF32BEA6;
  if (msgHas(type, "error") || msgIs(type, "re-input-password")) return 0xFFE04F5F;
  return 0xFFE23A40;
}

QString msgBoxTag(const QString& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link) {
  return QStringList{sessionId, type, title, text, link}.join(QLatin1Char('-'));
}

// "Failed to connect: Timeout" is translated as "Failed to connect" and "Timeout" and joined
// again. A "Failed" text without ": " goes on to the checks below. For "x_tip more words", "x_tip"
// and "more words" are looked up separately.
QString translateText(WindowContext& ctx, const QString& text) {
  const QString sep = QStringLiteral(": ");
  if (text.startsWith(QLatin1String("Failed")) && text.indexOf(sep) > 0) {
    QStringList parts = text.split(sep);
    for (QString& p : parts) p = translate(ctx, p);
    return parts.join(sep);
  }
  // Split at blanks: more than one word exactly when there is a blank.
  const int blank = text.indexOf(QLatin1Char(' '));
  if (blank >= 0 && text.left(blank).endsWith(QLatin1String("_tip"))) {
    return translate(ctx, text.left(blank)) + QLatin1Char(' ') + translate(ctx, text.mid(blank + 1));
  }
  return translate(ctx, text);
}

std::vector<TextPiece> splitLinks(const QString& input) {
  const QString text = cutToUtf8Bytes(input, kMaxDialogTextBytes);
  std::vector<TextPiece> out;
  int plainStart = 0;
  int i = 0;
  while (i < text.size()) {
    int start = -1;
    for (const QLatin1String scheme : {QLatin1String("http://"), QLatin1String("https://")}) {
      const int at = text.indexOf(scheme, i);
      // Keeps the earlier of the two hits, so links come out in text order whichever scheme they
      // use.
      if (at >= 0 && (start < 0 || at < start)) start = at;
    }
    if (start < 0) break;
    int end = start;
    while (end < text.size() && !text.at(end).isSpace()) ++end;
    // "http://" or "https://" alone is matched too: the pattern wants one
    // more character at least.
    const int schemeLen = text.mid(start, 8) == u"https://" ? 8 : 7;
    if (end - start <= schemeLen) {
      // `plainStart` stays put, so a bare scheme ends up in the surrounding plain piece.
      i = start + 1;
      continue;
    }
    if (start > plainStart) out.push_back({text.mid(plainStart, start - plainStart), false});
    out.push_back({text.mid(start, end - start), true});
    plainStart = i = end;
  }
  if (plainStart < text.size()) out.push_back({text.mid(plainStart), false});
  return out;
}

QString linkedRichText(const std::vector<TextPiece>& pieces) {
  QString html;
  for (const TextPiece& p : pieces) {
    // The line breaks are replaced after escaping; the other way round, the <br> tags would be
    // escaped too.
    const QString escaped = p.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (p.link) {
      // arg() with two values fills both places in one pass, so a "%20" or "%2" inside a URL isn't
      // taken for a place marker.
      html += QStringLiteral("<a href=\"%1\" style=\"color:#0071ff;text-decoration:underline\">%2</a>")
                  .arg(QString(p.text).toHtmlEscaped(), escaped);
    } else {
      html += escaped;
    }
  }
  return html;
}

QString linkTarget(const QString& link) {
  int end = link.size();
  while (end > 0 && QStringLiteral(".,;!?").contains(link.at(end - 1))) --end;
  return link.left(end);
}

// Opens http and https addresses that have a host. Returns false when the URL is refused, there is
// no launcher or the launcher throws, so a click handler never sees an exception.
bool openWebLink(app::UrlLauncher* launcher, const QString& url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty()) {
    ZLOG_DEBUG(kMessageBoxLog, "refused to open link {}", redactForLog(std::string_view(url.toStdString())));
    return false;
  }
  if (launcher == nullptr) return false;
  try {
    return launcher->openUrl(parsed.toString(QUrl::FullyEncoded));
  } catch (const std::exception& e) {
    ZLOG_DEBUG(kMessageBoxLog, "opening a link failed: {}", e.what());
  } catch (...) {
    ZLOG_DEBUG(kMessageBoxLog, "opening a link failed");
  }
  return false;
}

app::UrlLauncher* urlLauncher(WindowContext& ctx) { return ctx.registry().tryFind<app::UrlLauncher>(QString()); }

CountDown::CountDown(Timers& timers, int seconds, bool submitOnTimeout, std::function<void()> onPressed)
    : timers_(timers), submitOnTimeout_(submitOnTimeout), onPressed_(std::move(onPressed)), left_(seconds) {}

CountDown::~CountDown() {
  // The timer callback captures `this`, so it must not fire after destruction.
  if (timer_ != 0) timers_.cancel(timer_);
}

void CountDown::start() {
  // `timer_` keeps its value after the count ends, so a finished countdown can't be started again.
  if (timer_ != 0) return;
  timer_ = timers_.periodic(1000, [this] { tick(); });
}

// Zero is shown for a full second: from 3, the ticks at 1, 2 and 3 s count down to 0, and the one
// at 4 s stops the timer and presses the button.
void CountDown::tick() {
  if (left_.get() > 0) {
    left_.set(left_.get() - 1);
    return;
  }
  timers_.cancel(timer_);
  if (submitOnTimeout_ && onPressed_) {
    // The callback may destroy this object and `onPressed_` with it, so a local copy is called,
    // and no member is touched afterwards.
    auto fn = onPressed_;
    fn();
  }
}

QString CountDown::label(const QString& translated, int secondsLeft) {
  return QStringLiteral("%1 (%2s)").arg(translated).arg(secondsLeft);
}

}  // namespace ui
