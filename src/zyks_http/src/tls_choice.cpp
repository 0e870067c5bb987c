#include <zyks_http/tls_choice.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <zyk_common/config.hpp>
#include <zyk_common/posix_file.hpp>

namespace libpallorin::zyks_http {

namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kSystemFolder = "/etc/ssl/certs";
// A root set larger than this is not a root set.
constexpr size_t kMaxPemBytes = 16 * 1024 * 1024;

template <typename V>
struct Cache {
  std::shared_mutex mutex;
  std::map<std::string, V, std::less<>> entries;
};

Cache<TlsType>& type_cache() {
  static auto* c = new Cache<TlsType>();
  return *c;
}

Cache<bool>& invalid_cert_cache() {
  static auto* c = new Cache<bool>();
  return *c;
}

bool is_plain(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

std::mutex& roots_mutex() {
  static std::mutex m;
  return m;
}

TlsRoots& roots_storage() {
  static auto* r = new TlsRoots(default_tls_roots());
  return *r;
}

}  // namespace

std::string_view tls_type_name(TlsType tls) {
  switch (tls) {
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
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  size_t cut = url.find_first_of("/?");
  return cut == std::string_view::npos ? url : url.substr(0, cut);
}

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
  if (is_plain(url)) return TlsType::Plain;
  auto& c = type_cache();
  std::shared_lock lock(c.mutex);
  auto it = c.entries.find(tls_cache_key(url));
  if (it == c.entries.end()) return std::nullopt;
  return it->second;
}

std::optional<bool> get_cached_accept_invalid_cert(std::string_view url) {
  if (zyk_common::config::get_option("allow-insecure-tls-fallback") != "Y") return false;
  if (is_plain(url)) return false;
  auto& c = invalid_cert_cache();
  std::shared_lock lock(c.mutex);
  auto it = c.entries.find(tls_cache_key(url));
  if (it == c.entries.end()) return std::nullopt;
  return it->second;
}

void update_tls_cache(std::string_view url, TlsType tls, bool accept_invalid) {
  if (is_plain(url)) return;
  std::string key(tls_cache_key(url));
  {
    auto& c = type_cache();
    std::unique_lock lock(c.mutex);
    c.entries[key] = tls;
  }
  auto& c = invalid_cert_cache();
  std::unique_lock lock(c.mutex);
  c.entries[key] = accept_invalid;
}

void reset_tls_cache() {
  {
    auto& c = type_cache();
    std::unique_lock lock(c.mutex);
    c.entries.clear();
  }
  auto& c = invalid_cert_cache();
  std::unique_lock lock(c.mutex);
  c.entries.clear();
}

AcceptChoice cached_accept_choice(std::string_view url) {
  auto cached = get_cached_accept_invalid_cert(url);
  if (!cached) return AcceptChoice::Undecided;
  return *cached ? AcceptChoice::Yes : AcceptChoice::No;
}

TlsRoots default_tls_roots() {
  TlsRoots r;
  r.builtin_pem = [] {
    const char* named = std::getenv("SSL_CERT_FILE");
    std::string path = named && *named ? named : kSystemBundle;
    auto text = zyk_common::read_file_bounded(path, kMaxPemBytes);
    return text.ok() ? *text : std::string();
  };
  r.native_ca_file = kSystemBundle;
  r.native_ca_path = kSystemFolder;
  return r;
}

const TlsRoots& tls_roots() {
  std::lock_guard lock(roots_mutex());
  return roots_storage();
}

void set_tls_roots(TlsRoots roots) {
  std::lock_guard lock(roots_mutex());
  roots_storage() = std::move(roots);
}

}  // namespace libpallorin::zyks_http
