/*
 * Derives a verifier from a switch code, signs it together with the device ID and a timestamp, and
 * posts the result as JSON to the configured API server. The first attempt uses the device's
 * clock; if the server refuses and names its own time, the statement is signed again with that
 * time and sent once more. Callers can await the registration or start it detached, and failures
 * end in the log instead of being returned.
 */
#include <zyks_http/sync.hpp>

#include <sodium.h>

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include <common/api_request.hpp>
#include <common/api_server.hpp>
#include <common/server_tests.hpp>
#include <common/service_hooks.hpp>
#include <platform/services.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/log.hpp>

namespace libpallorin::zyks_http {

namespace {

namespace common = libpallorin::common;
using zyk::ErrorKind;
using zyk::make_error;

// The tests pick out captured lines by this exact target name, so a change here has to be made
// there too.
const zyk_common::log::Target kSyncLog{"libpallorin::zyks_http::sync"};

std::string sha256_base64(std::span<const uint8_t> bytes) {
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return zyk_common::base64_encode(std::span<const uint8_t>(digest));
}

// The span borrows the text, which has to outlive it.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Whole seconds, rounded down: 1'999'999'999 ns gives "1". A clock at or before the epoch gives
// "0".
std::string timestamp_now() {
  int64_t ns = platform::services().clock->wall_time_ns();
  return ns <= 0 ? std::string("0") : std::to_string(ns / 1'000'000'000);
}

// The device signing key's private copy, wiped on every way out.
struct SigningKeyCopy {
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> bytes{};
  // sodium_memzero is used because a plain memset on memory about to die may be optimized away.
  ~SigningKeyCopy() { sodium_memzero(bytes.data(), bytes.size()); }
};

}  // namespace

std::string switch_code_hash(std::string_view switch_code) { return sha256_base64(bytes_of(switch_code)); }

std::string switch_code_verifier(std::string_view switch_code) {
  std::string input(zyk_common::build_settings::grant_verifier_label());
  // The label and the zero byte make this digest differ from the plain code hash, which is itself
  // the last part of the input.
  input.push_back('\0');
  input += switch_code_hash(switch_code);
  return sha256_base64(bytes_of(input));
}

std::vector<uint8_t> switch_grant_message(std::string_view device_id, std::string_view verifier,
                                          std::string_view timestamp) {
  std::string_view label = zyk_common::build_settings::grant_label();
  std::vector<uint8_t> msg;
  // The 3 is for the zero bytes between the four parts. They keep the boundaries visible: without
  // them "ab" then "c" would sign the same bytes as "a" then "bc".
  msg.reserve(label.size() + device_id.size() + verifier.size() + timestamp.size() + 3);
  auto add = [&msg](std::string_view part) { msg.insert(msg.end(), part.begin(), part.end()); };
  add(label);
  msg.push_back(0);
  add(device_id);
  msg.push_back(0);
  add(verifier);
  msg.push_back(0);
  add(timestamp);
  return msg;
}

std::string switch_grant_request_body(std::string_view device_id, std::string_view signature,
                                      std::string_view verifier, std::string_view timestamp) {
  // ordered_json writes members in the order they are assigned. dump() throws on text that is not
  // valid UTF-8.
  nlohmann::ordered_json body;
  body["id"] = std::string(device_id);
  body["signature"] = std::string(signature);
  body["switch_code_verifier"] = std::string(verifier);
  body["timestamp"] = std::string(timestamp);
  return body.dump();
}

zyk::Result<SwitchGrantAnswer> parse_switch_grant_answer(std::string_view body) {
  using json = nlohmann::json;
  json value;
  bool too_deep = false;
  json::parser_callback_t watch = [&too_deep](int depth, json::parse_event_t event, json&) {
    // The outermost container is reported at depth 0, so exactly kMaxJsonDepth nested levels pass
    // and one more sets the flag.
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= common::kMaxJsonDepth) {
      too_deep = true;
    }
    // Returning false discards values but does not stop the parser or raise an error, hence the
    // separate flag checked afterwards.
    return !too_deep;
  };
  // Catching the base exception type matters: a number such as 1e400 raises out_of_range, not
  // parse_error.
  try {
    value = json::parse(body.begin(), body.end(), watch);
  } catch (const json::exception& e) {
    return make_error(ErrorKind::InvalidData, std::string("invalid response: ") + e.what());
  }
  if (too_deep) {
    return make_error(ErrorKind::InvalidData,
                      "invalid response: JSON nesting deeper than " + std::to_string(common::kMaxJsonDepth));
  }
  if (!value.is_object()) return make_error(ErrorKind::InvalidData, "missing accepted response");
  auto accepted = value.find("accepted");
  if (accepted == value.end() || !accepted->is_boolean()) {
    return make_error(ErrorKind::InvalidData, "missing accepted response");
  }
  SwitchGrantAnswer answer;
  answer.accepted = accepted->get<bool>();
  // The server's time serves only to retry a refusal, so an accepted answer leaves it unset.
  if (!answer.accepted) {
    auto time = value.find("server_time");
    // Non-negative integers are stored as unsigned, so they need the range check before the cast:
    // 9223372036854775808 is one above INT64_MAX and is ignored. Negative ones such as -5 already
    // fit, and 1.7e9 is a float and fails the integer test.
    if (time != value.end() && time->is_number_integer() &&
        (time->is_number_unsigned() ? time->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX) : true)) {
      answer.server_time =
          time->is_number_unsigned() ? static_cast<int64_t>(time->get<uint64_t>()) : time->get<int64_t>();
    }
  }
  return answer;
}

