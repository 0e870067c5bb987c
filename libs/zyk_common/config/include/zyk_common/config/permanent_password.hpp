#pragma once

// The permanent password, its salt and the unlock PIN.
//
// The password itself is never kept: Config.password holds the hashed
// storage "01" + Base64 of the sealed inner digest text "00" + Base64 of
// SHA-256(password || salt) (118 characters), next to Config.salt. Older
// files may hold the password in clear (sealed by the file code). A build may
// carry a preset password in the hard settings ("password", "salt"), which
// counts only while no permanent password is stored. The unlock PIN lives in
// Config2.unlock_pin (sealed by the file code).
//
// Locks: Config before Config2 (set_permanent_password clears the trusted
// devices under Config's write lock). The preset is read before any lock of
// Config is taken. Neither the password, the salt, the storage nor the PIN
// ever reaches a log line.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zyk_common::config::permanent_password {

// Lines of this part go to zyk_common::config::permanent_password.

// SHA-256 of the password bytes followed by the salt bytes.
std::array<uint8_t, 32> permanent_password_hash(std::string_view password, std::string_view salt);

// Whether a non-empty storage text is a usable permanent password: a hashed
// storage needs a salt; a legacy clear password is usable; a text that looks
// sealed but does not open is not (an error line says which).
bool classify_password_storage(std::string_view storage, bool salt_present);

// The hard settings "password" and "salt", each "" when absent.
std::pair<std::string, std::string> get_preset_password_and_salt();

// A non-empty preset storage that is either unsalted, or "00" + Base64 of
// exactly 32 bytes.
bool has_valid_preset_password();

}  // namespace zyk_common::config::permanent_password

namespace zyk_common::config {

// Lines of these functions go to zyk_common::config.

// The salt alphabet: digits 2-9 and lower-case letters without "l" and "o".
inline constexpr std::string_view kSaltAlphabet = "23456789abcdefghijkmnpqrstuvwxyz";
inline constexpr size_t kSaltLength = 32;

// Sets the permanent password ("" clears it). False when refused (the
// build disables changes, or the storage cannot be made); true when done or
// when nothing needed to change. The preset password, given while none is
// stored, is accepted without storing anything. Every change, clearing
// included, also clears the trusted devices.
bool set_permanent_password(std::string_view password);

// Copies of Config.password and Config.salt.
std::pair<std::string, std::string> get_permanent_password_storage_and_salt();

// A usable stored password, or, with none stored, a valid preset.
bool has_permanent_password();

// No password stored and a valid preset exists.
bool is_preset_password_active();

// The salt; one is made and handed to set_salt when there is none.
std::string get_salt();

// Stores `salt` unless a hashed storage depends on the current, non-empty
// salt ("Refusing to set salt because permanent password is hashed").
void set_salt(std::string_view salt);

// The PIN; "" while the build disables the unlock PIN.
std::string get_unlock_pin();

// Stores the PIN when it changed; nothing while the build disables it. A
// PIN of more than 128 characters is refused (it could not be stored
// protected) with an error line, and nothing changes.
void set_unlock_pin(std::string_view pin);

}  // namespace zyk_common::config
