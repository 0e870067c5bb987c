/*
 * Holds the logic behind the security settings: whitelists, number rows, the ID change, two-factor
 * sign-in, the bot token and the trusted device table. Typed text is checked or trimmed here first
 * and then sent to the core through the bridge of the window context. Outcomes come back as values
 * set on the forms, such as error, message and inProgress, or only as debug log lines. Most core
 * calls are awaited in coroutines, so a form's members are used again after a wait. Trusted
 * devices arrive as JSON, are parsed into a sorted list, and leave again as lists of hwid bytes.
 */
#include "ui/models/security_settings.hpp"

#include <nlohmann/json.hpp>
#include <qrencode.h>

#include <QPainter>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "bridge/bridge_api.hpp"
#include "ui/core/json.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"
#include "ui/models/linear_regex.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kSecurityLog{"ui::models"};

// ECMAScript's "\s" spelled out (RE2's lacks the vertical tab and the
// Unicode spaces), with commas and semicolons.
const char kSeparatorPattern[] =
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF},;]+";
const char kIpv4Pattern[] =
    "^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\."
    "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)"
    "(\\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$";
// Two shapes: one holding a double colon, or exactly eight groups of one to four hex digits. The
// optional prefix length runs from 1 to 128. An address ending in dotted IPv4 form does not match.
const char kIpv6Pattern[] =
    "^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|"
    "((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$";
// Whole numbers from 0 to 65535 without leading zeros: 65535 matches, 65536 and 080 do not.
const char kNumberPattern[] =
    "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])$";
// Captures up to the next ampersand or the end of the text, so secret=ABC&digits=6 gives ABC.
const char kSecretPattern[] = "secret=([^&]+)";

// The compiled patterns, made once per process (they are immutable).
const LinearRegex& separatorRegex() {
  static const LinearRegex re(QString::fromLatin1(kSeparatorPattern));
  return re;
}
const LinearRegex& ipv4Regex() {
  static const LinearRegex re(QString::fromLatin1(kIpv4Pattern));
  return re;
}
const LinearRegex& ipv6Regex() {
  static const LinearRegex re(QString::fromLatin1(kIpv6Pattern));
  return re;
}
const LinearRegex& numberRegex() {
  static const LinearRegex re(QString::fromLatin1(kNumberPattern));
  return re;
}
const LinearRegex& secretRegex() {
  static const LinearRegex re(QString::fromLatin1(kSecretPattern));
  return re;
}

