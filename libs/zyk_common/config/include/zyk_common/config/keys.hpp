#pragma once

// The names of the options and settings that the code reads by name, and
// the rule that tells which option values are secrets. Keys compare byte
// for byte ("a_b" and "a-b" are two keys).

#include <string>
#include <string_view>

namespace zyk_common::config {

namespace keys {

// Service options (stored options and the service settings maps).
inline constexpr std::string_view kCustomRendezvousServer = "custom-rendezvous-server";
inline constexpr std::string_view kRendezvousServers = "rendezvous-servers";
inline constexpr std::string_view kProxyUrl = "proxy-url";
inline constexpr std::string_view kProxyUsername = "proxy-username";
inline constexpr std::string_view kProxyPassword = "proxy-password";
inline constexpr std::string_view kTemporaryPasswordLength = "temporary-password-length";
inline constexpr std::string_view kAllowNumericOneTimePassword = "allow-numeric-one-time-password";
inline constexpr std::string_view kApproveMode = "approve-mode";
inline constexpr std::string_view kVerificationMethod = "verification-method";
inline constexpr std::string_view kAllowHideCm = "allow-hide-cm";
inline constexpr std::string_view kAllowWebsocket = "allow-websocket";
inline constexpr std::string_view kApiServer = "api-server";
inline constexpr std::string_view kAllowInsecureTlsFallback = "allow-insecure-tls-fallback";

// Local options.
inline constexpr std::string_view kLang = "lang";

// Builtin settings (fixed by the build).
inline constexpr std::string_view kAllowHostnameAsId = "allow-hostname-as-id";
inline constexpr std::string_view kRegisterDevice = "register-device";
inline constexpr std::string_view kDisableChangePermanentPassword = "disable-change-permanent-password";
inline constexpr std::string_view kDisableUnlockPin = "disable-unlock-pin";

// Hard settings: the preset password storage and its salt.
inline constexpr std::string_view kHardPassword = "password";
inline constexpr std::string_view kHardSalt = "salt";

// Every option whose key ends so holds a secret.
inline constexpr std::string_view kSecretSuffix = "-password";

}  // namespace keys

// An option's value as it may be shown or logged: "***" for a non-empty
// value of a key ending "-password"; any other value with the user info of
// every URL in it shown as "user:***@", item by item in a comma-separated
// list (redact_url_user_info), whatever the key. The one place that masks
// option values; the stored values are never changed.
std::string redact_option_value(std::string_view key, std::string_view value);

}  // namespace zyk_common::config
