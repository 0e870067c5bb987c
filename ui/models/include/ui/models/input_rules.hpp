#pragma once
// Rules that dialogs check typed text against, each with a translated label,
// and the password-strength indicator's values (the dialog view paints them).

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ui/core/observable.hpp"

namespace ui {

class WindowContext;

class ValidationRule {
 public:
  explicit ValidationRule(QString name) : name_(std::move(name)) {}
  virtual ~ValidationRule() = default;
  // The translated label.
  const QString& name() const { return name_; }
  virtual bool validate(const QString& text) const = 0;

 private:
  QString name_;
};

// Met when the text is not empty and the pattern matches somewhere in it
// ("\w" is ASCII).
class RegexValidationRule final : public ValidationRule {
 public:
  RegexValidationRule(WindowContext& ctx, const QString& label, const QString& pattern);
  bool validate(const QString& text) const override;

 private:
  QRegularExpression regex_;
};

// Lengths count UTF-16 units.
class LengthRangeValidationRule final : public ValidationRule {
 public:
  LengthRangeValidationRule(WindowContext& ctx, int min, int max);
  bool validate(const QString& text) const override;

 private:
  int min_;
  int max_;
};

class MinCharactersValidationRule final : public ValidationRule {
 public:
  MinCharactersValidationRule(WindowContext& ctx, int min);
  bool validate(const QString& text) const override;

 private:
  int min_;
};

class DigitValidationRule final : public ValidationRule {
 public:
  explicit DigitValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};

// Some code point that upper-casing keeps and lower-casing changes.
class UppercaseValidationRule final : public ValidationRule {
 public:
  explicit UppercaseValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};

class LowercaseValidationRule final : public ValidationRule {
 public:
  explicit LowercaseValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};

using ValidationRules = std::vector<std::unique_ptr<ValidationRule>>;
// The ID-change dialog's rules and the permanent-password dialog's, in order.
ValidationRules idChangeRules(WindowContext& ctx);
ValidationRules permanentPasswordRules(WindowContext& ctx);

// The password-strength estimate, 0 (weakest) to 1.
class PasswordStrength {
 public:
  virtual ~PasswordStrength() = default;
  virtual double estimate(const QString& password) const = 0;
};

// libzxcvbn: min(bits, 64) / 64.
class ZxcvbnPasswordStrength final : public PasswordStrength {
 public:
  double estimate(const QString& password) const override;
};

// What the indicator shows for the window's observable password: three bar
// colours (ARGB), the word (translated, none for an empty password) and the
// gap before it (8, or 0 without a word).
struct StrengthView {
  uint32_t bars[3];
  std::optional<QString> word;
  int gap;
  friend bool operator==(const StrengthView&, const StrengthView&) = default;
};

class PasswordStrengthIndicator {
 public:
  PasswordStrengthIndicator(WindowContext& ctx, const Observable<QString>& password,
                            const PasswordStrength& strength, double weakMedium = 0.33,
                            double mediumStrong = 0.67);
  StrengthView view() const;
  // Tells the view to redraw on every change of the password.
  Subscription listen(std::function<void()> redraw) const;

 private:
  WindowContext& ctx_;
  const Observable<QString>& password_;
  const PasswordStrength& strength_;
  double weakMedium_;
  double mediumStrong_;
};

}  // namespace ui
