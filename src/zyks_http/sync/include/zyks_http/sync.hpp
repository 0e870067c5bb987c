#pragma once

// Switch-grant registration: when the service hands a peer a new
// switch-sides identifier, it registers with the API server a statement,
// signed with the device key, that binds the device ID to a verifier of the
// identifier and a timestamp. The identifier and its hash are never sent.
// Outcomes reach only the log. Asynchronous code only: this header brings
// in Boost.Asio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>
#include <zyk_common/lib_time.hpp>

namespace libpallorin::zyks_http {

// Base64 of SHA-256 of the switch code.
std::string switch_code_hash(std::string_view switch_code);
// Base64 of SHA-256 of: the verifier label, a zero byte, the code hash text.
std::string switch_code_verifier(std::string_view switch_code);

// label, 0, device ID, 0, verifier, 0, timestamp.
std::vector<uint8_t> switch_grant_message(std::string_view device_id, std::string_view verifier,
                                          std::string_view timestamp);

// {"id":...,"signature":...,"switch_code_verifier":...,"timestamp":...}
std::string switch_grant_request_body(std::string_view device_id, std::string_view signature,
                                      std::string_view verifier, std::string_view timestamp);

struct SwitchGrantAnswer {
  bool accepted = false;
  std::optional<int64_t> server_time;  // only a JSON integer within int64
};

// The answer as the registration reads it: the error text is the log line's
// tail ("invalid response: " + the parser's error, or "missing accepted
// response").
zyk::Result<SwitchGrantAnswer> parse_switch_grant_answer(std::string_view body);

// The registration itself; every outcome is logged under
// libpallorin::zyks_http::sync.
zyk_common::Awaitable<void> register_switch_grant(std::string switch_code);

// Starts register_switch_grant as a detached task on the calling task's
// runtime and returns at once.
zyk_common::Awaitable<void> spawn_switch_grant_registration(std::string switch_code);

}  // namespace libpallorin::zyks_http
