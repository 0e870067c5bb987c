#include "zyk_common/webrtc/endpoint.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include <zyk_common/base64.hpp>
#include <zyk_common/json_escape.hpp>
#include <zyk_common/utf8.hpp>

#include "zyk_common/webrtc/sdp.hpp"

namespace zyk_common::webrtc {

namespace {

using zyk::ErrorKind;
using zyk::make_error;
using zyk::Result;

// nlohmann recurses per nesting level; refuse deep texts before parsing.
bool within_depth(std::string_view json, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

Result<nlohmann::json> parse_json(std::string_view json, std::string_view what) {
  if (!within_depth(json, kMaxJsonDepth)) {
    return make_error(ErrorKind::InvalidData,
                      fmt::format("{} JSON nests deeper than {}", what, kMaxJsonDepth));
  }
  try {
    return nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return make_error(ErrorKind::InvalidData, fmt::format("{} JSON: {}", what, e.what()));
  }
}

std::optional<SdpType> sdp_type_from_name(std::string_view name) {
  for (SdpType t :
       {SdpType::Unspecified, SdpType::Offer, SdpType::Pranswer, SdpType::Answer, SdpType::Rollback}) {
    if (sdp_type_name(t) == name) return t;
  }
  return std::nullopt;
}

}  // namespace

std::string_view sdp_type_name(SdpType type) {
  switch (type) {
    case SdpType::Offer:
      return "offer";
    case SdpType::Pranswer:
      return "pranswer";
    case SdpType::Answer:
      return "answer";
    case SdpType::Rollback:
      return "rollback";
    case SdpType::Unspecified:
      break;
  }
  return "Unspecified";
}

Result<std::string> parse_webrtc_endpoint(std::string_view endpoint) {
  if (endpoint.size() < kEndpointScheme.size() ||
      endpoint.substr(0, kEndpointScheme.size()) != kEndpointScheme) {
    return make_error(ErrorKind::InvalidInput, "Invalid WebRTC endpoint format");
  }
  auto bytes = base64_decode(endpoint.substr(kEndpointScheme.size()));
  if (!bytes) return make_error(ErrorKind::InvalidInput, "Failed to decode Base64 SDP");
  std::string text(bytes->begin(), bytes->end());
  if (!is_valid_utf8(text))
    return make_error(ErrorKind::InvalidInput, "Failed to convert decoded bytes to UTF-8");
  return text;
}

Result<SessionDescription> read_session_description(std::string_view json) {
  auto parsed = parse_json(json, "SessionDescription");
  if (!parsed.ok()) return parsed.error();
  const nlohmann::json& j = *parsed;
  const nlohmann::json* type = nullptr;
  const nlohmann::json* sdp = nullptr;
  if (j.is_object()) {
    auto t = j.find("type");
    auto s = j.find("sdp");
    if (t == j.end())
      return make_error(ErrorKind::InvalidData, "SessionDescription JSON: missing field `type`");
    if (s == j.end())
      return make_error(ErrorKind::InvalidData, "SessionDescription JSON: missing field `sdp`");
    type = &*t;
    sdp = &*s;
  } else if (j.is_array() && j.size() == 2) {
    type = &j[0];
    sdp = &j[1];
  } else {
    return make_error(ErrorKind::InvalidData,
                      "SessionDescription JSON: expected an object with `type` and `sdp`, or [type, sdp]");
  }
  if (!type->is_string() || !sdp->is_string()) {
    return make_error(ErrorKind::InvalidData, "SessionDescription JSON: `type` and `sdp` must be strings");
  }
  auto kind = sdp_type_from_name(type->get_ref<const std::string&>());
  if (!kind) {
    return make_error(ErrorKind::InvalidData,
                      "SessionDescription JSON: unknown variant `" + type->get<std::string>() +
                          "`, expected one of `offer`, `pranswer`, `answer`, `rollback`, `Unspecified`");
  }
  return SessionDescription{*kind, sdp->get<std::string>()};
}

std::string endpoint_sdp_text(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size() + 64);
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t lf = sdp.find('\n', pos);
    size_t end = lf == std::string_view::npos ? sdp.size() : lf;
    std::string_view line = sdp.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? sdp.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) continue;
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

std::string session_description_json(const SessionDescription& description, bool relay_only) {
  std::string out;
  out.reserve(description.sdp.size() + 64);
  out.push_back('{');
  if (!relay_only) out.append(R"("ice_policy":"all",)");
  out.append(R"("sdp":)");
  json::append_quoted(out, endpoint_sdp_text(description.sdp));
  out.append(R"(,"type":)");
  json::append_quoted(out, sdp_type_name(description.type));
  out.push_back('}');
  return out;
}

Result<std::string> webrtc_endpoint_from_sdp(const SessionDescription& description, bool relay_only) {
  return std::string(kEndpointScheme) + base64_encode(session_description_json(description, relay_only));
}

Result<std::string> sdp_fingerprint_key(std::string_view text) {
  auto parsed = sdp::parse(text);
  if (!parsed.ok()) return parsed.error();
  for (const sdp::Attribute& a : parsed->attributes) {
    if (a.name != "fingerprint") continue;
    if (a.value && !a.value->empty()) return *a.value;
    break;
  }
  for (const sdp::Media& m : parsed->media) {
    if (m.media != "application") continue;
    auto value = m.attribute("fingerprint");
    if (value && !value->empty()) return *value;
  }
  return make_error(ErrorKind::InvalidData, "SDP fingerprint attribute not found");
}

std::string local_ice_candidate_json(std::string_view attribute) {
  std::string out = R"({"candidate":)";
  json::append_quoted(out, attribute);
  out.append(R"(,"sdpMid":"","sdpMLineIndex":0,"usernameFragment":null})");
  return out;
}

Result<std::string> read_ice_candidate_json(std::string_view json) {
  auto parsed = parse_json(json, "ICE candidate");
  if (!parsed.ok()) return zyk::make_error(ErrorKind::InvalidInput, parsed.error().text);
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) return make_error(ErrorKind::InvalidInput, "ICE candidate JSON: expected an object");
  auto c = j.find("candidate");
  if (c == j.end() || !c->is_string()) {
    return make_error(ErrorKind::InvalidInput, "ICE candidate JSON: missing string field `candidate`");
  }
  const std::string& value = c->get_ref<const std::string&>();
  if (!value.starts_with("candidate:") || value.find_first_of("\r\n") != std::string::npos) {
    return make_error(ErrorKind::InvalidInput,
                      "ICE candidate JSON: `candidate` is not a candidate attribute");
  }
  return value;
}

}  // namespace zyk_common::webrtc
