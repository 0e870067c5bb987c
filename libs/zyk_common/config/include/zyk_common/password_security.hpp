#pragma once

// Protected strings: secrets in the configuration files are sealed with a
// key taken from the computer itself (the machine key material), so that a
// file copied to another computer reveals nothing.
//
// Sealed bytes: version byte 1, 24-byte random nonce, then libsodium
// secretbox output (16-byte tag + ciphertext): n + 41 bytes for n bytes of
// plaintext. The legacy form (secretbox output under a zero nonce, nothing
// in front) is opened, never written. A protected string is "00" followed
// by the padded standard Base64 of the sealed bytes.
//
// Machine key material: the machine uid's text bytes, or the device public
// key while no uid can be read. The device key pair belongs to the
// configuration store, which registers a DeviceKeySource for it when the
// program starts; sealing knows the store only through that source. The key is the material cut or
// zero-padded to 32 bytes; every key built here is wiped before it is given up.
//
// None of these functions throws; lines go to the targets
// zyk_common::password_security and (machine uid) zyk_common.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::password_security {

// The device key pair as the configuration store keeps it.
struct DeviceKeySource {
  // The device public key; a pair is made and stored when there is none.
  std::vector<uint8_t> (*public_key)();
  // The public key of the pair already cached or stored; nothing when there
  // is none (nothing is made).
  std::optional<std::vector<uint8_t>> (*stored_public_key)();
};

// Registers the source that sealing falls back on (the store does this
// during static initialisation). `source` lives for the rest of the process.
// Without a source, opening makes no second attempt, and needing the key
// material while no uid can be read is a programming error that aborts.
void register_device_key_source(const DeviceKeySource* source);

// The outcome of opening a text that may be protected.
struct OpenedText {
  std::string text;
  bool decrypted = false;     // the text was protected and opened
  bool store_needed = false;  // the caller should write the field back protected
  friend bool operator==(const OpenedText&, const OpenedText&) = default;
};

// Seals `data` (encrypt) or opens sealed bytes of either form, trying the
// machine key material and then the device public key. The error carries no
// text: the bytes did not open.
zyk::Result<std::vector<uint8_t>> symmetric_crypt(std::span<const uint8_t> data, bool encrypt);

// True when `text` is at most `max_len` characters (Unicode scalar values);
// otherwise logs "Refusing to store a protected value of N characters
// (limit M)" at error level and returns false.
bool protected_length_fits(std::string_view text, size_t max_len);

// The protected string of `text`; the text itself when it is empty or
// already looks sealed ("Duplicate encryption!" is logged for the latter).
// A text of more than `max_len` characters is refused with an error (and
// the line of protected_length_fits): it is never replaced by "".
zyk::Result<std::string> encrypt_str_or_original(std::string_view text, size_t max_len);

// Opens a protected string: (plaintext, true, false); any other text comes
// back unchanged with decrypted false and store_needed true, except the
// empty text and texts that look sealed (store_needed false). Invalid UTF-8
// in a plaintext becomes U+FFFD.
OpenedText decrypt_str_or_original(std::string_view text);

// "00", then Base64 of at least 16 bytes (the smallest secretbox output).
bool looks_sealed(std::string_view text);

// Opens the hashed storage of a permanent password: "01" + Base64 of sealed
// bytes gives (inner text, true, false), anything else (text, false, true).
OpenedText open_hashed_storage(std::string_view text);

// The 32-byte digest inside a hashed storage whose inner text is "00" +
// Base64 of exactly 32 bytes; nothing otherwise.
std::optional<std::array<uint8_t, 32>> hashed_storage_digest(std::string_view text);

// The machine key material. The first call of the process tries to read the
// uid up to 16 times (effective user root) or 8 times, 50 ms apart; later
// calls read it again while none was read. Without a uid: the device public
// key (get_key_pair makes and stores a pair when there is none), after at
// most 30 lines "Failed to get machine uid: ..." per process.
// The caller wipes the bytes when done.
std::vector<uint8_t> machine_key_material();

// True once a machine uid was read in this process (it is then kept for the
// life of the process). While false, secrets sealed under the uid cannot be
// opened, and the configuration store keeps them as stored.
bool machine_uid_known();

}  // namespace zyk_common::password_security
