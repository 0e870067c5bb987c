#include <url/url_parts.hpp>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace libpallorin::url {

namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  return "";
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& u = *parsed;
  UrlParts parts;
  parts.scheme = ascii_lower(u.scheme());
  bool special = is_special(parts.scheme);
  parts.has_host = u.has_authority() && !u.encoded_host_and_port().empty() && !u.encoded_host().empty();
  if (special && u.has_authority() && u.encoded_host().empty()) return std::nullopt;  // "http:///x"
  if (parts.has_host) {
    parts.host = std::string(u.encoded_host_address());
    if (u.host_type() == boost::urls::host_type::ipv6) parts.host = "[" + parts.host + "]";
    if (special) parts.host = ascii_lower(parts.host);
  }
  if (u.has_port()) {
    parts.port = std::string(u.port());
    // Leading zeros name the same port.
    size_t nz = parts.port.find_first_not_of('0');
    parts.port = nz == std::string::npos ? (parts.port.empty() ? "" : "0") : parts.port.substr(nz);
    if (parts.port == default_port(parts.scheme)) parts.port.clear();
  }
  parts.path = std::string(u.encoded_path());
  if (special && parts.path.empty()) parts.path = "/";
  parts.has_query = u.has_query();
  if (parts.has_query) parts.query = std::string(u.encoded_query());
  return parts;
}

std::string log_safe_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts || !parts->has_host) return "<invalid-url>";
  std::string out = parts->scheme + "://" + parts->host;
  if (!parts->port.empty()) out += ":" + parts->port;
  return out + parts->path;
}

}  // namespace libpallorin::url
