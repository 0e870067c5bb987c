// The configuration store's hot paths against the plain work they wrap:
// option lookup, storing a record file, sealing and opening a protected
// string. Runs in a temporary HOME so that it never touches real files.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include <zyk_common/config.hpp>
#include <zyk_common/password_security.hpp>

namespace {

namespace config = zyk_common::config;
namespace ps = zyk_common::password_security;

// Sizes the stored options, the defaults and the baseline's map alike, so both sides search
// equally many entries. The lookups use key 25, which has to stay below this number.
constexpr int kOptions = 50;

std::string stored_key(int i) { return fmt::format("stored-option-key-{}", i); }
std::string default_key(int i) { return fmt::format("default-option-key-{}", i); }

// A temporary HOME with 50 stored options, 50 defaults and the build's 8
// overrides; made before main, removed at exit.
struct Environment {
  std::string home;
  Environment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the string's own writable buffer,
    // and the finished path is copied to `home` only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    home = pattern;
    // Set before the first call into the configuration store, so that paths derived from HOME land
    // in the temporary directory.
    setenv("HOME", home.c_str(), 1);
    if (sodium_init() < 0) std::abort();
    auto& maps = config::settings_maps_for_writing();
    for (const char* key :
         {"verification-method", "enable-remote-printer", "enable-record-session", "allow-auto-update",
          "allow_hide_cm", "allow-hide-cm", "enable-privacy-mode", "enable-block-input"}) {
      maps.service_override.insert_or_assign(std::string(key), std::string("N"));
    }
    for (int i = 0; i < kOptions; ++i) {
      maps.service_default.insert_or_assign(default_key(i), std::string("default-value"));
    }
    // The overrides and defaults are all in place by this call; new entries for either belong
    // above it.
    config::freeze_settings_maps();
    config::OptionMap options;
    for (int i = 0; i < kOptions; ++i) options[stored_key(i)] = fmt::format("stored-value-{}", i);
    config::set_options(options);
  }
  ~Environment() {
    // The error_code overload reports a failed removal without throwing, which would end the
    // process from inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

Environment& environment() {
  static Environment env;
  return env;
}
// Binding this reference runs the constructor during static initialization, before any benchmark
// thread exists. `kText` is defined further down and is not yet constructed then, so the
// constructor must not use it.
const Environment& g_env = environment();

// ---- get_option ----------------------------------------------------------

struct BaselineMap {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> map;
  BaselineMap() {
    for (int i = 0; i < kOptions; ++i) map[stored_key(i)] = fmt::format("stored-value-{}", i);
  }
};

BaselineMap& baseline_map() {
  // One instance serves all benchmark threads, so the 8-thread run shares a single lock; the
  // language guarantees that concurrent first calls construct it once.
  static BaselineMap m;
  return m;
}

void Ours_GetOptionStored(benchmark::State& state) {
  const std::string key = stored_key(25);
  for (auto _ : state) benchmark::DoNotOptimize(config::get_option(key));
}
BENCHMARK(Ours_GetOptionStored)->Threads(1)->Threads(8);

// The baseline of both lookups: a hash-map lookup and copy under a read lock.
void baseline_lookup(benchmark::State& state) {
  BaselineMap& m = baseline_map();
  const std::string key = stored_key(25);
  for (auto _ : state) {
    // Taken anew in each iteration, so the cost of acquiring and releasing the lock is part of the
    // measured lookup.
    std::shared_lock lock(m.mutex);
    auto it = m.map.find(key);
    std::string value = it == m.map.end() ? std::string() : it->second;
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(baseline_lookup)->Name("Baseline_GetOptionStored")->Threads(1)->Threads(8);

void Ours_GetOptionDefault(benchmark::State& state) {
  // This key was put only among the defaults; no stored option or override carries it.
  const std::string key = default_key(25);
  for (auto _ : state) benchmark::DoNotOptimize(config::get_option(key));
}
BENCHMARK(Ours_GetOptionDefault)->Threads(1)->Threads(8);

BENCHMARK(baseline_lookup)->Name("Baseline_GetOptionDefault")->Threads(1)->Threads(8);

// ---- store_config_file ---------------------------------------------------

config::Config2 record_with_options() {
  config::Config2 record;
  record.rendezvous_server = "rs.example.com:21116";
  record.serial = 7;
  for (int i = 0; i < kOptions; ++i) record.options[stored_key(i)] = fmt::format("stored-value-{}", i);
  return record;
}

void Ours_StoreConfigFile(benchmark::State& state) {
  config::Config2 record = record_with_options();
  for (auto _ : state) config::store_config_file(record, "_bench");
}
// Wall-clock time is used because waiting for the disk consumes hardly any CPU time.
BENCHMARK(Ours_StoreConfigFile)->UseRealTime()->MinTime(2.0);

void Baseline_StoreConfigFile(benchmark::State& state) {
  // Serialized once outside the loop, so the baseline times file work alone.
  const std::string bytes = *config::write_record_toml(record_with_options());
  const std::string dir = config::config_dir();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/baseline.toml";
  const std::string temp = dir + "/baseline.tmp";
  for (auto _ : state) {
    // The temporary file sits in the target's directory, which keeps the rename on one file system
    // and lets it replace the target atomically. The rename takes the name away, so each round
    // creates the file again.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A failed open also ends here: with descriptor -1 the write returns -1, which differs from
    // the size.
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), path.c_str());
    // Syncing the file does not cover its new name; the directory entry needs an fsync of its own.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(dfd);
    ::close(dfd);
  }
}
BENCHMARK(Baseline_StoreConfigFile)->UseRealTime()->MinTime(2.0);

// ---- protected strings ---------------------------------------------------

const std::string kText(32, 's');

void Ours_EncryptProtected(benchmark::State& state) {
  (void)ps::machine_key_material();  // the uid is read and cached once
  for (auto _ : state) benchmark::DoNotOptimize(ps::encrypt_str_or_original(kText, 128));
}
BENCHMARK(Ours_EncryptProtected);

void Baseline_EncryptProtected(benchmark::State& state) {
  // A fixed key made outside the loop, so no key derivation is timed.
  uint8_t key[crypto_secretbox_KEYBYTES] = {1};
  for (auto _ : state) {
    // One leading byte, a 24-byte nonce, a 16-byte tag and 32 bytes of ciphertext: 73 bytes, with
    // the sealed part starting at offset 1 + 24 = 25.
    uint8_t sealed[1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 32];
    sealed[0] = 1;
    // A nonce must not repeat under one key, so each round draws a new one and its cost counts.
    randombytes_buf(sealed + 1, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed + 25, reinterpret_cast<const uint8_t*>(kText.data()), kText.size(),
                          sealed + 1, key);
    // 73 bytes encode to 25 groups of 4, so 100 characters plus the terminating NUL.
    char b64[sodium_base64_ENCODED_LEN(sizeof sealed, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, sealed, sizeof sealed, sodium_base64_VARIANT_ORIGINAL);
    std::string text = std::string("00") + b64;
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(Baseline_EncryptProtected);

void Ours_DecryptProtected(benchmark::State& state) {
  // Sealed before the loop, so only the opening is timed.
  const std::string sealed = *ps::encrypt_str_or_original(kText, 128);
  for (auto _ : state) benchmark::DoNotOptimize(ps::decrypt_str_or_original(sealed));
}
BENCHMARK(Ours_DecryptProtected);

void Baseline_DecryptProtected(benchmark::State& state) {
  uint8_t key[crypto_secretbox_KEYBYTES] = {1};
  uint8_t sealed[1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + 32];
  sealed[0] = 1;
  randombytes_buf(sealed + 1, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed + 25, reinterpret_cast<const uint8_t*>(kText.data()), kText.size(), sealed + 1,
                        key);
  char b64[sodium_base64_ENCODED_LEN(sizeof sealed, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sealed, sizeof sealed, sodium_base64_VARIANT_ORIGINAL);
  const std::string text = std::string("00") + b64;
  for (auto _ : state) {
    uint8_t bytes[sizeof sealed];
    size_t len = 0;
    // Skips the two-character "00" prefix. With no end pointer given, the whole remaining text has
    // to decode, or the call fails.
    if (sodium_base642bin(bytes, sizeof bytes, text.data() + 2, text.size() - 2, nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      std::abort();
    }
    uint8_t plain[32];
    // `len` is 73, so 48 bytes go in: the 16-byte tag and 32 of ciphertext, which exactly fill
    // `plain`. A tag mismatch returns nonzero and aborts.
    if (crypto_secretbox_open_easy(plain, bytes + 25, len - 25, bytes + 1, key) != 0) std::abort();
    std::string opened(reinterpret_cast<const char*>(plain), sizeof plain);
    benchmark::DoNotOptimize(opened);
  }
}
BENCHMARK(Baseline_DecryptProtected);

}  // namespace
