/*
 * Remembers, per host and port, which TLS type was used and whether an invalid certificate was
 * accepted. update_tls_cache writes both maps under the key from tls_cache_key, and the two
 * getters look it up the same way. Plain ws and http URLs are answered directly and not stored.
 */
#include "zyk_common/tls.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "zyk_common/config.hpp"
#include "zyk_common/config/keys.hpp"

namespace zyk_common::tls {

namespace {

template <typename V>
struct LockedMap {
  std::shared_mutex mutex;
  std::unordered_map<std::string, V> map;

  // Returns a copy, so the caller holds no reference into the map once the shared lock is
  // released.
  std::optional<V> get(std::string_view key) {
    std::shared_lock lock(mutex);
    auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string_view key, V value) {
    std::unique_lock lock(mutex);
    map.insert_or_assign(std::string(key), value);
  }
  void clear() {
    std::unique_lock lock(mutex);
    map.clear();
  }
};

// Never freed: any thread may reach the maps until the process ends.
LockedMap<TlsType>& tls_type_cache() {
  static auto* map = new LockedMap<TlsType>();
  return *map;
}

LockedMap<bool>& invalid_cert_cache() {
  static auto* map = new LockedMap<bool>();
  return *map;
}

bool url_has_prefix(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string_view tls_type_name(TlsType type) {
  switch (type) {
    case TlsType::Plain:
      return "Plain";
    case TlsType::NativeTls:
      return "NativeTls";
    case TlsType::BuiltinTls:
      return "BuiltinTls";
  }
  return "Plain";
}

std::string_view tls_cache_key(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  return url.substr(0, url.find_first_of("/?"));
}

bool is_plain_url(std::string_view url) { return url_has_prefix(url, "ws://") || url_has_prefix(url, "http://"); }

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  return tls_type_cache().get(tls_cache_key(url));
}

std::optional<bool> get_cached_accept_invalid_cert(std::string_view url) {
  // false is a definite no, while nullopt below means nothing is recorded for this host. Unless
  // the option is "Y", recorded acceptances are ignored.
  if (config::get_option(config::keys::kAllowInsecureTlsFallback) != "Y") return false;
  if (is_plain_url(url)) return false;
  return invalid_cert_cache().get(tls_cache_key(url));
}

void update_tls_cache(std::string_view url, TlsType type, bool accept_invalid) {
  if (is_plain_url(url)) return;
  std::string_view key = tls_cache_key(url);
  tls_type_cache().set(key, type);
  invalid_cert_cache().set(key, accept_invalid);
}

void reset_tls_cache() {
  tls_type_cache().clear();
  invalid_cert_cache().clear();
}

}  // namespace zyk_common::tls
