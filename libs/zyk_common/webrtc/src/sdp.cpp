/*
 * Converts between SDP text and the few values a data-channel session needs. Incoming text goes
 * through parse, which splits it into session-level and per-media parts and checks only the line
 * form, and then through read_data_session, which picks the data-channel section and validates its
 * values. Outgoing text is written straight from a DataSession in a fixed layout that the same two
 * steps can read back. Malformed input comes back as an InvalidData error, and no state is kept
 * between calls.
 */
#include "zyk_common/webrtc/sdp.hpp"

#include <fmt/core.h>

namespace zyk_common::webrtc::sdp {

namespace {

// Only the first colon separates, so "fingerprint:sha-256 01:23:45" keeps the colons of its value.
// Text without a colon becomes a name with no value, which stays distinct from an empty value.
Attribute attribute_of(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return Attribute{std::string(text), std::nullopt};
  return Attribute{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// The first match wins when a name is repeated. A present attribute without a value yields an
// empty string, so nullopt means the name is absent.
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
    // Both LF and CRLF endings are accepted, and the last line needs no ending. Blank lines are
    // skipped before counting, so the number in an error message counts non-empty lines only.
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
      // Attributes seen before the first m= line belong to the session; later ones go to the most
      // recently opened media section.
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
        // Whole lines are kept, type letter included, but only at session level. After an m= line,
        // others such as c= are checked for form and then dropped.
        if (out.media.empty()) out.session_lines.emplace_back(line);
        break;
    }
  }
  // Reached with empty or all-blank text, where the loop never got to check a first line.
  if (count == 0) return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP does not begin with v=0");
  return out;
}

std::string write_data_session(const DataSession& session, uint64_t session_id) {
  std::string out;
  out += "v=0\r\n";
  out += fmt::format("o=- {} 2 IN IP4 127.0.0.1\r\n", session_id);
  out += "s=-\r\nt=0 0\r\n";
  out += fmt::format("a=group:BUNDLE {}\r\n", session.mid);
  out += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n";
  out += "c=IN IP4 0.0.0.0\r\n";
  out += fmt::format("a=ice-ufrag:{}\r\na=ice-pwd:{}\r\n", session.ice_ufrag, session.ice_pwd);
  out += "a=ice-options:trickle\r\n";
  out += fmt::format("a=fingerprint:{}\r\n", session.fingerprint);
  out += fmt::format("a=setup:{}\r\na=mid:{}\r\n", session.setup, session.mid);
  out +=
      fmt::format("a=sctp-port:{}\r\na=max-message-size:{}\r\n", session.sctp_port, session.max_message_size);
  return out;
}

zyk::Result<DataSession> read_data_session(const Description& description) {
  const Media* section = nullptr;
  // The older form (as aiortc still writes it) names the SCTP port on the
  // m= line and the protocol in a=sctpmap:<port> webrtc-datachannel <n>.
  std::optional<std::string> legacy_port;
  // The first section in either form wins. An application section that has neither the protocol
  // name on its m= line nor a matching sctpmap is passed over.
  for (const Media& m : description.media) {
    if (m.media != "application") continue;
    if (m.line.find("webrtc-datachannel") != std::string::npos) {
      section = &m;
      break;
    }
    auto map = m.attribute("sctpmap");
    // A missing sctpmap and one without a space both end up as npos. For "5001 webrtc-datachannel
    // 65535" the space is at index 4, which leaves "5001" as the port text.
    auto space = map ? map->find(' ') : std::string::npos;
    if (space != std::string::npos && map->substr(space + 1).starts_with("webrtc-datachannel")) {
      section = &m;
      legacy_port = map->substr(0, space);
      break;
    }
  }
  if (!section) return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP has no data-channel section");
  // The section's own value takes precedence over the session's. An empty value counts as missing,
  // so it falls through to the session level instead of hiding a usable one there.
  auto find = [&](std::string_view name) -> std::optional<std::string> {
    auto v = section->attribute(name);
    if (v && !v->empty()) return v;
    v = description.attribute(name);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  // An absent attribute gives the fallback, while nullopt means the text is malformed or above
  // max. Ten digits are enough for 4294967295, and the length limit keeps the sum far below the
  // uint64_t range, so it can't wrap before the comparison with max.
  auto number = [](const std::optional<std::string>& text, uint64_t fallback,
                   uint64_t max) -> std::optional<uint64_t> {
    if (!text) return fallback;
    if (text->empty() || text->size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : *text) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return std::nullopt;
    return v;
  };
  DataSession out;
  struct Required {
    std::string_view name;
    std::string* into;
  } required[] = {{"ice-ufrag", &out.ice_ufrag},
                  {"ice-pwd", &out.ice_pwd},
                  {"fingerprint", &out.fingerprint},
                  {"setup", &out.setup}};
  // The order of the table decides which missing attribute is reported when several are.
  for (const Required& r : required) {
    auto v = find(r.name);
    if (!v) return zyk::make_error(zyk::ErrorKind::InvalidData, fmt::format("SDP lacks a={}", r.name));
    *r.into = std::move(*v);
  }
  // The mid is read from the section alone; when it is absent or empty, the default in DataSession
  // stays.
  if (auto mid = section->attribute("mid"); mid && !mid->empty()) out.mid = *mid;
  auto port = number(legacy_port ? legacy_port : section->attribute("sctp-port"), 5000, 65535);
  if (!port || *port == 0)
    return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP a=sctp-port is not a port");
  // The value is already limited to 1 to 65535, so the narrowing loses nothing.
  out.sctp_port = static_cast<uint16_t>(*port);
  // Without the attribute a peer accepts messages of up to 64 KiB (RFC 8841).
  auto size = number(section->attribute("max-message-size"), 65536, 0xFFFFFFFF);
  if (!size) return zyk::make_error(zyk::ErrorKind::InvalidData, "SDP a=max-message-size is not a number");
  out.max_message_size = static_cast<uint32_t>(*size);
  return out;
}

}  // namespace zyk_common::webrtc::sdp
