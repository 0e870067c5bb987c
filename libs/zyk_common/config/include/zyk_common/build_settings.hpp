#pragma once

// Build/deployment settings: values that a build or a deployment fixes
// without putting them into code (the preset password storage and salt, the
// fingerprint key, ...). A JSON object file, named at build time, whose
// string members replace the defaults of the members below; unknown and
// non-string members are ignored; a file that cannot be trusted or read is
// refused whole and every member keeps its default.
//
// Lifecycle: the service's start-up loads the file once, before any option
// is read and before any other thread exists, then freezes the settings with
// the settings maps. Reads are lock-free; the first read also freezes.
//
// Members (name: default):
//   "preset-password": ""   preset password storage; with a preset salt it is
//                           "00" + Base64 of SHA-256(password || salt) (46
//                           characters), without one the password itself
//   "preset-salt": ""       preset salt
//   "fingerprint-key": ""   32 hex digits, or empty
//   "rendezvous-host": "rendezvous.invalid"
//   "kdf-label": "TESSALY1"  the 8-byte label that starts every key
//                           derivation of the secure channel; it must equal
//                           the servers' label; 8 printable ASCII bytes
//                           (0x20 to 0x7E, the space included)
//   "rendezvous-key": Base64 of 32 zero bytes (a placeholder no server signs
//                           with)  the built-in rendezvous public key, 44
//                           characters of Base64 of 32 bytes
//   "kx-params-prefix": "TESSALY-KX1"  11 printable ASCII bytes before the
//                           signed key-exchange parameters
//   "grant-label": "TESSALY-GRNT"  12 printable ASCII bytes
//   "grant-verifier-label": "TESSALY-GRANT-VERIFY1"  21 printable ASCII bytes
//   "api-server-url": "https://api.invalid"  default API server, http(s)://host
//   "version-host": "version.invalid"  host of the version service
//   "public-server-domain": "tessaly.invalid"  lower-case domain
//   "ipv6-route-target": "2001:db8::1"  the address whose route picks the
//                           public IPv6 source address
//   "stun-host-1" ... "stun-host-4": "stun1.invalid" ... "stun4.invalid"
//                           the hosts of the default STUN servers
//   "release-public-key": ""  Base64 of the 32-byte Ed25519 key that signs
//                           release images; empty: root updates are refused
//   "update-download-host": ""  the host the root update downloads images
//                           from, a plain lower-case host name (no port);
//                           empty: every download address is refused
// Hosts are letters, digits, '-', '.' and ':'. The defaults are documented
// placeholders; a deployment sets them.
// Secrets among them are never logged or printed.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <result/result.hpp>

namespace zyk_common::build_settings {

inline constexpr size_t kMaxFileSize = 64 * 1024;

enum class LoadState {
  NoFile,   // no file named (the default build)
  Read,     // the file was read and its members applied
  Refused,  // a file was named but refused whole; every member keeps its default
};

struct LoadOutcome {
  LoadState state = LoadState::NoFile;
  // One line for people ("Build settings: ..."); never holds a member value.
  std::string status = "Build settings: none";
};

// The members a settings text sets, in the text's order, or the reason the
// whole text is refused (not JSON, not an object, a known member in a wrong
// form). Non-string and unknown members are left out. Pure; no secret is
// ever part of the error text.
zyk::Result<std::vector<std::pair<std::string, std::string>>> parse(std::string_view text);

// Reads and parses the settings file at `path` by the rules of load(), with
// `as_root` standing for "the effective user is root". Touches no state.
zyk::Result<std::vector<std::pair<std::string, std::string>>> read_file_members(const std::string& path,
                                                                                bool as_root);

// Reads the settings file at `path` ("" names none) and applies it. When the
// effective user is root, only a regular, root-owned file without group or
// other permission bits is read, and a symbolic link is not followed. Any
// file above kMaxFileSize is refused. Call at most once, before freeze();
// aborts otherwise.
const LoadOutcome& load(const std::string& path);

// The outcome of load() (NoFile when it did not run).
const LoadOutcome& load_outcome();

// The member's value. Aborts for a name that is not a member.
std::string_view get(std::string_view member);

void freeze();

inline std::string_view preset_password() { return get("preset-password"); }
inline std::string_view preset_salt() { return get("preset-salt"); }
inline std::string_view fingerprint_key() { return get("fingerprint-key"); }
inline std::string_view rendezvous_host() { return get("rendezvous-host"); }
inline std::string_view kdf_label() { return get("kdf-label"); }
inline std::string_view rendezvous_key() { return get("rendezvous-key"); }
inline std::string_view kx_params_prefix() { return get("kx-params-prefix"); }
inline std::string_view grant_label() { return get("grant-label"); }
inline std::string_view grant_verifier_label() { return get("grant-verifier-label"); }
inline std::string_view api_server_url() { return get("api-server-url"); }
inline std::string_view version_host() { return get("version-host"); }
inline std::string_view public_server_domain() { return get("public-server-domain"); }
inline std::string_view ipv6_route_target() { return get("ipv6-route-target"); }
inline std::string_view release_public_key() { return get("release-public-key"); }
inline std::string_view update_download_host() { return get("update-download-host"); }

// The four public STUN servers, in order: "stun:" + "stun-host-N" + ":" + port,
// on ports 3478, 19302, 3478 and 443. The WebRTC fallback entry and the IPv6
// probe both ask them.
std::array<std::string, 4> default_stun_urls();

}  // namespace zyk_common::build_settings
