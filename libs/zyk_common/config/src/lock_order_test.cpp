// Runs every path that holds two of the store's locks at once from many
// threads. A lock-order inversion deadlocks here (the test times out) and is
// reported by ThreadSanitizer in a -DSANITIZE=thread build.

#include <zyk_common/config.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include <test_support/fakes.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace ps = zyk_common::password_security;

void run_mixed_load(int threads, int rounds) {
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, rounds, &failures] {
      for (int i = 0; i < rounds; ++i) {
        switch ((t + i) % 8) {
          case 0: {  // current_config -> (sealing) key_pair_cache -> main file; then key_pair_cache
            Config c = get_config();
            c.password = fmt::format("pw{}", i % 3);
            c.key_pair = i % 4 == 0 ? KeyPair() : c.key_pair;
            set_config(c);
            break;
          }
          case 1:  // key_pair_cache -> main file -> pending pair
            if (get_key_pair().public_key.size() != 32) failures++;
            break;
          case 2:  // current_config read, pending pair
            (void)get_id();
            (void)get_config();
            break;
          case 3:  // current_config write -> store
            set_key_confirmed(i % 2 == 0);
            break;
          case 4:  // Config2 write -> sealing -> key_pair_cache -> main file
            set_socks(Socks5Server{"socks5://h:1", "u", fmt::format("p{}", i % 5)});
            break;
          case 5:  // Config2 write and read
            set_option(fmt::format("k{}", i % 4), std::to_string(i));
            (void)get_option("k1");
            (void)get_options();
            break;
          case 6: {  // opening with the second key: key_pair_cache -> file read
            auto sealed = ps::encrypt_str_or_original("text", 128);
            if (!sealed.ok() || ps::decrypt_str_or_original(*sealed).text != "text") failures++;
            break;
          }
          case 7: {  // current_config write holding Config2 write inside
            ConfigWriteLock write;
            Config2WriteLock write2;
            write2.config().unlock_pin = std::to_string(i);
            write2.store();
            break;
          }
        }
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The file and the cache agree in the end.
  EXPECT_EQ(load_config().key_pair, get_key_pair());
}

TEST(LockOrder, MixedLoadWithoutMachineUid) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_always();
  run_mixed_load(8, 60);
}

TEST(LockOrder, MixedLoadWithMachineUid) {
  test_support::install_fakes();
  run_mixed_load(8, 60);
}

TEST(LockOrder, UidArrivesDuringTheMakingOfCurrentConfig) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_then_succeed(10, test_support::kTestMachineUid);
  std::vector<std::thread> pool;
  for (int t = 0; t < 8; ++t) {
    pool.emplace_back([t] {
      if (t % 2 == 0) {
        (void)get_id();
      } else {
        (void)get_key_pair();
        set_option("x", std::to_string(t));
      }
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_FALSE(get_id().empty());
  EXPECT_EQ(load_config().key_pair, get_key_pair());
}

}  // namespace
