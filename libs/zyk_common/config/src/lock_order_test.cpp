// Runs every path that holds two of the store's locks at once from many
// threads. A lock-order inversion deadlocks here (the test times out) and is
// reported by ThreadSanitizer in a -DSANITIZE=thread build.

#include <zyk_common/config.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <test_support/fakes.hpp>
#include <zyk_common/password_security.hpp>

namespace {

using namespace zyk_common::config;
namespace ps = zyk_common::password_security;

// The failing steps of a run, each with what it saw.
class Failures {
 public:
  template <typename... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    std::lock_guard lock(mutex_);
    lines_.push_back(fmt::format(format, std::forward<Args>(args)...));
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return fmt::format("{} failing step(s):\n  {}", lines_.size(), fmt::join(lines_, "\n  "));
  }
  bool empty() const {
    std::lock_guard lock(mutex_);
    return lines_.empty();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The first bytes of a public key, enough to tell two pairs apart.
std::string key_tag(const std::vector<uint8_t>& public_key) {
  if (public_key.empty()) return "(none)";
  auto end = public_key.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(4, public_key.size()));
  return fmt::format("{:02x}", fmt::join(public_key.begin(), end, ""));
}

// `with_uid`: the machine uid reads. Without it the sealing key is the
// device public key, so a set_config that replaces the key pair (case 0
// empties it every fourth round) between the sealing and the opening of a
// value makes that value unopenable: the store's own rule, not a race. Such
// a round trip may fail; every other must succeed.
void run_mixed_load(int threads, int rounds, bool with_uid) {
  Failures failures;
  std::atomic<int> set_configs_started{0};
  std::atomic<int> set_configs_finished{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([t, rounds, with_uid, &failures, &set_configs_started, &set_configs_finished] {
      for (int i = 0; i < rounds; ++i) {
        switch ((t + i) % 8) {
          case 0: {  // current_config -> (sealing) key_pair_cache -> main file; then key_pair_cache
            Config c = get_config();
            c.password = fmt::format("pw{}", i % 3);
            c.key_pair = i % 4 == 0 ? KeyPair() : c.key_pair;
            set_configs_started++;
            set_config(c);
            set_configs_finished++;
            break;
          }
          case 1: {  // key_pair_cache -> main file -> pending pair
            KeyPair pair = get_key_pair();
            if (pair.public_key.size() != 32 || pair.secret_key.size() != 64) {
              failures.add(
                  "thread {} round {}: get_key_pair gave a {}-byte public key and a {}-byte secret key", t, i,
                  pair.public_key.size(), pair.secret_key.size());
            }
            break;
          }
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
            const int finished_before = set_configs_finished.load();
            const std::string key_before = key_tag(get_key_pair().public_key);
            auto sealed = ps::encrypt_str_or_original("text", 128);
            if (!sealed.ok()) {
              failures.add("thread {} round {}: sealing failed: {}", t, i, sealed.error().text);
              break;
            }
            auto opened = ps::decrypt_str_or_original(*sealed);
            const std::string key_after = key_tag(get_key_pair().public_key);
            const int started_after = set_configs_started.load();
            const bool key_may_have_changed = !with_uid && started_after > finished_before;
            if ((opened.text != "text" || !opened.decrypted) && !key_may_have_changed) {
              failures.add(
                  "thread {} round {}: a value sealed just before did not open (decrypted {}, store_needed "
                  "{}, "
                  "opened {} bytes); device key {} before sealing, {} after opening; set_config calls "
                  "finished before sealing {}, started by the end of opening {}",
                  t, i, opened.decrypted, opened.store_needed, opened.text.size(), key_before, key_after,
                  finished_before, started_after);
            }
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
  EXPECT_TRUE(failures.empty()) << failures.text();
  // The file, the cache and current_config agree in the end.
  KeyPair in_file = load_config().key_pair;
  KeyPair cached = get_key_pair();
  KeyPair in_memory = get_config().key_pair;
  EXPECT_TRUE(in_file == cached && cached == in_memory)
      << "device key in the file " << key_tag(in_file.public_key) << ", cached " << key_tag(cached.public_key)
      << ", in current_config " << key_tag(in_memory.public_key);
}

TEST(LockOrder, MixedLoadWithoutMachineUid) {
  auto fakes = test_support::install_fakes();
  fakes.uid->fail_always();
  run_mixed_load(8, 60, false);
}

TEST(LockOrder, MixedLoadWithMachineUid) {
  test_support::install_fakes();
  run_mixed_load(8, 60, true);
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
