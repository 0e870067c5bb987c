/*
 * Asks the version service for the latest release and keeps the download URL when that release is
 * newer than the built-in version. check_software_update blocks its caller while version_check
 * runs on a private io_context: it posts the system details, parses the answer, takes the version
 * from the URL's last path segment and compares it. The outcome lives in one process-wide string
 * behind a mutex, read through software_update_url(). A failed check leaves that string alone,
 * while a successful one sets or empties it.
 */
#include <common/version_check.hpp>

#include <charconv>
#include <mutex>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <common/api_request.hpp>
#include <common/service_hooks.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/fingerprint.hpp>
#include <zyk_common/utf8.hpp>
#include <zyks_http/http_client.hpp>

namespace libpallorin::common {

namespace {

namespace zh = libpallorin::zyks_http;
using zyk::ErrorKind;
using zyk::make_error;

// Names and order both matter: joined together they form the key under which
// version_check_device_id looks up the cached fingerprint.
const std::vector<std::string> kFingerprintComponents = {
    "eol",       "endianness", "brand", "speed_max", "cores", "physical_cores",
    "mem_total", "platform",   "arch",  "id",        "addr"};

// Anything that is not wholly a number counts as 0, including empty text, "x" and values too large
// for 64 bits. The plus sign is removed by hand because std::from_chars does not accept one.
int64_t piece_value(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) return 0;
  return value;
}

struct VersionKey {
  std::vector<int64_t> pieces;
  int64_t suffix = 0;
};

// Splits at the first dash: "1.5.48060-1-9" gives pieces 1, 5, 48060 and suffix 1, with the second
// dash and what follows dropped. Empty text still gives one piece, 0.
VersionKey version_key(std::string_view text) {
  VersionKey key;
  size_t dash = text.find('-');
  std::string_view main = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view rest = text.substr(dash + 1);
    key.suffix = piece_value(rest.substr(0, rest.find('-')));
  }
  size_t pos = 0;
  while (true) {
    size_t dot = main.find('.', pos);
    // At the last piece dot is npos, so the count is huge and substr cuts it to the end of the
    // text.
    key.pieces.push_back(piece_value(main.substr(pos, dot - pos)));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return key;
}

std::mutex& update_url_mutex() {
  static std::mutex m;
  return m;
}

std::string& update_url_storage() {
  static auto* s = new std::string();
  return *s;
}

zyk::Error response_error(std::string text) { return make_error(ErrorKind::InvalidData, std::move(text)); }

}  // namespace

bool version_is_newer(std::string_view candidate, std::string_view current) {
  VersionKey a = version_key(candidate);
  VersionKey b = version_key(current);
  size_t n = std::max(a.pieces.size(), b.pieces.size());
  for (size_t i = 0; i < n; ++i) {
    // Missing pieces count as 0, so "1.5" and "1.5.0" are equal and the suffix decides between
    // them.
    int64_t x = i < a.pieces.size() ? a.pieces[i] : 0;
    int64_t y = i < b.pieces.size() ? b.pieces[i] : 0;
    if (x != y) return x > y;
  }
  return a.suffix > b.suffix;
}

std::string version_check_url() {
  return "https://" + std::string(zyk_common::build_settings::version_host()) + "/version/latest";
}

std::string version_check_request_body(std::string_view os_version, const std::vector<uint8_t>& device_id) {
  // The ordered type writes keys in the order they are added; the plain json type would sort them.
  nlohmann::ordered_json body;
  body["os"] = "macos";
  body["os_version"] = std::string(os_version);
  body["arch"] = "x86_64";
  body["device_id"] = device_id;
  body["typ"] = "pallorin-client";
  return body.dump();
}

// Returns the offered URL, or an empty string when the service offers nothing, which is either an
// object without `url` or an empty array. Any other shape is an error.
zyk::Result<std::string> parse_version_check_response(std::string_view body) {
  using json = nlohmann::json;
  int urls = 0;
  bool too_deep = false;
  // The outermost container starts at depth 0, so keys at depth 1 belong to the outermost object
  // and nested `url` keys are not counted. Counting happens here because the parser keeps one
  // value for a repeated key without reporting it.
  json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      too_deep = true;
      return false;
    }
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string() &&
        parsed.get_ref<const std::string&>() == "url") {
      ++urls;
    }
    return !too_deep;
  };
  json value;
  try {
    value = json::parse(body.begin(), body.end(), watch);
  } catch (const json::exception& e) {
    if (too_deep) return response_error("JSON nesting deeper than " + std::to_string(kMaxJsonDepth));
    return response_error(e.what());
  }
  // Returning false from the callback only discards values and does not stop the parser, so a text
  // that is too deep but well formed arrives here without an exception.
  if (too_deep) return response_error("JSON nesting deeper than " + std::to_string(kMaxJsonDepth));
  if (urls > 1) return response_error("duplicate field `url`");
  if (value.is_object()) {
    auto it = value.find("url");
    if (it == value.end()) return std::string();
    if (!it->is_string()) return response_error("`url` is not a string");
    return it->get<std::string>();
  }
  if (value.is_array()) {
    if (value.empty()) return std::string();
    if (value.size() == 1 && value[0].is_string()) return value[0].get<std::string>();
    return response_error("an answer array holds other than zero or one string");
  }
  return response_error("the answer is neither an object nor an array");
}

