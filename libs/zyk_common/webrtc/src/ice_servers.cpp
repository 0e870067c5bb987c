#include "zyk_common/webrtc/ice_servers.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <zyk_common/build_settings.hpp>
#include <zyk_common/log.hpp>
#include <zyk_common/redact.hpp>

namespace zyk_common::webrtc {

namespace {

const log::Target kIceServersLog{"zyk_common::webrtc"};

std::string_view trim(std::string_view s) {
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal number from 0 to 65535, optionally after "+".
std::optional<uint16_t> port_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 5) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return static_cast<uint16_t>(v);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

struct Parsed {
  std::string scheme;  // lower case
  std::string host;
  uint16_t port = 3478;
  std::string username;
  std::string password;
};

// The authority form: scheme "://" [user [":" password] "@"] host [":" port].
// A malformed authority is no URL and gives nothing.
std::optional<Parsed> read_authority(std::string scheme, std::string_view rest) {
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  Parsed p;
  p.scheme = std::move(scheme);
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    size_t colon = info.find(':');
    p.username = percent_decode(info.substr(0, colon));
    if (colon != std::string_view::npos) p.password = percent_decode(info.substr(colon + 1));
  }
  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    p.host = std::string(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
      has_port = true;
    }
  } else {
    size_t colon = authority.find(':');
    p.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port && !port_text.empty()) {
    // A URL's port is plain digits.
    if (port_text.front() == '+') return std::nullopt;
    auto port = port_number(port_text);
    if (!port) return std::nullopt;
    p.port = *port;
  }
  return p;
}

void add_item(std::string_view item, std::vector<IceServer>& out) {
  size_t colon = item.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(item[0])))
    return;
  std::string scheme(item.substr(0, colon));
  for (char& c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (scheme != "stun" && scheme != "stuns" && scheme != "turn" && scheme != "turns") return;
  std::string_view rest = item.substr(colon + 1);

  std::optional<Parsed> parsed;
  if (rest.starts_with("//")) {
    parsed = read_authority(std::move(scheme), rest.substr(2));
    if (!parsed) return;
  } else {
    std::string_view text = rest.substr(0, rest.find_first_of("?#"));
    Parsed p;
    p.scheme = std::move(scheme);
    if (text.starts_with("[")) {
      size_t close = text.find(']');
      if (close == std::string_view::npos) return;
      p.host = std::string(text.substr(0, close + 1));
      std::string_view after = text.substr(close + 1);
      if (after.starts_with(":")) {
        if (auto port = port_number(after.substr(1))) p.port = *port;
      }
    } else if (std::count(text.begin(), text.end(), ':') >= 2) {
      ZLOG_WARN(kIceServersLog, "Ignoring ICE server {}: bracket IPv6 literals as [addr]:port",
                redact_url_user_info(item));
      return;
    } else if (size_t c = text.find(':'); c != std::string_view::npos && c > 0) {
      p.host = std::string(text.substr(0, c));
      auto port = port_number(text.substr(c + 1));
      if (!port) {
        ZLOG_WARN(kIceServersLog, "Ignoring ICE server {}: invalid port", redact_url_user_info(item));
        return;
      }
      p.port = *port;
    } else {
      p.host = std::string(text);
    }
    parsed = std::move(p);
  }
  if (parsed->host.empty()) return;
  std::string url = parsed->scheme + ":" + parsed->host + ":" + std::to_string(parsed->port);
  bool turn = parsed->scheme == "turn" || parsed->scheme == "turns";
  if (turn && (parsed->username.empty() || parsed->password.empty())) {
    ZLOG_WARN(kIceServersLog, "Ignoring TURN server without credentials: {} (use {}://user:pass@host:port)",
              redact_url_user_info(url), parsed->scheme);
    return;
  }
  out.push_back(IceServer{{std::move(url)}, std::move(parsed->username), std::move(parsed->password)});
}

}  // namespace

std::vector<IceServer> parse_ice_servers(std::string_view option) {
  std::vector<IceServer> out;
  size_t pos = 0;
  while (true) {
    size_t comma = option.find(',', pos);
    add_item(trim(option.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos)),
             out);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  bool has_stun = std::any_of(out.begin(), out.end(), [](const IceServer& s) {
    return std::any_of(s.urls.begin(), s.urls.end(), [](const std::string& u) {
      return u.starts_with("stun:") || u.starts_with("stuns:");
    });
  });
  if (!has_stun) {
    auto urls = default_stun_urls();
    out.insert(out.begin(), IceServer{{urls.begin(), urls.end()}, {}, {}});
  }
  return out;
}

bool accept_candidate_ip(std::span<const uint8_t> address) {
  if (address.size() != 16) return true;
  return !(address[0] == 0xFE && (address[1] & 0xC0) == 0x80);
}

}  // namespace zyk_common::webrtc
