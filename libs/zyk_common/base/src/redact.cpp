#include <zyk_common/redact.hpp>

namespace zyk_common {

std::string redact_url_user_info(std::string_view url) {
  size_t start = url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  size_t at = url.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string_view::npos || at < start || at >= end) return std::string(url);
  std::string_view user = url.substr(start, at - start);
  user = user.substr(0, user.find(':'));
  std::string out;
  out.reserve(url.size() + 4);
  out.append(url.substr(0, start));
  out.append(user);
  out.append(":***@");
  out.append(url.substr(at + 1));
  return out;
}

}  // namespace zyk_common
