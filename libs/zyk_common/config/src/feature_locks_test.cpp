// Runs the nested-lock paths of the password, trusted-device, rendezvous and
// local-option features together from many threads. An inversion of the
// order current_config, Config2, then the trusted-device cache or the
// latency table deadlocks here (the test times out) and is reported by
// ThreadSanitizer in a -DSANITIZE=thread build.

#include <gtest/gtest.h>

#include <thread>

#include <test_support/fakes.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/permanent_password.hpp>
#include <zyk_common/config/rendezvous.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/fingerprint.hpp>
#include <zyk_common/one_time_password.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;

TEST(FeatureLocks, MixedLoad) {
  test_support::install_fakes();
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([t] {
      for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i % 4);
        switch ((t + i) % 8) {
          case 0:  // current_config -> Config2 -> trusted-device cache
            set_permanent_password(i % 3 == 0 ? "" : "pw" + n);
            break;
          case 1:  // Config2 -> cache; cache, then Config2, then cache
            set_trusted_devices({TrustedDevice{{static_cast<uint8_t>(i)}, 1'765'000'000'000, n, "n", "p"}});
            (void)get_trusted_devices_json();
            break;
          case 2: {  // Config2 -> cache (a synchronised record)
            Config2 record = get_config2();
            record.trusted_devices.clear();
            set_config2(record);
            (void)get_trusted_devices();
            break;
          }
          case 3:  // Config2 -> latency table
            update_latency("s" + n + ".example", 1000 + i);
            (void)get_rendezvous_server();
            (void)get_online_state();
            if (i % 7 == 0) clear_server_latencies();
            break;
          case 4:  // current_config write with a store; Config2 write
            (void)get_salt();
            set_unlock_pin(n);
            (void)has_permanent_password();
            break;
          case 5:
            set_local_option("k" + n, std::to_string(i));
            (void)get_local_option("k1");
            break;
          case 6:
            zyk_common::password_security::update_temporary_password();
            (void)zyk_common::password_security::get_temporary_password();
            (void)zyk_common::password_security::can_hide_cm();
            break;
          case 7:  // the first fingerprint reads the device ID
            (void)zyk_common::fingerprint::device_fingerprint({"id", "addr", "cores"});
            remove_trusted_devices({{static_cast<uint8_t>(i)}});
            break;
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  auto opened = zyk_common::password_security::decrypt_str_or_original(get_config2().trusted_devices);
  std::vector<TrustedDevice> stored;
  if (opened.decrypted) stored = parse_trusted_devices_json(opened.text).value_or(stored);
  EXPECT_EQ(get_trusted_devices(), stored);
}

}  // namespace