// A C0 or C1 control character: code points 0-31 and 127-159.
bool holdsControlCharacter(const QString& piece) {
  for (const char32_t c : piece.toUcs4()) {
    if (c <= 31 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

// Caps what goes into a log line at 200 UTF-16 units, however long the core's message is.
std::string shownError(const bridge::BridgeError& e) { return e.message.left(200).toStdString(); }

// Reads a whole number in the signed 64-bit range.
std::optional<int64_t> wholeNumber(const Json& v) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values.
  // Without it, a number above the signed maximum would reach the signed read and turn into
  // another value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// One element of the core's list; the text of the fault when malformed.
zyk::Result<TrustedDevice> trustedDeviceFromJson(const Json& j) {
  // Every fault leaves through this helper, so a device is returned only when all its members were
  // read; no half-filled one gets out.
  auto fail = [](const char* what) {
    return zyk::Result<TrustedDevice>(zyk::make_error(zyk::ErrorKind::InvalidData, what));
  };
  if (!j.is_object()) return fail("trusted device is not an object");
  TrustedDevice d;
  const auto hwid = j.find("hwid");
  if (hwid == j.end() || !hwid->is_array()) return fail("trusted device: hwid is not a list");
  for (const Json& b : *hwid) {
    const std::optional<int64_t> byte = wholeNumber(b);
    // A value outside a byte would name another device once narrowed.
    if (!byte || *byte < 0 || *byte > 255)
      return fail("trusted device: hwid holds a value that is not a byte");
    // Narrowing through uint8_t keeps the bit pattern: 200 is stored as byte 0xC8, and
    // trustedDevicesRemoveJson turns it back into 200.
    d.hwid.append(static_cast<char>(static_cast<uint8_t>(*byte)));
  }
  const auto time = j.find("time");
  // A missing time and one that is not a whole number, such as 1.5, both end as no value and share
  // the fault below.
  const std::optional<int64_t> ms = time == j.end() ? std::nullopt : wholeNumber(*time);
  if (!ms) return fail("trusted device: time is not a whole number");
  d.time = *ms;
  const struct {
    const char* key;
    QString* out;
  } texts[] = {{"id", &d.id}, {"name", &d.name}, {"platform", &d.platform}};
  for (const auto& t : texts) {
    const auto it = j.find(t.key);
    // Only absence or a wrong type is a fault; an empty string is accepted.
    if (it == j.end() || !it->is_string()) return fail("trusted device: a text member is missing");
    *t.out = QString::fromStdString(it->get<std::string>());
  }
  return d;
}

// The largest reply read; anything larger is refused before parsing.
constexpr std::size_t kTrustedDevicesMaxBytes = std::size_t{64} << 20;

}  // namespace

// ---- Whitelists and number rows ----

bool isIpv4Entry(const QString& text) { return ipv4Regex().matches(text); }
bool isIpv6Entry(const QString& text) { return ipv6Regex().matches(text); }
bool isPortNumberText(const QString& text) { return numberRegex().matches(text); }
// The pattern matches a run of separators, so a comma followed by a space or a line break makes
// one cut, not two.
QStringList splitWhitelist(const QString& text) { return separatorRegex().split(text); }

WhitelistCheck checkIpWhitelist(const QString& fieldText, const QString& emptyValue) {
  const QString trimmed = fieldText.trimmed();
  QString value;
  if (!trimmed.isEmpty()) {
    const QStringList pieces = splitWhitelist(trimmed);
    for (const QString& piece : pieces) {
      // An empty piece matches neither pattern and is refused here, whereas checkIdWhitelist drops
      // empty pieces.
      if (!isIpv4Entry(piece) && !isIpv6Entry(piece)) return {std::nullopt, piece};
    }
    value = pieces.join(QLatin1Char(','));
  }
  // A blank field is stored as the caller's emptyValue, which whitelistFieldText maps back to a
  // blank field.
  if (value.trimmed().isEmpty()) value = emptyValue;
  return {value, {}};
}

WhitelistCheck checkIdWhitelist(const QString& fieldText, const QString& emptyValue) {
  const QString trimmed = fieldText.trimmed();
  QString value;
  if (!trimmed.isEmpty()) {
    QStringList pieces = splitWhitelist(trimmed);
    // A null QString compares equal to an empty one, so this removes each empty piece, such as one
    // caused by a leading or trailing comma.
    pieces.removeAll(QString());
    for (const QString& piece : pieces) {
      // IDs have no fixed pattern here; only control characters make a piece invalid.
      if (holdsControlCharacter(piece)) return {std::nullopt, piece};
    }
    value = pieces.join(QLatin1Char(','));
  }
  // Also reached when the field held nothing but commas: each piece was dropped and the join is
  // empty.
  if (value.trimmed().isEmpty()) value = emptyValue;
  return {value, {}};
}

QString whitelistFieldText(const QString& stored, const QString& emptyValue) {
  if (stored == emptyValue) return {};
  // One entry per line for editing. The line break is among the separators, so splitWhitelist cuts
  // the text at the same places again.
  return stored.split(QLatin1Char(',')).join(QLatin1Char('\n'));
}

Task<std::shared_ptr<WhitelistForm>> WhitelistForm::load(WindowContext& ctx, WhitelistKind kind) {
  const QString key =
      kind == WhitelistKind::ip ? QStringLiteral("whitelist") : QStringLiteral("id-whitelist");
  const bridge::Outcome<QString> stored = co_await ctx.bridge().mainGetOption(key);
  if (!stored)
    ZLOG_DEBUG(kSecurityLog, "reading {} failed: {}", key.toStdString(), shownError(stored.error()));
  // A failed read is only logged and continues as empty text, so the form still opens, with a
  // blank field.
  const QString text = whitelistFieldText(stored ? stored.value() : QString(), defaultOptionWhitelist(ctx));
  const bridge::Outcome<bool> fixed = isOptionFixed(ctx, key);
  // The option counts as fixed only when the lookup succeeded and said so; a failed lookup leaves
  // it editable.
  co_return std::make_shared<WhitelistForm>(ctx, kind, text, fixed.ok() && fixed.value());
}

WhitelistForm::WhitelistForm(WindowContext& ctx, WhitelistKind kind, QString initialText, bool fixed)
    : ctx_(ctx), kind_(kind), initialText_(std::move(initialText)), fixed_(fixed) {}

QString WhitelistForm::optionKey() const {
  // Must choose the same key as load, which needs it before a form exists.
  return kind_ == WhitelistKind::ip ? QStringLiteral("whitelist") : QStringLiteral("id-whitelist");
}

// Returns true only once the core has stored the list. The text is taken by value because a
// coroutine runs on past its caller's temporaries. The form must stay alive until the task ends,
// since its members are set after the wait.
Task<bool> WhitelistForm::submit(QString fieldText) {
  error.set(QString());
  inProgress.set(true);
  const QString empty = defaultOptionWhitelist(ctx_);
  const WhitelistCheck check =
      kind_ == WhitelistKind::ip ? checkIpWhitelist(fieldText, empty) : checkIdWhitelist(fieldText, empty);
  if (!check.ok()) {
    const QString what =
        kind_ == WhitelistKind::ip ? QStringLiteral("Invalid IP") : QStringLiteral("Invalid ID");
    // The offending piece is appended untranslated, giving for example "Invalid IP 1.2.3" in
    // English.
    error.set(translate(ctx_, what) + QLatin1Char(' ') + check.invalidPiece);
    inProgress.set(false);
    co_return false;
  }
  const bridge::Outcome<void> r = co_await ctx_.bridge().mainSetOption(optionKey(), *check.value);
  inProgress.set(false);
  if (!r) {
    // A failed store is not a saved list: the dialog stays open and says why.
    error.set(translate(ctx_, r.error().message));
    co_return false;
  }
  co_return true;
}

Task<void> WhitelistForm::clear() {
  // Clearing stores the default whitelist value instead of removing the key. A failure reaches
  // only the log, not the error field.
  const bridge::Outcome<void> r =
      co_await ctx_.bridge().mainSetOption(optionKey(), defaultOptionWhitelist(ctx_));
  if (!r)
    ZLOG_DEBUG(kSecurityLog, "clearing {} failed: {}", optionKey().toStdString(), shownError(r.error()));
}

NumberRow::NumberRow(WindowContext& ctx, QString key) : ctx_(ctx), key_(std::move(key)) {
  const bridge::Outcome<QString> stored = ctx_.bridge().mainGetOptionSync(key_);
  // A failed read leaves text_ as it was constructed, and the row still works.
  if (stored) text_ = stored.value();
}

bool NumberRow::edit(const QString& text) {
  // A refused edit returns before anything changes, so the last accepted text stays. Typing 70000
  // stops at 7000. Empty text is allowed, or the field could not be cleared for retyping.
  if (!text.isEmpty() && !isPortNumberText(text)) return false;
  text_ = text;
  edited.set(true);
  return true;
}

bridge::Future<void> NumberRow::apply() {
  // Lowered before the store has finished. A failure is seen only through the returned future, and
  // the flag is not raised again here.
  edited.set(false);
  return ctx_.bridge().mainSetOption(key_, text_);
}

// ---- Change ID ----

std::shared_ptr<ChangeIdForm> ChangeIdForm::create(WindowContext& ctx) {
  // Shared ownership is required: follow calls weak_from_this, which yields an empty pointer for a
  // form no shared_ptr owns.
  return std::make_shared<ChangeIdForm>(ctx);
}

ChangeIdForm::ChangeIdForm(WindowContext& ctx) : ctx_(ctx), rules_(idChangeRules(ctx)) {}

ChangeIdForm::~ChangeIdForm() = default;

void ChangeIdForm::edit(const QString& fieldText) {
  newId.set(fieldText.trimmed());
  // A message from the last attempt no longer fits the changed text.
  message.set(QString());
}

QString ChangeIdForm::counterText() const {
  // Counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts as two.
  return QString::number(newId.get().size()) + QLatin1Char('/') + QString::number(kNewIdMaxLength);
}

std::vector<bool> ChangeIdForm::ruleStates() const {
  // One entry per rule, in the order of rules_, so a caller can pair the two by index.
  std::vector<bool> states;
  for (const auto& rule : rules_) states.push_back(rule->validate(newId.get()));
  return states;
}

void ChangeIdForm::submit(const QString& fieldText) {
  ZLOG_DEBUG(kSecurityLog, "onSubmit");
  const QString id = fieldText.trimmed();
  QStringList broken;
  // Runs through all the rules without stopping at the first broken one, so the message lists
  // every reason at once.
  for (const auto& rule : rules_) {
    if (!rule->validate(id)) broken << rule->name();
  }
  if (!broken.isEmpty()) {
    message.set(translate(ctx_, QStringLiteral("Prompt")) + QStringLiteral(":  ") +
                broken.join(QStringLiteral(", ")));
    return;
  }
  message.set(QString());
  inProgress.set(true);
  // Returns at once; the result arrives later through message, inProgress or onChanged, all
  // handled in follow.
  spawn(ctx_, "changeId", follow(id));
}

// Only raises the flag that follow looks at after its waits. A change already sent to the core is
// not called back.
void ChangeIdForm::close() { closed_ = true; }

Task<void> ChangeIdForm::follow(QString id) {
  // The task outlives neither the form nor its dialog: after every wait it
  // looks again and stops once either is gone.
  const std::weak_ptr<ChangeIdForm> weak = weak_from_this();
  // Bound before the first wait, because ctx_ cannot be reached through the form once the form has
  // been destroyed.
  WindowContext& ctx = ctx_;
  // The lock lasts only for the check, so the task does not keep the form alive while it waits.
  auto gone = [&weak] {
    auto held = weak.lock();
    return !held || held->closed_;
  };
  const bridge::Outcome<void> started = co_await ctx.bridge().mainChangeId(id);
  if (gone()) co_return;
  bridge::Outcome<QString> status = QString();
  if (!started) {
    // A failed start takes the same path as a failed poll: the loop is skipped and the error text
    // is shown below.
    status = started.error();
  } else {
    status = co_await ctx.bridge().mainGetAsyncStatus();
    // A single space means the change is still running, an empty string means it succeeded, and
    // anything else is the reason it failed. Replies of " ", " ", "" therefore cause two sleeps
    // and then success.
    while (!gone() && status.ok() && status.value() == QStringLiteral(" ")) {
      co_await sleepFor(ctx, kChangeIdPollMs);
      if (gone()) co_return;
      status = co_await ctx.bridge().mainGetAsyncStatus();
    }
    if (gone()) co_return;
  }
  // No wait lies between the last gone() check and this lock. From here the shared pointer keeps
  // the form alive, even if the callback drops the last other owner.
  auto self = weak.lock();
  const QString reason = status.ok() ? status.value() : status.error().message;
  if (status.ok() && reason.isEmpty()) {
    // A copy runs: closing the dialog may reset the form's own.
    const std::function<void()> changed = self->onChanged;
    if (changed) changed();
    co_return;
  }
  // Reached only on failure. After a success inProgress stays true, leaving the next step to
  // onChanged.
  self->inProgress.set(false);
  self->message.set(translate(ctx, QStringLiteral("Prompt")) + QStringLiteral(": ") + translate(ctx, reason));
}

// ---- Two-factor sign-in ----

std::optional<QString> twoFactorSecret(const QString& setupText) {
  return secretRegex().firstCapture(setupText);
}

// Returns a white square of the full size whenever no code can be drawn, so the caller gets an
// image of the same size either way.
QImage twoFactorQrImage(const QString& text) {
  QImage image(kQrImageSize, kQrImageSize, QImage::Format_RGB32);
  image.fill(Qt::white);
  const QByteArray utf8 = text.toUtf8();
  if (utf8.contains('\0')) {
    // The encoder takes a C string: a NUL would cut the code short.
    ZLOG_DEBUG(kSecurityLog, "QR code: the text holds a NUL");
    return image;
  }
  // Version 0 lets the library pick the smallest code that holds the text, and the final 1 keeps
  // upper and lower case apart. The unique_ptr frees the code on each of the returns below.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
  if (!code) {
    ZLOG_DEBUG(kSecurityLog, "QR code: the encoder refused a text of {} bytes", utf8.size());
    return image;
  }
  const int inner = kQrImageSize - 2 * kQrQuietBorder;
  const int modules = code->width;
  // Whole pixels per module keep the squares even. With 200 pixels of inner room and 33 modules
  // the scale is 6, drawing 198 pixels.
  const int scale = modules > 0 ? inner / modules : 0;
  if (scale < 1) {
    ZLOG_DEBUG(kSecurityLog, "QR code: {} modules do not fit", modules);
    return image;
  }
  // Centres on the full image. As the code is no wider than the inner room, each side keeps at
  // least the quiet border, plus its share of the division's remainder.
  const int offset = (kQrImageSize - modules * scale) / 2;
  QPainter p(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only the lowest bit of a module byte says black or white; the library uses the others for
      // its own marks.
      if ((code->data[y * modules + x] & 1) != 0) {
        p.fillRect(offset + x * scale, offset + y * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

Task<void> turnOffTwoFactor(WindowContext& ctx) {
  const bridge::Outcome<void> off = co_await ctx.bridge().mainSetOption(QStringLiteral("2fa"), QString());
  if (!off) ZLOG_DEBUG(kSecurityLog, "turning two-factor sign-in off failed: {}", shownError(off.error()));
  // Runs even if the option could not be cleared above. Both failures are only logged, so the
  // caller cannot tell them from success.
  const bridge::Outcome<void> cleared = co_await ctx.bridge().mainClearTrustedDevices();
  if (!cleared) ZLOG_DEBUG(kSecurityLog, "clearing trusted devices failed: {}", shownError(cleared.error()));
}

Task<void> turnOffBot(WindowContext& ctx) {
  const bridge::Outcome<void> off = co_await ctx.bridge().mainSetOption(QStringLiteral("bot"), QString());
  if (!off) ZLOG_DEBUG(kSecurityLog, "turning the bot off failed: {}", shownError(off.error()));
}

Task<std::shared_ptr<TwoFactorEnableForm>> TwoFactorEnableForm::generate(WindowContext& ctx) {
  const bridge::Outcome<QString> text = co_await ctx.bridge().mainGenerate2Fa();
  if (!text)
    ZLOG_DEBUG(kSecurityLog, "generating the two-factor secret failed: {}", shownError(text.error()));
  // A failed call still gives a form, with empty setup text and therefore an empty secret.
  co_return std::make_shared<TwoFactorEnableForm>(ctx, text ? text.value() : QString());
}

TwoFactorEnableForm::TwoFactorEnableForm(WindowContext& ctx, QString setupText)
    : ctx_(ctx), setupText_(std::move(setupText)), secret_(twoFactorSecret(setupText_).value_or(QString())) {}

Task<bool> TwoFactorEnableForm::verify(QString code) {
  // Only a successful call that answers true passes. A wrong code and a failed call both show the
  // same text.
  const bridge::Outcome<bool> r = co_await ctx_.bridge().mainVerify2Fa(code.trimmed());
  if (r.ok() && r.value()) co_return true;
  error.set(translate(ctx_, QStringLiteral("wrong-2fa-code")));
  co_return false;
}

Task<bool> BotTokenForm::submit(QString token) {
  const QString typed = token.trimmed();
  // A blank token or a second submit during a running one returns false without touching the error
  // shown.
  if (typed.isEmpty() || busy.get()) co_return false;
  busy.set(true);
  error.set(QString());
  const bridge::Outcome<QString> r = co_await ctx_.bridge().mainVerifyBot(typed);
  // An empty reply means the token was accepted; any other text is the reason it was not.
  if (r.ok() && r.value().isEmpty()) {
    busy.set(false);
    co_return true;
  }
  // The reply is shown; the token it may repeat is not.
  const QString masked = QStringLiteral("***");
  QString reply = r.ok() ? r.value() : r.error().message;
  // Masked before translation, so translate does not receive the token, and again afterwards in
  // case the translated text holds it. typed cannot be empty here, which matters because replacing
  // an empty string would insert the mask between the characters.
  reply.replace(typed, masked);
  QString shown = translate(ctx_, reply);
  shown.replace(typed, masked);
  error.set(shown);
  busy.set(false);
  co_return false;
}

// ---- Trusted devices ----

QString TrustedDevice::daysRemaining(int64_t nowMs) const {
  // In 128 bits: times from the core may sit anywhere in 64.
  const __int128 remaining = static_cast<__int128>(time) + kTrustedDeviceLifetimeMs - nowMs;
  if (remaining < 0) return QStringLiteral("0");
  // Adding half a day rounds to the nearest one: 36 hours left shows 2, 11 hours shows 0. The
  // negative case is answered above, so the division works on zero or more.
  const __int128 days = (remaining + 43'200'000) / 86'400'000;
  return QString::number(static_cast<qlonglong>(days));
}

std::vector<TrustedDevice> parseTrustedDevices(const QString& reply) {
  std::vector<TrustedDevice> devices;
  if (!reply.isEmpty()) {
    const std::string text = reply.toStdString();
    zyk::Result<Json> parsed = readJson(text, kTrustedDevicesMaxBytes);
    if (!parsed) {
      ZLOG_DEBUG(kSecurityLog, "trusted devices: {}", parsed.error().text);
    } else if (parsed.value().is_array()) {
      for (const Json& element : parsed.value()) {
        zyk::Result<TrustedDevice> d = trustedDeviceFromJson(element);
        if (!d) {
          ZLOG_DEBUG(kSecurityLog, "{}", d.error().text);
          // Stops at the first malformed element but keeps the devices read before it: a fault in
          // the third leaves two.
          break;
        }
        devices.push_back(std::move(d).value());
      }
    }
  }
  // Newest first; devices with equal times keep the order of the reply.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const TrustedDevice& a, const TrustedDevice& b) { return a.time > b.time; });
  return devices;
}

Task<std::vector<TrustedDevice>> getTrustedDevices(WindowContext& ctx) {
  const bridge::Outcome<QString> reply = co_await ctx.bridge().mainGetTrustedDevices();
  if (!reply) {
    ZLOG_DEBUG(kSecurityLog, "reading trusted devices failed: {}", shownError(reply.error()));
    // A failed read looks the same to the caller as having no trusted devices; only the log tells
    // them apart.
    co_return std::vector<TrustedDevice>{};
  }
  co_return parseTrustedDevices(reply.value());
}

QString trustedDevicesRemoveJson(const std::vector<QByteArray>& hwids) {
  Json all = Json::array();
  for (const QByteArray& h : hwids) {
    Json bytes = Json::array();
    // Through uint8_t first: where char is signed, byte 0xC8 would otherwise be written as -56. A
    // single hwid of bytes 1 and 200 gives [[1,200]].
    for (const char c : h) bytes.push_back(static_cast<int>(static_cast<uint8_t>(c)));
    all.push_back(std::move(bytes));
  }
  return QString::fromStdString(all.dump());
}

TrustedDeviceTable::TrustedDeviceTable(std::vector<TrustedDevice> list) : devices(std::move(list)) {}

bool TrustedDeviceTable::isSelected(const QByteArray& hwid) const {
  const auto& s = selection.get();
  // Rows are known by hwid, not by position, so a selection still fits after the list is reordered
  // or shortened.
  return std::find(s.begin(), s.end(), hwid) != s.end();
}

void TrustedDeviceTable::setRowTicked(const QByteArray& hwid, bool ticked) {
  std::vector<QByteArray> s = selection.get();
  // Erasing first means ticking a row twice leaves one entry. A duplicate would upset
  // syncSelectAll and deleteSelection, which compare counts.
  std::erase(s, hwid);
  if (ticked) s.push_back(hwid);
  selection.set(std::move(s));
  syncSelectAll();
}

void TrustedDeviceTable::setAllTicked(bool ticked) {
  std::vector<QByteArray> s;
  if (ticked) {
    for (const TrustedDevice& d : devices.get()) s.push_back(d.hwid);
  }
  selection.set(std::move(s));
  syncSelectAll();
}

void TrustedDeviceTable::syncSelectAll() {
  const std::size_t n = selection.get().size();
  // Compares counts only, which relies on the selection holding distinct hwids from the list. An
  // empty table is not shown as fully selected. Call it after each change to selection or devices.
  selectAll.set(n != 0 && n == devices.get().size());
}

Task<void> TrustedDeviceTable::deleteSelection(WindowContext& ctx) {
  // A copy, so rows ticked while the call is running do not change which devices are removed.
  const std::vector<QByteArray> chosen = selection.get();
  if (chosen.empty()) co_return;
  // With every row chosen, one clear call replaces sending the whole list of hwids.
  if (chosen.size() == devices.get().size()) {
    const bridge::Outcome<void> r = co_await ctx.bridge().mainClearTrustedDevices();
    if (!r) {
      ZLOG_DEBUG(kSecurityLog, "clearing trusted devices failed: {}", shownError(r.error()));
      co_return;
    }
    devices.set({});
  } else {
    const bridge::Outcome<void> r =
        co_await ctx.bridge().mainRemoveTrustedDevices(trustedDevicesRemoveJson(chosen));
    if (!r) {
      ZLOG_DEBUG(kSecurityLog, "removing trusted devices failed: {}", shownError(r.error()));
      // Leaves both the list and the ticks in place on failure, so the same selection can be tried
      // again.
      co_return;
    }
    // Read after the wait and filtered by hwid, so what is removed is exactly what was sent to the
    // core.
    std::vector<TrustedDevice> left = devices.get();
    std::erase_if(left, [&chosen](const TrustedDevice& d) {
      return std::find(chosen.begin(), chosen.end(), d.hwid) != chosen.end();
    });
    devices.set(std::move(left));
  }
  // Drops ticks for rows that are gone; the sync must follow, as it counts both the new list and
  // the new selection.
  selection.set({});
  syncSelectAll();
}

}  // namespace ui
