#pragma once
// The permanent-password dialog without widgets: its two fields, their
// errors, the rules checklist and the submission and removal through the
// core. Field texts are never logged.

#include <QString>

#include <functional>
#include <memory>

#include "bridge/future.hpp"
#include "ui/core/observable.hpp"
#include "ui/models/input_rules.hpp"

namespace ui {

class WindowContext;

class PermanentPasswordForm {
 public:
  // Reads the two "…-set" values and the maximum length from the core.
  static bridge::Future<std::shared_ptr<PermanentPasswordForm>> load(WindowContext& ctx);
  PermanentPasswordForm(WindowContext& ctx, bool localPasswordSet, bool presetPasswordInUse, int maxLength);

  void setPassword(const QString& text);
  void setConfirmation(const QString& text);
  const QString& password() const { return password_; }
  const QString& confirmation() const { return confirmation_; }
  const QString& passwordError() const { return passwordError_; }
  const QString& confirmationError() const { return confirmationError_; }
  // The trimmed password, watched by the strength indicator and the checklist.
  const Observable<QString>& currentPassword() const { return current_; }
  bool canSubmit() const { return canSubmit_; }
  bool canRemove() const { return localPasswordSet_; }
  int maxLength() const { return maxLength_; }
  // The explanation above the checklist, translated; empty for none.
  QString tip() const;
  const ValidationRules& rules() const { return rules_; }

  // True when the dialog is to close: the password was stored (then
  // `notEmptyCallback` ran for a non-empty one). False keeps it open with
  // the errors set.
  bridge::Future<bool> submit(std::function<void()> notEmptyCallback = {});
  bridge::Future<bool> remove();

  // Told on every change the dialog shows.
  Subscription listen(std::function<void()> fn) const { return changed_.listen(std::move(fn)); }

 private:
  QString prompt(const QString& text) const;
  WindowContext& ctx_;
  bool localPasswordSet_;
  bool presetPasswordInUse_;
  int maxLength_;
  QString password_;
  QString confirmation_;
  QString passwordError_;
  QString confirmationError_;
  Observable<QString> current_;
  bool canSubmit_ = false;
  ValidationRules rules_;
  Notifier changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
