#include <zyk_common/config/keys.hpp>

#include <zyk_common/redact.hpp>

namespace zyk_common::config {

std::string redact_option_value(std::string_view key, std::string_view value) {
  if (key.ends_with(keys::kSecretSuffix) && !value.empty()) return "***";
  if (key == keys::kProxyUrl) return redact_url_user_info(value);
  return std::string(value);
}

}  // namespace zyk_common::config
