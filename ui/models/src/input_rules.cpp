/*
 * Judges typed text against rules and turns a password into a strength display. Each rule pairs a
 * translated label with a yes or no test, and two factory functions put rules into ordered lists
 * for an ID change and for a permanent password. The strength path runs separately: the indicator
 * reads the observed password, gets an estimate between 0 and 1, and picks colours, a label and a
 * number from two thresholds.
 */
#include "ui/models/input_rules.hpp"

#include <QList>

#include <zxcvbn.h>

#include <algorithm>

#include "ui/core/options.hpp"
#include "ui/models/palette.hpp"

namespace ui {

RegexValidationRule::RegexValidationRule(WindowContext& ctx, const QString& label, const QString& pattern)
    : ValidationRule(translate(ctx, label)), regex_(pattern) {}

bool RegexValidationRule::validate(const QString& text) const {
  // The search may match anywhere in the text, so a pattern has to bring its own anchors. Empty
  // text is refused first, because a pattern such as "^[\w-]*$" would accept it.
  return !text.isEmpty() && regex_.match(text).hasMatch();
}

// Translation comes before the numbers are filled in, so one key serves every range. A translated
// text has to keep %min% and %max% for the limits to appear.
LengthRangeValidationRule::LengthRangeValidationRule(WindowContext& ctx, int min, int max)
    : ValidationRule(translate(ctx, QStringLiteral("length %min% to %max%"))
                         .replace(QStringLiteral("%min%"), QString::number(min))
                         .replace(QStringLiteral("%max%"), QString::number(max))),
      min_(min),
      max_(max) {}

bool LengthRangeValidationRule::validate(const QString& text) const {
  // Both ends are included. The size counts UTF-16 units, so a character beyond 16 bits counts as
  // two.
  return min_ <= text.size() && text.size() <= max_;
}

// Here the number is part of the translation key, so a different minimum looks up a different key,
// such as "length>=8".
MinCharactersValidationRule::MinCharactersValidationRule(WindowContext& ctx, int min)
    : ValidationRule(translate(ctx, QStringLiteral("length>=") + QString::number(min))), min_(min) {}

bool MinCharactersValidationRule::validate(const QString& text) const { return text.size() >= min_; }

DigitValidationRule::DigitValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("digit"))) {}

bool DigitValidationRule::validate(const QString& text) const {
  // Accepts only ASCII digits; digits of other scripts do not count.
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

UppercaseValidationRule::UppercaseValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("uppercase"))) {}

bool UppercaseValidationRule::validate(const QString& text) const {
  // Working on whole code points keeps surrogate pairs together, so letters beyond 16 bits get
  // their case mapping.
  for (char32_t c : text.toUcs4()) {
    // The second condition drops characters without case: '7' equals its own upper form, but also
    // its own lower form.
    if (QChar::toUpper(c) == c && QChar::toLower(c) != c) return true;
  }
  return false;
}

LowercaseValidationRule::LowercaseValidationRule(WindowContext& ctx)
    : ValidationRule(translate(ctx, QStringLiteral("lowercase"))) {}

bool LowercaseValidationRule::validate(const QString& text) const {
  for (char32_t c : text.toUcs4()) {
    if (QChar::toLower(c) == c && QChar::toUpper(c) != c) return true;
  }
  return false;
}

// Rules are judged independently, so one text can fail several. "1abcdef" fails only the first.
ValidationRules idChangeRules(WindowContext& ctx) {
  ValidationRules rules;
  rules.push_back(std::make_unique<RegexValidationRule>(ctx, QStringLiteral("starts with a letter"),
                                                        QStringLiteral("^[a-zA-Z]")));
  rules.push_back(std::make_unique<LengthRangeValidationRule>(ctx, 6, 16));
  rules.push_back(std::make_unique<RegexValidationRule>(ctx, QStringLiteral("allowed characters"),
                                                        QStringLiteral("^[\\w-]*$")));
  return rules;
}

ValidationRules permanentPasswordRules(WindowContext& ctx) {
  ValidationRules rules;
  rules.push_back(std::make_unique<DigitValidationRule>(ctx));
  rules.push_back(std::make_unique<UppercaseValidationRule>(ctx));
  rules.push_back(std::make_unique<LowercaseValidationRule>(ctx));
  rules.push_back(std::make_unique<MinCharactersValidationRule>(ctx, 8));
  return rules;
}

double ZxcvbnPasswordStrength::estimate(const QString& password) const {
  const QByteArray utf8 = password.toUtf8();
  const double bits = ZxcvbnMatch(utf8.constData(), nullptr, nullptr);
  return std::clamp(bits, 0.0, 64.0) / 64.0;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(WindowContext& ctx, const Observable<QString>& password,
                                                     const PasswordStrength& strength, double weakMedium,
                                                     double mediumStrong)
    : ctx_(ctx),
      password_(password),
      strength_(strength),
      weakMedium_(weakMedium),
      mediumStrong_(mediumStrong) {}

StrengthView PasswordStrengthIndicator::view() const {
  const QString& p = password_.get();
  // Handled before estimating, so an empty field shows no label instead of "Weak".
  if (p.isEmpty()) return StrengthView{{palette::grey, palette::grey, palette::grey}, std::nullopt, 0};
  const double s = strength_.estimate(p);
  // A score equal to a threshold belongs to the higher level. The thresholds must ascend, or
  // "Medium" can't be reached.
  if (s < weakMedium_) {
    return StrengthView{
        {palette::yellow, palette::grey, palette::grey}, translate(ctx_, QStringLiteral("Weak")), 8};
  }
  if (s < mediumStrong_) {
    return StrengthView{
        {palette::blue, palette::blue, palette::grey}, translate(ctx_, QStringLiteral("Medium")), 8};
  }
  return StrengthView{
      {palette::green, palette::green, palette::green}, translate(ctx_, QStringLiteral("Strong")), 8};
}

// The callback carries no data; the listener calls view() again, which computes everything afresh.
Subscription PasswordStrengthIndicator::listen(std::function<void()> redraw) const {
  return password_.listen(std::move(redraw));
}

}  // namespace ui
