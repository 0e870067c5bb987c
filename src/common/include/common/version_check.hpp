#pragma once

// The software version check: the service posts a description of the
// machine to the version service and, when the download URL offered names a
// newer version than the one built in, keeps the URL for the root updater
// and tells the user interface. Asynchronous code only: this header brings
// in Boost.Asio.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <platform/os_version.hpp>
#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::common {

// The version this build compares offers against.
inline constexpr std::string_view kBuiltinVersion = "1.5.48060";

// Whether `candidate` names a newer version than `current`: the dotted
// pieces before the first "-" compared as signed 64-bit numbers, left to
// right (a missing or unparsable piece is 0), then the number after the
// first "-" (0 when absent; anything past a second "-" ignored).
bool version_is_newer(std::string_view candidate, std::string_view current);

// "https://" + the build's version host + "/version/latest".
std::string version_check_url();

// The request body, byte for byte: {"os":"macos","os_version":...,
// "arch":"x86_64","device_id":[...],"typ":"pallorin-client"}.
std::string version_check_request_body(std::string_view os_version, const std::vector<uint8_t>& device_id);

// The offered URL of an answer: an object's "url" ("" when absent), or an
// array of zero or one text. Not JSON, trailing text, a repeated "url", a
// "url" that is no text, another array, another value, or nesting deeper
// than kMaxJsonDepth is an error.
zyk::Result<std::string> parse_version_check_response(std::string_view body);

// The device fingerprint of the check's components, kept for the process.
std::vector<uint8_t> version_check_device_id();

// The URL of the newest successful check that found a newer version, "" when
// the last successful check found none.
std::string software_update_url();

struct VersionCheckInputs {
  std::string url = version_check_url();
  std::shared_ptr<platform::OsVersion> os_version;  // null: os_version ""
};

zyk_common::Awaitable<zyk::Result<void>> version_check(VersionCheckInputs inputs);

// Runs version_check on a private runtime of its own and waits for it.
zyk::Result<void> check_software_update(VersionCheckInputs inputs);

}  // namespace libpallorin::common
