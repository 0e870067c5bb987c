#pragma once
// The rules behind the Security tab's rows and dialogs, without widgets:
// the whitelist checks and their dialog form, the port and time-out rows,
// the change-ID form and its poll of the core's job, two-factor set-up and
// the bot token, and the trusted devices with their table's selection.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/core/task.hpp"
#include "ui/models/input_rules.hpp"

namespace ui {

class WindowContext;

// ---- Whitelists and number rows ----

bool isIpv4Entry(const QString& text);
bool isIpv6Entry(const QString& text);
// A whole number from 0 to 65535 without leading zeros (ports, minutes).
bool isPortNumberText(const QString& text);
// The pieces of a typed list, split at runs of white space (ECMAScript's
// set), commas and semicolons; every piece kept.
QStringList splitWhitelist(const QString& text);

// The outcome of a whitelist dialog's OK: the value to store, or the first
// piece that failed.
struct WhitelistCheck {
  std::optional<QString> value;
  QString invalidPiece;
  bool ok() const { return value.has_value(); }
};
// `emptyValue` is what an empty list stores ("," in a custom build).
WhitelistCheck checkIpWhitelist(const QString& fieldText, const QString& emptyValue);
WhitelistCheck checkIdWhitelist(const QString& fieldText, const QString& emptyValue);
// The stored list as the dialog shows it: one entry a line, empty when the
// stored text is the build's empty value.
QString whitelistFieldText(const QString& stored, const QString& emptyValue);

enum class WhitelistKind { ip, id };

// One open whitelist dialog: the field's first text, whether the option is
// fixed, the message under the field and the in-progress flag.
class WhitelistForm {
 public:
  // Reads the stored list (awaited) and the fixed mark.
  static Task<std::shared_ptr<WhitelistForm>> load(WindowContext& ctx, WhitelistKind kind);
  WhitelistForm(WindowContext& ctx, WhitelistKind kind, QString initialText, bool fixed);

  WhitelistKind kind() const { return kind_; }
  QString optionKey() const;
  const QString& initialText() const { return initialText_; }
  bool fixed() const { return fixed_; }

  Observable<QString> error;  // translated, "" for none
  Observable<bool> inProgress{false};

  // OK: true when the list was stored (the dialog then refreshes its row
  // and closes); false leaves the message under the field.
  Task<bool> submit(QString fieldText);
  // Clear: stores the empty value.
  Task<void> clear();

 private:
  WindowContext& ctx_;
  WhitelistKind kind_;
  QString initialText_;
  bool fixed_;
};

// A port or time-out row: the field's text, read from the stored option
// at every drawing, and the edited flag that enables "Apply".
class NumberRow {
 public:
  NumberRow(WindowContext& ctx, QString key);

  const QString& key() const { return key_; }
  const QString& text() const { return text_; }
  Observable<bool> edited{false};

  // An edit of the field; refused (false, nothing changes) when the text
  // is neither empty nor a number from 0 to 65535.
  bool edit(const QString& text);
  bool canApply(bool fieldEnabled) const { return fieldEnabled && edited.get(); }
  // Clears the edited flag and stores the text as it stands.
  bridge::Future<void> apply();

 private:
  WindowContext& ctx_;
  QString key_;
  QString text_;
};

// ---- Change ID ----

inline constexpr int kNewIdMaxLength = 16;
inline constexpr int kChangeIdPollMs = 100;

// One open change-ID dialog. Submitting asks the core to change the ID and
// follows its job: the first status read waits until `main_change_id` has
// answered (a read before it would see the previous job's ""), then reads
// every 100 ms while the answer is " ". `close` stops the poll; a late
// answer is dropped.
class ChangeIdForm : public std::enable_shared_from_this<ChangeIdForm> {
 public:
  static std::shared_ptr<ChangeIdForm> create(WindowContext& ctx);
  explicit ChangeIdForm(WindowContext& ctx);
  ~ChangeIdForm();

  const ValidationRules& rules() const { return rules_; }
  // The trimmed text after the last edit; drives the counter and chips.
  Observable<QString> newId;
  Observable<QString> message;  // "" for none
  Observable<bool> inProgress{false};

