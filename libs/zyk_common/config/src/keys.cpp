#include <zyk_common/config/keys.hpp>

#include <zyk_common/redact.hpp>

namespace zyk_common::config {

std::string redact_option_value(std::string_view key, std::string_view value) {
  if (key.ends_with(keys::kSecretSuffix) && !value.empty()) return "***";
  // Any option may hold URLs ("proxy-url", "api-server", the TURN servers
  // of "ice-servers", ...): their user info is masked whatever the key.
  return redact_url_user_info(value);
}

}  // namespace zyk_common::config