std::vector<uint8_t> version_check_device_id() {
  std::string key;
  for (const auto& name : kFingerprintComponents) key += name;
  if (auto hit = zyk_common::fingerprint::cached_fingerprint(key)) return *hit;
  auto bytes = zyk_common::fingerprint::device_fingerprint(kFingerprintComponents);
  zyk_common::fingerprint::cache_fingerprint(key, bytes);
  return bytes;
}

std::string software_update_url() {
  std::lock_guard lock(update_url_mutex());
  return update_url_storage();
}

// Sends the request, at most twice, and applies the answer. Every error returns before the stored
// URL is touched.
zyk_common::Awaitable<zyk::Result<void>> version_check(VersionCheckInputs inputs) {
  std::string os_version = inputs.os_version ? inputs.os_version->product_version() : std::string();
  std::string body = version_check_request_body(os_version, version_check_device_id());
  std::string tls_url = tls_url_of(inputs.url);
  std::optional<zh::TlsType> cached = zh::get_cached_tls_type(tls_url);
  zh::TlsType used = cached.value_or(zh::TlsType::BuiltinTls);

  auto send = [&](zh::TlsType tls, CappedBody& capped) {
    zh::HttpRequest request;
    request.method = "POST";
    request.url = inputs.url;
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body;
    request.body_sink = capped.sink();
    return zh::create_http_client(tls, false).send(std::move(request));
  };
  auto capped = std::make_unique<CappedBody>();
  zh::HttpOutcome outcome = co_await send(used, *capped);
  // The platform's TLS is tried only when nothing is cached for this URL and the request failed in
  // sending. Once a type is cached, that type alone is used.
  if (!outcome.ok() && !cached && outcome.failure.send_failure) {
    used = zh::TlsType::NativeTls;
    // A fresh buffer keeps bytes of the first attempt out of the second answer and its size count.
    capped = std::make_unique<CappedBody>();
    outcome = co_await send(used, *capped);
  }
  if (!outcome.ok()) co_return make_error(ErrorKind::Other, outcome.failure.detailed);
  // Remembered before the body is judged: the connection worked with this TLS type even if the
  // answer turns out unusable.
  zh::update_tls_cache(tls_url, used, false);
  if (capped->overflowed()) co_return body_too_large_error();
  if (outcome.response->body_error) co_return make_error(ErrorKind::Other, *outcome.response->body_error);
  auto offered = parse_version_check_response(zyk_common::utf8_lossy(capped->text()));
  if (!offered.ok()) co_return offered.error();
  std::string_view url = *offered;
  size_t slash = url.rfind('/');
  std::string_view version = slash == std::string_view::npos ? url : url.substr(slash + 1);
  if (version_is_newer(version, kBuiltinVersion)) {
    nlohmann::ordered_json event;
    event["name"] = "check_software_update_finish";
    event["url"] = *offered;
    // The hook runs before the mutex is taken, so it may call software_update_url() without
    // deadlock, but it still sees the previous URL there.
    service_hooks().push_ui_event("main", event.dump());
    std::lock_guard lock(update_url_mutex());
    update_url_storage() = *offered;
  } else {
    std::lock_guard lock(update_url_mutex());
    update_url_storage().clear();
  }
  co_return zyk::Result<void>{};
}

zyk::Result<void> check_software_update(VersionCheckInputs inputs) {
  boost::asio::io_context runtime;
  std::optional<zyk::Result<void>> result;
  boost::asio::co_spawn(
      runtime, zyk_common::detail::as_optional(version_check(std::move(inputs))),
      [&result](std::exception_ptr, std::optional<zyk::Result<void>> r) { result = std::move(r); });
  runtime.run();
  if (!result) return make_error(ErrorKind::Other, "the version check did not finish");
  return std::move(*result);
}

}  // namespace libpallorin::common
