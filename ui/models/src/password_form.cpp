/*
 * Backs the form that sets or removes the permanent password. load() asks the bridge what is
 * already set and how long a password may be, the setters take the typed text, and submit() and
 * remove() use the same bridge call, remove() with an empty string. Failures become error texts
 * followed by a change notification.
 */
#include "ui/models/password_form.hpp"

#include "bridge/bridge_api.hpp"
#include "ui/core/log.hpp"
#include "ui/core/options.hpp"
#include "ui/core/window_context.hpp"

namespace ui {
namespace {

const zyk_common::log::Target kPasswordLog{"ui::models"};

}  // namespace

bridge::Future<std::shared_ptr<PermanentPasswordForm>> PermanentPasswordForm::load(WindowContext& ctx) {
  auto local = co_await ctx.bridge().mainGetCommon(QStringLiteral("local-permanent-password-set"));
  auto any = co_await ctx.bridge().mainGetCommon(QStringLiteral("permanent-password-set"));
  // A failed query counts as not set, so the form still loads.
  const bool localSet = local && local.value() == u"true";
  const bool anySet = any && any.value() == u"true";
  auto max = ctx.bridge().mainMaxEncryptLen();
  // The cap is applied before the cast, so a huge value cannot overflow int; a failed call gives
  // 128.
  const int maxLength = max ? static_cast<int>(std::min<uint64_t>(max.value(), 4096)) : 128;
  // A password that is set, but not locally, counts as a preset one.
  co_return std::make_shared<PermanentPasswordForm>(ctx, localSet, anySet && !localSet, maxLength);
}

PermanentPasswordForm::PermanentPasswordForm(WindowContext& ctx, bool localPasswordSet,
                                             bool presetPasswordInUse, int maxLength)
    : ctx_(ctx),
      localPasswordSet_(localPasswordSet),
      presetPasswordInUse_(presetPasswordInUse),
      maxLength_(maxLength),
      rules_(permanentPasswordRules(ctx)) {}

void PermanentPasswordForm::setPassword(const QString& text) {
  password_ = text.left(maxLength_);
  current_.set(password_.trimmed());
  passwordError_.clear();
  // One field with more than spaces is enough to enable submitting; a lone confirmation then fails
  // the comparison in submit().
  canSubmit_ = !password_.trimmed().isEmpty() || !confirmation_.trimmed().isEmpty();
  changed_.notify();
}

void PermanentPasswordForm::setConfirmation(const QString& text) {
  confirmation_ = text.left(maxLength_);
  confirmationError_.clear();
  canSubmit_ = !password_.trimmed().isEmpty() || !confirmation_.trimmed().isEmpty();
  changed_.notify();
}

QString PermanentPasswordForm::tip() const {
  if (localPasswordSet_) return translate(ctx_, QStringLiteral("password-hidden-tip"));
  if (presetPasswordInUse_) return translate(ctx_, QStringLiteral("preset-password-in-use-tip"));
  return {};
}

QString PermanentPasswordForm::prompt(const QString& text) const {
  return translate(ctx_, QStringLiteral("Prompt")) + QStringLiteral(": ") + text;
}

bridge::Future<bool> PermanentPasswordForm::submit(std::function<void()> notEmptyCallback) {
  if (!canSubmit_) co_return false;
  passwordError_.clear();
  confirmationError_.clear();
  // Rules, comparison and storage all use trimmed text, so spaces around the password neither
  // cause a mismatch nor get stored.
  const QString p = password_.trimmed();
  if (!p.isEmpty()) {
    // Every failed rule is collected, so one message names them all.
    QStringList failed;
    for (const auto& rule : rules_) {
      if (!rule->validate(p)) failed.push_back(rule->name());
    }
    if (!failed.isEmpty()) {
      passwordError_ = prompt(failed.join(QStringLiteral(", ")));
      changed_.notify();
      co_return false;
    }
  }
  if (confirmation_.trimmed() != p) {
    confirmationError_ = prompt(translate(ctx_, QStringLiteral("The confirmation is not identical.")));
    changed_.notify();
    co_return false;
  }
  // The form may be destroyed while the call is pending, so no member may be touched until this
  // weak pointer shows it still exists. The false returned in that case does not tell whether the
  // password was stored.
  std::weak_ptr<bool> alive = alive_;
  auto stored = co_await ctx_.bridge().mainSetPermanentPasswordWithResult(p);
  if (alive.expired()) co_return false;
  if (stored && stored.value()) {
    if (!p.isEmpty() && notEmptyCallback) notEmptyCallback();
    co_return true;
  }
  // A call that fails and a call that answers false show the same text; only the first is logged.
  if (!stored) ZLOG_DEBUG(kPasswordLog, "main_set_permanent_password_with_result failed");
  passwordError_ = prompt(translate(ctx_, QStringLiteral("Failed")));
  changed_.notify();
  co_return false;
}

bridge::Future<bool> PermanentPasswordForm::remove() {
  passwordError_.clear();
  confirmationError_.clear();
  std::weak_ptr<bool> alive = alive_;
  auto stored = co_await ctx_.bridge().mainSetPermanentPasswordWithResult(QString());
  if (alive.expired()) co_return false;
  if (stored && stored.value()) co_return true;
  passwordError_ = prompt(translate(ctx_, QStringLiteral("Failed")));
  changed_.notify();
  co_return false;
}

}  // namespace ui
