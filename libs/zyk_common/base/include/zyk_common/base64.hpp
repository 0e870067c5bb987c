#pragma once

// Padded standard Base64 (A-Z, a-z, 0-9, "+", "/", "=" padding), as
// libsodium's sodium_bin2base64 / sodium_base642bin write and read it in
// their original variant. The decoder accepts no other character, no
// missing padding and no trailing text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyk_common {

std::string base64_encode(std::span<const uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when `text` is not padded standard Base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace zyk_common
