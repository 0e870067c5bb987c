#pragma once

// The device fingerprint that the version check sends: SHA-512 of the
// chosen components except the last 32 bytes, then those 32 bytes (the
// padded device ID and hardware address, with the version check's list) as
// two AES-128 blocks under the build's fingerprint key.
//
// The components are collected once per process, at the first fingerprint;
// a second thread waits for that collection. Collection reports nothing:
// every component has its fallback. Nothing here logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::fingerprint {

// Fills the components (and the empty fingerprint cache) once per process.
void collect_fingerprint_components();

// The fingerprint of the named components in order ("eol", "endianness",
// "brand", "speed_max", "cores", "physical_cores", "mem_total", "platform",
// "arch", "id", "addr"; others are skipped, repeats count again): 64 bytes
// for an empty S, else 96. Without a fingerprint key in the build settings
// only the 64-byte digest: the ID and address are never sent under a
// guessable key.
std::vector<uint8_t> device_fingerprint(const std::vector<std::string>& names);

// The version check's cache of results by the names joined without
// separator. It exists once the components are collected: before that a
// lookup finds nothing and a store keeps nothing. Guarded by its own mutex.
std::optional<std::vector<uint8_t>> cached_fingerprint(std::string_view key);
void cache_fingerprint(std::string key, std::vector<uint8_t> bytes);

// ---- The hardware address lookup ---------------------------------------------

// The address text: the default route's interface's hardware address as the
// system prints it (when it has the aa:bb:cc:dd:ee:ff form), or else,
// silently, the first interface with a non-zero 6-byte address in upper
// case ("" for none).
std::string hardware_address_text();

}  // namespace zyk_common::fingerprint
