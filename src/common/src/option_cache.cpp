/*
 * Answers option lookups from one snapshot of the configuration, taken at the first lookup and not
 * refreshed. The lock covers both the search and the copy of the value that is returned.
 */
#include <common/option_cache.hpp>

#include <map>
#include <mutex>

#include <zyk_common/config.hpp>

namespace libpallorin::common {

namespace {

struct CachedOptions {
  std::mutex mutex;
  zyk_common::config::OptionMap options = zyk_common::config::get_options();
};

CachedOptions& cached_options() {
  static CachedOptions cache;  // filled once, at first use
  return cache;
}

}  // namespace

std::string get_cached_option(std::string_view key) {
  CachedOptions& cache = cached_options();
  std::lock_guard lock(cache.mutex);
  auto it = cache.options.find(std::string(key));
  return it == cache.options.end() ? std::string() : it->second;
}

}  // namespace libpallorin::common
