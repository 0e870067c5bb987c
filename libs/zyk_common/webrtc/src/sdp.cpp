#include "zyk_common/webrtc/sdp.hpp"

#include <fmt/core.h>

namespace zyk_common::webrtc::sdp {

namespace {

Attribute attribute_of(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Attribute{std::string(text), std::nullopt};
  return Attribute{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<std::string> first_attribute(const std::vector<Attribute>& attributes, std::string_view name) {
  for (const Attribute& a : attributes) {
    if (a.name == name) return a.value.value_or(std::string());
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Media::attribute(std::string_view name) const {
  return first_attribute(attributes, name);
}

std::optional<std::string> Description::attribute(std::string_view name) const {
  return first_attribute(attributes, name);
}

zyk::Result<Description> parse(std::string_view text) {
  Description out;
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (++count > kMaxLines) {
      return zyk::make_error(zyk::ErrorKind::InvalidData,
                             fmt::format("SDP has more than {} lines", kMaxLines));
    }
    if (line.size() < 2 || line[1] != '=' || line[0] < 'a' || line[0] > 'z') {
      return zyk::make_error(zyk::ErrorKind::InvalidData,
                             fmt::format("SDP line {} is not of the form <type>=<value>", count));
    }
    if (count == 1 && line != "v=0") {
      return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP does not begin with v=0");
    }
    std::string_view value = line.substr(2);
    switch (line[0]) {
      case 'a':
        (out.media.empty() ? out.attributes : out.media.back().attributes).push_back(attribute_of(value));
        break;
      case 'm': {
        Media m;
        m.media = std::string(value.substr(0, value.find(' ')));
        m.line = std::string(value);
        out.media.push_back(std::move(m));
        break;
      }
      default:
        if (out.media.empty()) out.session_lines.emplace_back(line);
        break;
    }
  }
  if (count == 0) return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP does not begin with v=0");
  return out;
}

}  // namespace zyk_common::webrtc::sdp
