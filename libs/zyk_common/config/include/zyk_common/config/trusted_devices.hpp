#pragma once

// Trusted devices: controlling computers that may skip the two-factor check
// for 90 days after they were trusted. The list lives in Config2's
// `trusted_devices` as the protected string of its JSON text; nothing here
// adds a device: entries arrive inside Config2 (the file, or a record
// synchronised whole through set_config2). This module reads the list,
// drops expired and removed entries, and clears it.
//
// The opened list is cached in memory once read or stored. The cache is
// forgotten whenever set_config2 brings another `trusted_devices` text, and
// a reader never fills it with a list older than one a concurrent store put
// there. Lock order: Config2, then the cache; the cache's lock is never held
// while Config2's is taken. Lines go to zyk_common::config.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyk_common::config {

struct TrustedDevice {
  std::vector<uint8_t> hwid;  // the key by which devices are removed
  int64_t time = 0;           // when it was trusted, ms since the Unix epoch
  std::string id;
  std::string name;
  std::string platform;

  friend bool operator==(const TrustedDevice&, const TrustedDevice&) = default;
};

// Debugging text of every field, and the GoogleTest printer that shows it.
std::string debug_text(const TrustedDevice& device);
void PrintTo(const TrustedDevice& device, std::ostream* os);

// 90 days in milliseconds.
inline constexpr int64_t kTrustedDevicePeriodMs = 7'776'000'000;
// The longest JSON text of a list that is stored.
inline constexpr size_t kMaxTrustedDevicesJsonBytes = 1'048'576;
// Deepest JSON nesting the reader accepts (the outer array counts as 1).
inline constexpr int kMaxTrustedDevicesJsonDepth = 64;

// ---- JSON form -------------------------------------------------------------

// Compact JSON: [{"hwid":[1,2],"time":5,"id":"..","name":"..","platform":".."},...]
// Never throws; a text that is not valid UTF-8 is written with U+FFFD in
// place of each invalid sequence.
std::string trusted_devices_to_json(const std::vector<TrustedDevice>& devices);

// Reads one JSON array (white space around it allowed, nothing after it) of
// devices: objects with the five keys (others skipped; a missing or repeated
// one fails), "hwid" as an array of 0..255 or a string (its UTF-8 bytes), or
// arrays of exactly the five values in field order. Nothing when the text is
// anything else or nests deeper than kMaxTrustedDevicesJsonDepth. Never
// throws.
std::optional<std::vector<TrustedDevice>> parse_trusted_devices_json(std::string_view text);

// ---- Expiry -----------------------------------------------------------------

// The wall clock in ms since the Unix epoch; 0 before it.
int64_t trusted_devices_now_ms();

// Expired: trusted more than 90 days before `now_ms` (a time in the future
// stays). Computed without overflow for any `time`.
bool trusted_device_expired(const TrustedDevice& device, int64_t now_ms);

// ---- The stored list ------------------------------------------------------------

// Stores `devices` without the expired ones (Config2 written, cache set).
// A JSON text above kMaxTrustedDevicesJsonBytes is refused with the line
// "Trusted devices too large: <bytes>", changing nothing.
void set_trusted_devices(std::vector<TrustedDevice> devices);

// The list without expired devices; the empty list when nothing can be read.
// Expired devices found in the stored text are dropped from it at once.
std::vector<TrustedDevice> get_trusted_devices();

// The JSON form of get_trusted_devices() ("[]" when empty).
std::string get_trusted_devices_json();

// Drops every device whose hwid equals one of `hwids`, then stores the rest
// (also when nothing matched).
void remove_trusted_devices(const std::vector<std::vector<uint8_t>>& hwids);

}  // namespace zyk_common::config
