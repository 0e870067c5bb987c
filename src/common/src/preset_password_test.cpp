// The preset password as a build carries it: the build settings file gives
// the preset storage and salt, the settings texts decide whether changes
// are allowed at all.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <common/builtin_settings.hpp>
#include <test_support/fakes.hpp>
#include <test_support/home.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/permanent_password.hpp>

namespace {

using namespace libpallorin::common;
namespace config = zyk_common::config;

constexpr const char* kPassword = "fixture-preset";
constexpr const char* kSalt = "saltsaltsalt1";  // 13 characters, as a build sets it

std::string fixture_file() {
  auto digest = config::permanent_password::permanent_password_hash(kPassword, kSalt);
  std::string path = test_support::test_home() + "/build-settings.json";
  std::ofstream(path) << R"({"preset-password": "00)" << zyk_common::base64_encode(digest)
                      << R"(", "preset-salt": ")" << kSalt << R"("})";
  return path;
}

TEST(PresetPassword, AcceptedWithoutStoringWhileNoneIsStored) {
  test_support::install_fakes();
  // The lower-level entry, with override texts that leave changes allowed.
  apply_builtin_settings_from(kBuiltinDefaultsText, R"({"verification-method": "use-permanent-password"})",
                              fixture_file());
  EXPECT_EQ(config::settings_maps().hard.at("password").size(), 46u);
  EXPECT_TRUE(config::is_preset_password_active());
  EXPECT_TRUE(config::set_permanent_password(kPassword));
  EXPECT_EQ(config::get_permanent_password_storage_and_salt().first, "");
  EXPECT_TRUE(config::is_preset_password_active());
  EXPECT_TRUE(config::set_permanent_password("another"));
  EXPECT_FALSE(config::is_preset_password_active());
}

TEST(PresetPassword, TheBuildsOverridesRefuseEveryChange) {
  test_support::install_fakes();
  apply_builtin_settings_from(kBuiltinDefaultsText, kBuiltinOverrideText, fixture_file());
  EXPECT_TRUE(config::change_permanent_password_disabled());
  for (const char* password : {"", "another", kPassword}) {
    SCOPED_TRACE(password);
    EXPECT_FALSE(config::set_permanent_password(password));
  }
  EXPECT_TRUE(config::is_preset_password_active());
}

}  // namespace
