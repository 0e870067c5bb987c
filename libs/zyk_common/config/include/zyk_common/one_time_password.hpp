#pragma once

// The one-time password: a short random text kept in memory only, made at
// its first use and replaced on request; and can_hide_cm, whether the
// connection-manager window may stay hidden. The options that shape them are
// service options (get_option), read at each use. The one-time password
// never reaches a file or a log line.

#include <string>
#include <string_view>

namespace zyk_common::password_security {

// Alphabets of a new one-time password.
inline constexpr std::string_view kDigitAlphabet = "0123456789";
inline constexpr std::string_view kDefaultAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";

// A new random password: 10 or 8 characters when "temporary-password-length"
// is exactly "10" or "8", else 6; digits only when
// "allow-numeric-one-time-password" is exactly "Y". Keeps nothing.
std::string generate_temporary_password();

// Replaces the kept password with a new one.
void update_temporary_password();

// A copy of the kept password (made at the first use).
std::string get_temporary_password();

// "approve-mode" is "password", "verification-method" is
// "use-permanent-password" and "allow-hide-cm" is "Y"; each read only when
// the ones before it passed.
bool can_hide_cm();

}  // namespace zyk_common::password_security
