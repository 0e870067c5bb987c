/*
 * Maps option strings to switches and back, and carries reads and writes to the core through the
 * window's bridge. A key's family decides what an empty value means: on for enable- keys, off for
 * the allow family. Boolean reads of stored options hand a failed call on to the caller, while the
 * built-in flags and whitelist checks log it and go on as if the value were empty. Text
 * translation and version comparison also ask the core.
 */
#include "ui/core/options.hpp"

#include <QStringList>

#include <zyk_common/log.hpp>

#include <memory>

#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kOptionsLog{"ui::core"};

bool isAllowFamily(const QString& key) {
  return key.startsWith(QStringLiteral("allow-")) || key == QStringLiteral("stop-service") ||
         key == QStringLiteral("direct-server") || key == QStringLiteral("force-always-relay");
}

// These keys write an explicit "Y" for on in both kinds of build, unlike the other enable- keys;
// reading them follows the usual enable- rule.
bool isPlainWriteEnable(const QString& key) {
  return key == QStringLiteral("enable-udp-punch") || key == QStringLiteral("enable-ipv6-punch") ||
         key == QStringLiteral("enable-webrtc");
}

QString textOr(const bridge::Outcome<QString>& r, const char* what) {
  if (r) return r.value();
  ZLOG_DEBUG(kOptionsLog, "{}: {}", what, r.error().toString().toStdString());
  return QString();
}

bool isY(const bridge::Outcome<QString>& r, const char* what) {
  return textOr(r, what) == QStringLiteral("Y");
}

// A lone comma is the default whitelist of a custom client and holds no entries, so it counts as
// empty.
bool notEmptyList(const QString& v) { return !v.isEmpty() && v != QStringLiteral(","); }

QString customOr(WindowContext& ctx, const char* custom) {
  return ctx.isCustomClient() ? QString::fromLatin1(custom) : QString();
}

}  // namespace

// Matching is exact and case-sensitive: enable-audio is off only for "N", so "n" leaves it on, and
// an allow- key is on only for "Y", so "y" leaves it off.
bool option2bool(const QString& key, const QString& value) {
  if (key.startsWith(QStringLiteral("enable-"))) return value != QStringLiteral("N");
  if (isAllowFamily(key)) return value == QStringLiteral("Y");
  return value != QStringLiteral("N");
}

// A standard build writes the family's default state as an empty string, and a custom client
// spells it out. Turning enable-audio on gives "" or "Y", and turning allow-remote-restart off
// gives "" or "N". Whatever is written here, option2bool reads back as the same switch.
QString bool2option(const QString& key, bool on, bool customClient) {
  if (key.startsWith(QStringLiteral("enable-")) && !isPlainWriteEnable(key)) {
    return on ? (customClient ? QStringLiteral("Y") : QString()) : QStringLiteral("N");
  }
  if (isAllowFamily(key)) return on ? QStringLiteral("Y") : (customClient ? QStringLiteral("N") : QString());
  return on ? QStringLiteral("Y") : QStringLiteral("N");
}

QString bool2option(WindowContext& ctx, const QString& key, bool on) {
  return bool2option(key, on, ctx.isCustomClient());
}

QString defaultOptionYes(WindowContext& ctx) { return customOr(ctx, "Y"); }
QString defaultOptionNo(WindowContext& ctx) { return customOr(ctx, "N"); }
QString defaultOptionLang(WindowContext& ctx) { return customOr(ctx, "default"); }
QString defaultOptionTheme(WindowContext& ctx) { return customOr(ctx, "system"); }
QString defaultOptionWhitelist(WindowContext& ctx) { return customOr(ctx, ","); }
QString defaultOptionApproveMode(WindowContext& ctx) { return customOr(ctx, "password-click"); }
QString defaultOptionAccessMode(WindowContext& ctx) { return customOr(ctx, "custom"); }

bridge::Future<bool> mainGetBoolOption(WindowContext& ctx, const QString& key) {
  bridge::Promise<bool> promise;
  auto future = promise.future();
  // The key is captured by copy because the answer may arrive after this function has returned and
  // the caller's string is gone.
  ctx.bridge().mainGetOption(key).then(&ctx.tasks(), [promise, key](bridge::Outcome<QString> r) {
    if (!r) {
      promise.settle(r.error());
      return;
    }
    promise.settle(option2bool(key, r.value()));
  });
  return future;
}

