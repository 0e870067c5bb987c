/*
 * Works out the base address of the API server and tells whether a URL points at its host. An
 * explicit address wins, then one derived from the rendezvous server, then the build's default.
 * is_api_server_host feeds the cached options through the same derivation, so both agree on the
 * address. Disabled registration yields an empty address and therefore no API host.
 */
#include <common/api_server.hpp>

#include <common/builtin_settings.hpp>
#include <common/server_tests.hpp>
#include <common/service_hooks.hpp>
#include <url/url_parts.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/socket_client.hpp>

namespace libpallorin::common {

std::string get_api_server(std::string api_server, std::string custom_rendezvous) {
  if (zyk_common::config::register_device_disabled()) return "";
  std::string url;
  if (!api_server.empty()) {
    url = std::move(api_server);
  } else {
    std::string host = custom_rendezvous_server(std::move(custom_rendezvous));
    if (!host.empty()) {
      // The API port lies two below the rendezvous port, so 21116 becomes 21114. An unchanged
      // result means there was no port to shift, and the suffix is added instead.
      std::string shifted = zyk_common::socket_client::offset_port(host, -2);
      url = shifted != host ? "http://" + shifted : "http://" + host + std::string(kApiPortSuffix);
    } else {
      url = std::string(zyk_common::build_settings::api_server_url());
    }
  }
  if (url.ends_with('/')) url.pop_back();
  if (url.size() > 5 && url.starts_with("https") && url.ends_with(kApiPortSuffix) &&
      get_builtin_option("allow-https-21114") != "Y") {
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = url.find(kApiPortSuffix, pos)) != std::string::npos;
         pos = hit + kApiPortSuffix.size()) {
      out.append(url, pos, hit - pos);
    }
    out.append(url, pos);
    url = std::move(out);
  }
  return url;
}

bool is_api_server_host(std::string_view url) {
  const ServiceHooks& hooks = service_hooks();
  std::string api = get_api_server(hooks.get_cached_option("api-server"),
                                   hooks.get_cached_option("custom-rendezvous-server"));
  // A public server never counts as the API host, even when the URL names it exactly.
  if (api.empty() || is_public_server_url(api)) return false;
  auto lower = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  auto a = url::parse_url(url);
  auto b = url::parse_url(api);
  if (!a || !a->has_host || !b || !b->has_host) return false;
  return lower(a->host) == lower(b->host);
}

}  // namespace libpallorin::common
