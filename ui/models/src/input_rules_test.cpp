/*
 * Checks the rule lists and the strength display against tables of inputs. The fixture answers
 * translation requests itself, so labels can be compared without real translations. Verdicts for a
 * whole list are packed into one string of digits, which lets each table row state the expected
 * result of every rule at once. The indicator is driven by a settable score, while the real
 * estimator is tested separately with one weak, one strong and one empty password.
 */
#include "ui/models/input_rules.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ui/core/test_window.hpp"
#include "ui/models/palette.hpp"

namespace ui {
namespace {

using bridge::FakeJson;

struct InputRulesTest : ::testing::Test {
  test::TestWindow w;
  InputRulesTest() {
    // Echoes the key behind "T:", so a label shows both that it went through translation and which
    // key was used.
    w.fake->setHandler("translate", [](const FakeJson& args) -> bridge::FakeAnswer {
      return FakeJson("T:" + args["name"].get<std::string>());
    });
  }
  // Which rules of `rules` the text meets, as a string of 0 and 1.
  static std::string met(const ValidationRules& rules, const QString& text) {
    std::string out;
    // Position follows list order: the leftmost digit belongs to rules[0].
    for (const auto& r : rules) out += r->validate(text) ? '1' : '0';
    return out;
  }
};

TEST_F(InputRulesTest, PermanentPasswordRules) {
  const auto rules = permanentPasswordRules(*w.ctx);
  // A fatal check, so the indexing below stays within the list.
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0]->name(), QStringLiteral("T:digit"));
  EXPECT_EQ(rules[3]->name(), QStringLiteral("T:length>=8"));
  struct Case {
    QString text;
    const char* met;  // digit, uppercase, lowercase, length
  };
  // "Abc" gives 0110: no digit, both cases present, and three characters where eight are needed.
  // The row of eight symbols meets the length alone.
  const Case cases[] = {
      {QStringLiteral("Abc"), "0110"},
      {QStringLiteral("abcdefg1"), "1011"},
      {QStringLiteral("12345678"), "1001"},
      {QStringLiteral("!@#$%^&*"), "0001"},
      {QString::fromUtf8("\xE4\xB8\xAD\xE6\x96\x87"), "0000"},  // no case
      {QString::fromUtf8("\xC3\x89t\xC3\xA9"), "0110"},         // "Été"
      {QString::fromUtf8("\xF0\x90\x90\x80"), "0100"},  // DESERET CAPITAL LONG I: a case pair beyond 16 bits
      {QString::fromUtf8("\xF0\x9D\x90\x80"), "0000"},  // MATHEMATICAL BOLD CAPITAL A: no lower form
      {QString(), "0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(met(rules, c.text), c.met);
  }
}

TEST_F(InputRulesTest, IdChangeRules) {
  const auto rules = idChangeRules(*w.ctx);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0]->name(), QStringLiteral("T:starts with a letter"));
  EXPECT_EQ(rules[1]->name(), QStringLiteral("T:length 6 to 16"));
  struct Case {
    QString text;
    const char* met;  // letter first, length, allowed characters
  };
  // The lengths probe both limits: 6 and 16 pass, 5 and 17 fail. The literal with the accented
  // letter is split because "de" would otherwise be read as more digits of the hex escape. Empty
  // text fails even the third rule, whose pattern alone would accept it.
  const Case cases[] = {
      {QStringLiteral("abcdef"), "111"},
      {QStringLiteral("abcdefghijklmnop"), "111"},
      {QStringLiteral("abcde"), "101"},
      {QStringLiteral("abcdefghijklmnopq"), "101"},
      {QStringLiteral("1abcdef"), "011"},
      {QStringLiteral("ab-c_d9"), "111"},
      {QStringLiteral("abc def"), "110"},
      {QString::fromUtf8("abc\xC3\xA9"
                         "de"),
       "110"},  // "\w" is ASCII
      {QString(), "000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(met(rules, c.text), c.met);
  }
}

// Returns whatever number the test sets, so scores can land exactly on a threshold.
class FixedStrength final : public PasswordStrength {
 public:
  double estimate(const QString&) const override { return value; }
  double value = 0;
};

TEST_F(InputRulesTest, StrengthIndicatorValues) {
  Observable<QString> password;
  FixedStrength strength;
  // No thresholds are passed, so the table below also pins the default ones.
  PasswordStrengthIndicator indicator(*w.ctx, password, strength);
  int redraws = 0;
  auto sub = indicator.listen([&] { ++redraws; });

  EXPECT_EQ(indicator.view(), (StrengthView{{palette::grey, palette::grey, palette::grey}, std::nullopt, 0}));
  // Any non-empty text will do, since the score ignores it; it only has to leave the grey state.
  password.set(QStringLiteral("x"));
  struct Case {
    double s;
    StrengthView want;
  };
  // 0.3299 and 0.33 sit on either side of the first threshold, and 0.67 is already "Strong".
  const Case cases[] = {
      {0.0, {{palette::yellow, palette::grey, palette::grey}, QStringLiteral("T:Weak"), 8}},
      {0.3299, {{palette::yellow, palette::grey, palette::grey}, QStringLiteral("T:Weak"), 8}},
      {0.33, {{palette::blue, palette::blue, palette::grey}, QStringLiteral("T:Medium"), 8}},
      {0.67, {{palette::green, palette::green, palette::green}, QStringLiteral("T:Strong"), 8}},
      {1.0, {{palette::green, palette::green, palette::green}, QStringLiteral("T:Strong"), 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    strength.value = c.s;
    EXPECT_EQ(indicator.view(), c.want);
  }
  // Only the one password.set() counts. Changing the score or calling view() notifies nobody.
  EXPECT_EQ(redraws, 1);
}

TEST(ZxcvbnStrengthTest, DictionaryWordIsWeakAndRandomTextIsStrong) {
  ZxcvbnPasswordStrength z;
  EXPECT_LT(z.estimate(QStringLiteral("password")), 0.33);
  // The standard fixes this generator's output for a given seed, so the same text is drawn on
  // every run and platform.
  std::mt19937 rng(12345);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*";
  std::string random;
  for (int i = 0; i < 20; ++i) random += alphabet[rng() % alphabet.size()];
  // Twenty draws from 70 characters are worth about 122 bits by plain counting, far above the 64
  // bit cap; 0.67 needs about 43.
  EXPECT_GE(z.estimate(QString::fromStdString(random)), 0.67) << random;
  EXPECT_EQ(z.estimate(QString()), 0.0);
}

}  // namespace
}  // namespace ui