zyk_common::Awaitable<void> register_switch_grant(std::string switch_code) {
  const common::ServiceHooks& hooks = common::service_hooks();
  std::string api = common::get_api_server(hooks.get_cached_option("api-server"),
                                           hooks.get_cached_option("custom-rendezvous-server"));
  // Without an API server, or with the public one, the task ends silently before the signing key
  // is read.
  if (api.empty() || common::is_public_server_url(api)) co_return;
  std::string verifier = switch_code_verifier(switch_code);
  std::string timestamp = timestamp_now();
  std::string device_id = zyk_common::config::get_id();
  // Lives in the coroutine frame across the request, because a retry has to sign again.
  SigningKeyCopy key;
  {
    auto pair = zyk_common::config::get_key_pair();
    // Also catches an empty key; the copy below relies on the sizes being equal.
    if (pair.secret_key.size() != key.bytes.size()) {
      ZLOG_ERROR(kSyncLog, "Failed to register switch grant: no device key");
      co_return;
    }
    std::copy(pair.secret_key.begin(), pair.secret_key.end(), key.bytes.begin());
    // Wiped before the first suspension, so that while a request is pending this coroutine holds
    // the secret in key alone.
    sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
  }
  const std::string url = api + "/api/switch-grant";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Rebuilt on each pass because the timestamp is part of what is signed; an old signature would
    // not match the new time.
    auto message = switch_grant_message(device_id, verifier, timestamp);
    std::array<uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.bytes.data());
    std::string body = switch_grant_request_body(
        device_id, zyk_common::base64_encode(std::span<const uint8_t>(signature)), verifier, timestamp);
    auto answer_text = co_await common::post_request(url, body, "");
    if (!answer_text.ok()) {
      ZLOG_ERROR(kSyncLog, "Failed to register switch grant: {}", answer_text.error().text);
      co_return;
    }
    auto answer = parse_switch_grant_answer(*answer_text);
    if (!answer.ok()) {
      ZLOG_ERROR(kSyncLog, "Failed to register switch grant: {}", answer.error().text);
      co_return;
    }
    if (answer->accepted) co_return;
    if (!answer->server_time) {
      ZLOG_ERROR(kSyncLog, "Failed to register switch grant: rejected by server");
      co_return;
    }
    // A second refusal that again carries a time ends here, so the server cannot keep the loop
    // going.
    if (attempt == 1) {
      ZLOG_ERROR(kSyncLog, "Failed to register switch grant after retrying with server time");
      co_return;
    }
    ZLOG_WARN(kSyncLog, "Switch grant timestamp rejected, retrying with server time");
    timestamp = std::to_string(*answer->server_time);
  }
}

zyk_common::Awaitable<void> spawn_switch_grant_registration(std::string switch_code) {
  auto executor = co_await boost::asio::this_coro::executor;
  // The code is moved into the new task's own parameter, so it does not depend on the caller's
  // frame. With detached, an exception leaving the task is dropped.
  boost::asio::co_spawn(executor, register_switch_grant(std::move(switch_code)), boost::asio::detached);
}

}  // namespace libpallorin::zyks_http
