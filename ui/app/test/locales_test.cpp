/*
 * Pins chosen places of the supported locale list and how a system locale is mapped onto it.
 */
#include "ui/app/locales.hpp"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(LocalesTest, TheListKeepsItsOrderWithEnglishFirst) {
  const auto list = supportedLocales();
  // Stops the test on a wrong size, before the indexes below could read past the end.
  ASSERT_EQ(list.size(), 43u);
  EXPECT_EQ(list.front(), "en_US");
  EXPECT_EQ(list[3], "zh_SG");
  EXPECT_EQ(list[19], "kz");
  EXPECT_EQ(list.back(), "hr");
}

TEST(LocalesTest, ASystemLocaleResolvesToTheClosestEntry) {
  struct Case {
    const char* system;
    const char* expected;
  };
  // An exact entry wins, then one for the language: de_AT gives de. The list's "kz" does not match
  // the language code kk, so kk_KZ ends at en_US.
  for (const Case& c : {Case{"zh_TW", "zh_TW"}, Case{"zh_HK", "zh_CN"}, Case{"de_AT", "de"},
                        Case{"pt_BR", "pt"}, Case{"en_GB", "en_US"}, Case{"ar_EG", "ar"},
                        Case{"kk_KZ", "en_US"}, Case{"sw_KE", "en_US"}, Case{"C", "en_US"}}) {
    SCOPED_TRACE(c.system);
    EXPECT_EQ(resolveLocale(QLocale(QString::fromLatin1(c.system))), QString::fromLatin1(c.expected));
  }
}

}  // namespace
}  // namespace ui
