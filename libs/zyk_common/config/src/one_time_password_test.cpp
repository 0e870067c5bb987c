/*
 * Checks the password options, the life of the kept password and the condition for hiding. Each
 * test installs the fakes first and then sets options by their text keys. The kept password lives
 * as long as the process, so what one test leaves in it is visible to the next test in the same
 * run.
 */
#include <zyk_common/one_time_password.hpp>

#include <gtest/gtest.h>

#include <set>

#include <test_support/fakes.hpp>
#include <test_support/log_capture.hpp>
#include <zyk_common/config.hpp>

namespace {

namespace ps = zyk_common::password_security;
using zyk_common::config::set_option;

TEST(OneTimePassword, LengthAndAlphabetFollowTheOptions) {
  test_support::install_fakes();
  struct Case {
    const char* length_option;
    const char* numeric_option;
    size_t length;
    std::string_view alphabet;
  };
  // Rows such as "08", " 8" and "y" show that options are compared as exact text: a near miss
  // falls back to length 6 or the default alphabet.
  const Case cases[] = {
      {"8", "", 8, ps::kDefaultAlphabet},  {"10", "", 10, ps::kDefaultAlphabet},
      {"12", "", 6, ps::kDefaultAlphabet}, {"", "", 6, ps::kDefaultAlphabet},
      {"08", "", 6, ps::kDefaultAlphabet}, {" 8", "", 6, ps::kDefaultAlphabet},
      {"6", "N", 6, ps::kDefaultAlphabet}, {"8", "Y", 8, ps::kDigitAlphabet},
      {"", "y", 6, ps::kDefaultAlphabet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("length '") + c.length_option + "', numeric '" + c.numeric_option + "'");
    set_option("temporary-password-length", c.length_option);
    set_option("allow-numeric-one-time-password", c.numeric_option);
    std::set<char> used;
    // Even length 6 gives 300 * 6 = 1800 drawn characters, enough for a small alphabet to appear
    // in full, so the set comparison below does not depend on luck.
    for (int i = 0; i < 300; ++i) {
      std::string password = ps::generate_temporary_password();
      ASSERT_EQ(password.size(), c.length);
      used.insert(password.begin(), password.end());
    }
    // Every character of the alphabet turns up, and nothing else.
    EXPECT_EQ(used, std::set<char>(c.alphabet.begin(), c.alphabet.end()));
  }
  for (char never : {'0', '1', 'l', 'o'}) EXPECT_EQ(ps::kDefaultAlphabet.find(never), std::string_view::npos);
}

TEST(OneTimePassword, KeptUntilUpdated) {
  test_support::install_fakes();
  test_support::LogCapture capture;
  const std::string first = ps::get_temporary_password();
  // No length option is set here, so the first password has the fallback length. This holds only
  // while no earlier test in the process left a longer one.
  EXPECT_EQ(first.size(), 6u);
  EXPECT_EQ(ps::get_temporary_password(), first);
  set_option("temporary-password-length", "10");
  EXPECT_EQ(ps::get_temporary_password(), first);  // a changed length waits for the next update
  ps::update_temporary_password();
  const std::string second = ps::get_temporary_password();
  EXPECT_EQ(second.size(), 10u);
  EXPECT_NE(second, first);
  EXPECT_EQ(ps::get_temporary_password(), second);
  // Neither the replaced password nor the new one may appear in a log line.
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.message.find(first), std::string::npos);
    EXPECT_EQ(line.message.find(second), std::string::npos);
  }
}

TEST(OneTimePassword, UpdateBeforeAnyReadStillReplacesTheFirstPassword) {
  test_support::install_fakes();
  set_option("allow-numeric-one-time-password", "Y");
  // The update itself creates the first password and then replaces it. The digit option is set
  // before, so both are made of digits.
  ps::update_temporary_password();
  const std::string kept = ps::get_temporary_password();
  EXPECT_EQ(kept.find_first_not_of(ps::kDigitAlphabet), std::string::npos);
  EXPECT_EQ(kept, ps::get_temporary_password());
}

TEST(CanHideCm, AllThreeOptionsMustAgree) {
  test_support::install_fakes();
  struct Case {
    const char* approve;
    const char* verification;
    const char* allow;
    bool hidden;
  };
  // Starting from the one row that gives true, each later row changes a single option.
  const Case cases[] = {
      {"password", "use-permanent-password", "Y", true},
      {"password-click", "use-permanent-password", "Y", false},
      {"click", "use-permanent-password", "Y", false},
      {"password", "use-both-passwords", "Y", false},
      {"password", "", "Y", false},
      {"password", "use-permanent-password", "y", false},
      {"password", "use-permanent-password", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.approve) + " / " + c.verification + " / " + c.allow);
    set_option("approve-mode", c.approve);
    set_option("verification-method", c.verification);
    set_option("allow-hide-cm", c.allow);
    EXPECT_EQ(ps::can_hide_cm(), c.hidden);
  }
}

}  // namespace