  // Each edit of the field.
  void edit(const QString& fieldText);
  // "n/16" of the trimmed text.
  QString counterText() const;
  // Whether each rule holds for the observable new ID, in order.
  std::vector<bool> ruleStates() const;
  void submit(const QString& fieldText);
  void close();
  bool closed() const { return closed_; }

  // Runs when the core's job ended without a reason; the dialog closes.
  std::function<void()> onChanged;

 private:
  Task<void> follow(QString id);

  WindowContext& ctx_;
  ValidationRules rules_;
  bool closed_ = false;
};

// ---- Two-factor sign-in ----

inline constexpr int kQrImageSize = 160;
inline constexpr int kQrQuietBorder = 10;

// The text after "secret=" up to the next "&" or the end; none without.
std::optional<QString> twoFactorSecret(const QString& setupText);
// The QR code of `text` (8-bit, level L, smallest version) in whole-pixel
// modules, centred in a white 160 x 160 image inside a 10 px white border.
// A text the encoder refuses, or whose symbol does not fit, gives the white
// square and a debug line.
QImage twoFactorQrImage(const QString& text);

// Turning two-factor sign-in off: "2fa" emptied, then every trusted device
// removed, both awaited in that order.
Task<void> turnOffTwoFactor(WindowContext& ctx);
// Turning the bot off: "bot" emptied.
Task<void> turnOffBot(WindowContext& ctx);

// The enabling dialog: the set-up text of `main_generate2fa`, its secret,
// and the message under the code field. Nothing of it is logged.
class TwoFactorEnableForm {
 public:
  static Task<std::shared_ptr<TwoFactorEnableForm>> generate(WindowContext& ctx);
  TwoFactorEnableForm(WindowContext& ctx, QString setupText);

  const QString& setupText() const { return setupText_; }
  const QString& secret() const { return secret_; }  // "" when absent
  Observable<std::optional<QString>> error;

  // A change of the code empties the message.
  void codeChanged() { error.set(std::nullopt); }
  // True when the core accepted the trimmed code; else the message is the
  // translated "wrong-2fa-code".
  Task<bool> verify(QString code);

 private:
  WindowContext& ctx_;
  QString setupText_;
  QString secret_;
};

// The bot token dialog. The token is never kept beyond a submission, and
// a reply that repeats it shows "***" in its place.
class BotTokenForm {
 public:
  explicit BotTokenForm(WindowContext& ctx) : ctx_(ctx) {}

  Observable<QString> error;
  Observable<bool> busy{false};

  // Nothing for an empty trimmed token or while busy (false). True when the
  // core accepted the token; else the error is the translated reply.
  Task<bool> submit(QString token);

 private:
  WindowContext& ctx_;
};

// ---- Trusted devices ----

inline constexpr int64_t kTrustedDeviceLifetimeMs = int64_t{90} * 86'400'000;

struct TrustedDevice {
  QByteArray hwid;
  int64_t time = 0;  // ms since 1970-01-01 UTC
  QString id;
  QString name;
  QString platform;

  // Whole days left of the 90, rounded half up; "0" once expired.
  QString daysRemaining(int64_t nowMs) const;
  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// The devices of a `main_get_trusted_devices` reply, newest first: those
// before the first fault (bad JSON: none). A fault is a debug line.
std::vector<TrustedDevice> parseTrustedDevices(const QString& reply);
// Asks the core and parses its reply; a failed call gives none.
Task<std::vector<TrustedDevice>> getTrustedDevices(WindowContext& ctx);
// `main_remove_trusted_devices`'s argument: an array of byte arrays.
QString trustedDevicesRemoveJson(const std::vector<QByteArray>& hwids);

// The trusted-devices dialog's list, its selection and the select-all box.
class TrustedDeviceTable {
 public:
  explicit TrustedDeviceTable(std::vector<TrustedDevice> devices);

  Observable<std::vector<TrustedDevice>> devices;
  Observable<std::vector<QByteArray>> selection;
  Observable<bool> selectAll{false};

  bool isSelected(const QByteArray& hwid) const;
  void setRowTicked(const QByteArray& hwid, bool ticked);
  void setAllTicked(bool ticked);
  // Deletes the selection in the core (all: one clear; some: remove by
  // hwid) and from the list, then empties the selection.
  Task<void> deleteSelection(WindowContext& ctx);

 private:
  void syncSelectAll();
};

}  // namespace ui
