/*
 * Checks how the API address is derived and which URLs count as being on the API host. Each test
 * installs the fakes first, then sets built-in values or cached options, and only then calls the
 * functions. get_api_server takes its inputs as arguments, while is_api_server_host reads them
 * through the hooks.
 */
#include <common/api_server.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <common/service_hooks.hpp>
#include <test_support/fakes.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/config/settings_maps.hpp>

namespace {

namespace common = libpallorin::common;

// Writes straight into the built-in map, which get_builtin_option reads, without going through the
// routing of the settings text.
void set_builtin(const std::string& key, const std::string& value) {
  zyk_common::config::settings_maps_for_writing().builtin[key] = value;
}

// A key absent from the map reads as an empty string, which the address derivation treats as not
// set.
void use_cached_options(std::map<std::string, std::string> options) {
  common::ServiceHooks hooks;
  hooks.get_cached_option = [options](std::string_view key) {
    auto it = options.find(std::string(key));
    return it == options.end() ? std::string() : it->second;
  };
  common::set_service_hooks(std::move(hooks));
}

TEST(ApiServer, AddressFromOptionsCustomServerOrBuildDefault) {
  test_support::install_fakes();
  const std::string fallback(zyk_common::build_settings::api_server_url());
  struct Case {
    const char* api;
    const char* custom;
    std::string url;
  };
  const Case cases[] = {
      {"", "", fallback},
      {"", "rs.example", "http://rs.example:21114"},
      {"", "rs.example:21116", "http://rs.example:21114"},
      {"", "rs.example:5000", "http://rs.example:4998"},
      {"", "[2001:db8::7]:21116", "http://[2001:db8::7]:21114"},
      {"", "2001:db8::7", "http://2001:db8::7:21114"},
      {"https://api.example:21114/", "rs.example", "https://api.example"},
      {"https://api.example:21114", "", "https://api.example"},
      {"http://api.example:21114/", "", "http://api.example:21114"},
      {"https://api.example//", "", "https://api.example/"},
      {"https://a.example:21114/b:21114", "", "https://a.example/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.api) + " | " + c.custom);
    EXPECT_EQ(common::get_api_server(c.api, c.custom), c.url);
  }
}

// The trailing slash still goes; the option only keeps the port.
TEST(ApiServer, Https21114KeptWhenTheBuildAllowsIt) {
  test_support::install_fakes();
  set_builtin("allow-https-21114", "Y");
  EXPECT_EQ(common::get_api_server("https://api.example:21114/", ""), "https://api.example:21114");
}

TEST(ApiServer, ProductionOverrideStandsInForAnEmptyCustomServer) {
  test_support::install_fakes();
  {
    auto& over = zyk_common::config::production_rendezvous_override();
    // The lock ends with this block, so it is no longer held when get_api_server consults the
    // override.
    std::unique_lock lock(over.mutex);
    over.text = "prod.example:21116";
  }
  EXPECT_EQ(common::get_api_server("", ""), "http://prod.example:21114");
}

// Even an explicit address is ignored, and a URL on that very host is then refused because the API
// address is empty.
TEST(ApiServer, RegistrationDisabledGivesNoAddressAndNoApiHost) {
  test_support::install_fakes();
  set_builtin("register-device", "N");
  use_cached_options({{"api-server", "https://api.example"}});
  EXPECT_EQ(common::get_api_server("https://api.example", "rs.example"), "");
  EXPECT_FALSE(common::is_api_server_host("https://api.example/api/x"));
}

TEST(ApiServer, ApiHostComparesHostsOnlyAndIgnoresCase) {
  test_support::install_fakes();
  // Upper case, a port and a path are put in on purpose, as none of them may affect the match.
  use_cached_options({{"api-server", "https://Api.Example:8443/base"}});
  struct Case {
    std::string url;
    bool api;
  };
  // "api.example.evil" guards against a prefix match, and "nonsense" and the empty string have no
  // host to compare.
  const Case cases[] = {
      {"https://api.example/api/heartbeat", true},
      {"http://API.EXAMPLE:21114/x?y", true},
      {"wss://api.example", true},
      {"https://other.example/api", false},
      {"https://api.example.evil/api", false},
      {"nonsense", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(common::is_api_server_host(c.url), c.api);
  }
}

TEST(ApiServer, PublicOrEmptyApiAddressIsNeverTheApiHost) {
  test_support::install_fakes();
  const std::string pub = "https://api." + std::string(zyk_common::build_settings::public_server_domain());
  use_cached_options({{"api-server", pub}});
  EXPECT_FALSE(common::is_api_server_host(pub + "/api/x"));
}

}  // namespace
