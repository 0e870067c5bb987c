#include "display.hpp"

#include <fmt/format.h>

namespace cfgtool {

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "scheme://user:secret@host" -> "scheme://user:***@host".
std::string mask_url_user_info(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < start || at >= end) return url;
  std::string user = url.substr(start, at - start);
  user = user.substr(0, user.find(':'));
  return url.substr(0, start) + user + ":***@" + url.substr(at + 1);
}

}  // namespace

std::string shown_value(std::string_view key, const std::string& value) {
  if (ends_with(key, "-password") && !value.empty()) return "***";
  if (key == "proxy-url") return mask_url_user_info(value);
  return value;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

}  // namespace cfgtool
