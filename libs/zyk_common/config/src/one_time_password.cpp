/*
 * Builds short random passwords from two options and keeps one in process memory behind a shared
 * mutex. Readers copy it under a shared lock and an update swaps it under an exclusive one, so
 * changed options reach the kept password at the next update. can_hide_cm stands apart and only
 * compares option values.
 */
#include <zyk_common/one_time_password.hpp>

#include <sodium.h>

#include <mutex>
#include <shared_mutex>

#include <zyk_common/config.hpp>
#include <zyk_common/config/keys.hpp>

namespace zyk_common::password_security {

namespace {

struct KeptPassword {
  std::shared_mutex mutex;
  std::string text;
};

// Made, with a first password, at the first use; never freed.
KeptPassword& kept_password() {
  static KeptPassword* kept = [] {
    auto* made = new KeptPassword();
    made->text = generate_temporary_password();
    return made;
  }();
  return *kept;
}

}  // namespace

std::string generate_temporary_password() {
  const std::string length_option = config::get_option(config::keys::kTemporaryPasswordLength);
  // The option is matched as text, so "12", "08" and an empty value all give 6.
  const size_t length = length_option == "10" ? 10 : length_option == "8" ? 8 : 6;
  const bool numeric = config::get_option(config::keys::kAllowNumericOneTimePassword) == "Y";
  return config::random_string(length, numeric ? kDigitAlphabet : kDefaultAlphabet);
}

void update_temporary_password() {
  std::string fresh = generate_temporary_password();
  KeptPassword& kept = kept_password();
  std::unique_lock lock(kept.mutex);
  // Wiped first, because the move below may release the old buffer.
  sodium_memzero(kept.text.data(), kept.text.size());
  kept.text = std::move(fresh);
}

std::string get_temporary_password() {
  KeptPassword& kept = kept_password();
  std::shared_lock lock(kept.mutex);
  return kept.text;
}

bool can_hide_cm() {
  return config::get_option(config::keys::kApproveMode) == "password" &&
         config::get_option(config::keys::kVerificationMethod) == "use-permanent-password" &&
         config::get_option(config::keys::kAllowHideCm) == "Y";
}

}  // namespace zyk_common::password_security