namespace {

// The error is passed on before any value is read, since an empty string would count as a real
// setting: off for stop-service, on for an enable- key.
bridge::Outcome<bool> optionSwitchOf(const QString& key, const bridge::Outcome<QString>& r) {
  if (!r) return r.error();
  return option2bool(key, r.value());
}

}  // namespace

bridge::Outcome<bool> mainGetBoolOptionSync(WindowContext& ctx, const QString& key) {
  return optionSwitchOf(key, ctx.bridge().mainGetOptionSync(key));
}

bridge::Future<void> mainSetBoolOption(WindowContext& ctx, const QString& key, bool on) {
  return ctx.bridge().mainSetOption(key, bool2option(ctx, key, on));
}

bridge::Outcome<bool> mainGetLocalBoolOptionSync(WindowContext& ctx, const QString& key) {
  return optionSwitchOf(key, ctx.bridge().mainGetLocalOption(key));
}

bridge::Future<void> mainSetLocalBoolOption(WindowContext& ctx, const QString& key, bool on) {
  return ctx.bridge().mainSetLocalOption(key, bool2option(ctx, key, on));
}

bridge::Outcome<bool> mainGetPeerBoolOptionSync(WindowContext& ctx, const QString& peerId) {
  // The key is fixed and belongs to the allow family, so a peer without a stored value reads as
  // off.
  const QString key = QStringLiteral("allow-wayland-keyboard");
  return optionSwitchOf(key, ctx.bridge().mainGetPeerOptionSync(peerId, key));
}

bridge::Outcome<bool> isOptionFixed(WindowContext& ctx, const QString& key) {
  return ctx.bridge().mainIsOptionFixed(key);
}

// A failed call reads as an empty string here, so the answer is then false; the same holds for the
// two checks below.
bool isUnlockPinDisabled(WindowContext& ctx) {
  return isY(ctx.bridge().mainGetBuildinOption(QStringLiteral("disable-unlock-pin")),
             "main_get_buildin_option");
}
bool isChangeIdDisabled(WindowContext& ctx) {
  return isY(ctx.bridge().mainGetBuildinOption(QStringLiteral("disable-change-id")),
             "main_get_buildin_option");
}
bool isChangePermanentPasswordDisabled(WindowContext& ctx) {
  return isY(ctx.bridge().mainGetBuildinOption(QStringLiteral("disable-change-permanent-password")),
             "main_get_buildin_option");
}
bool idWhitelistNotEmpty(WindowContext& ctx) {
  return notEmptyList(
      textOr(ctx.bridge().mainGetOptionSync(QStringLiteral("id-whitelist")), "main_get_option_sync"));
}
bool whitelistNotEmpty(WindowContext& ctx) {
  return notEmptyList(
      textOr(ctx.bridge().mainGetOptionSync(QStringLiteral("whitelist")), "main_get_option_sync"));
}

QString translate(WindowContext& ctx, const QString& text) {
  const QString sep = QStringLiteral(": ");
  // A message such as "Failed to a: b" is looked up piece by piece and joined again. The pieces no
  // longer contain the separator, so the recursion goes one level deep. Other texts with a colon
  // are looked up whole.
  if (text.startsWith(QStringLiteral("Failed to")) && text.contains(sep)) {
    QStringList pieces = text.split(sep);
    for (auto& p : pieces) p = translate(ctx, p);
    return pieces.join(sep);
  }
  auto r = ctx.bridge().translate(text, bridge::localeName());
  if (!r) {
    ZLOG_DEBUG(kOptionsLog, "translate: {}", r.error().toString().toStdString());
    // Without an answer from the core the untranslated text is shown.
    return text;
  }
  return r.value();
}

// The sign gives the order: positive when a is the later version, zero when both are equal. If a
// does not convert, b is not asked for.
bridge::Outcome<int64_t> versionCmp(WindowContext& ctx, const QString& a, const QString& b) {
  auto na = ctx.bridge().versionToNumber(a);
  if (!na) return na.error();
  auto nb = ctx.bridge().versionToNumber(b);
  if (!nb) return nb.error();
  return na.value() - nb.value();
}

}  // namespace ui
