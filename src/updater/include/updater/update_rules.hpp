#pragma once

// The pure rules of the root update: the download address and its
// allowlist, file names, the release signature, the image's file tree, and
// the readers of the tools' outputs. Nothing here runs a program or keeps
// state; the scheduler and the installation call them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

namespace libpallorin::updater {

// The download address and version formed from a release-page address:
// every "tag" becomes "download"; the version is what follows the last "/";
// the address is that folder + "/pallorin-" + version + "-x86_64.dmg".
struct DownloadAddress {
  std::string address;
  std::string version;
};
DownloadAddress download_address_for(std::string_view release_page);

// True for a single plain file name: not empty, none of '/', '\\', ':' or
// NUL, and not "." or "..".
bool is_safe_file_name(std::string_view name);

// The allowlist of download addresses: "https://<release_host>/pallorin/
// pallorin/releases/download/<tag>/<file>" exactly, with no user, password,
// port, query or fragment, checked on libcurl's parse of the address and on
// its raw text. Segments are compared as they stand (not percent-decoded).
// On success the path the file name would have in `temp_folder`. An empty
// release host refuses everything.
std::optional<std::string> validated_download_path(std::string_view address, std::string_view release_host,
                                                   std::string_view temp_folder);

// Why validated_download_path refused an address: the parser's error text
// or the rule that failed. Empty when it is accepted.
std::string allowlist_refusal(std::string_view address, std::string_view release_host);

// Size of a detached Ed25519 signature.
inline constexpr size_t kSignatureSize = 64;

// Verifies the detached Ed25519 signature in the file `signature_path`
// (exactly 64 raw bytes) over the whole file `image_path` against the
// public key given as Base64 of 32 bytes. The image is mapped, not read
// into memory. Any failure (no key, unreadable files, a signature of
// another size, a wrong signature) is an error.
zyk::Result<void> verify_image_signature(const std::string& image_path, const std::string& signature_path,
                                         std::string_view public_key_base64);

// Depth of folders below the checked path at which validate_bundle_tree
// gives up with an error.
inline constexpr int kMaxBundleDepth = 256;

// Accepts a tree made only of folders, regular files, and symbolic links
// that lie inside a "….framework" folder and point inside the innermost
// such folder. The first offending entry ends the check with its error.
zyk::Result<void> validate_bundle_tree(const std::string& path,
                                       const std::optional<std::string>& framework_root = std::nullopt,
                                       int max_depth = kMaxBundleDepth);

// Tool output readers. "Output" is what the tool wrote to standard output;
// `exited_ok` whether it exited with status 0.

// A user ID as "id -u" prints it: surrounding white space trimmed, an
// optional leading '+', then decimal digits that fit 32 bits.
std::optional<uint32_t> read_uid_text(std::string_view text);

// The first word of each non-blank line of "who"'s output (lines split at
// "\n", a "\r" before it dropped; invalid UTF-8 replaced).
std::vector<std::string> who_user_names(std::string_view output);

// The download folder from "mktemp -d": the folder, or the scheduler's error.
zyk::Result<std::string> download_folder_from_mktemp(bool exited_ok, std::string_view output,
                                                     std::string_view error_output);
// The staging folder from "mktemp -d" (exit status not examined).
zyk::Result<std::string> staging_folder_from_mktemp(std::string_view output);
// The mount folder from "mktemp -d".
zyk::Result<std::string> mount_folder_from_mktemp(bool exited_ok, std::string_view output);
// Checks "PlistBuddy -c 'Print :CFBundleShortVersionString'" against the
// version of the download address.
zyk::Result<void> check_staged_version(bool exited_ok, std::string_view output, std::string_view error_output,
                                       std::string_view expected);

// True when the application name may be written unquoted into shell
// commands: not empty, only ASCII letters, digits, '-', '.' and '_'.
bool is_safe_app_name(std::string_view name);

}  // namespace libpallorin::updater
