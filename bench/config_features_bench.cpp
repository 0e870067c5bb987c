// The configuration store's features against plain baselines: a local
// option lookup, the device fingerprint, and the trusted-device list.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include <platform/fake/fakes.hpp>
#include <platform/services.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/local_config.hpp>
#include <zyk_common/config/trusted_devices.hpp>
#include <zyk_common/fingerprint.hpp>

namespace {

namespace fs = std::filesystem;
namespace config = zyk_common::config;

// Measures four operations in pairs: an Ours_ function that goes through the library, and a
// Baseline_ function that does the bare work with standard containers, libsodium, OpenSSL or
// nlohmann::json. The Ours_ functions that touch stored state call set_up_process() first, which
// prepares the process once; the JSON read works on text alone and skips it. Inputs come from
// shared helpers before the timed loop, so both sides of a pair handle the same data. Two
// functions check their result before timing and skip with an error when it is wrong, so a broken
// path yields no number.
constexpr int64_t kNowNs = 1'765'000'000'000'000'000;
// The same sixteen bytes are written as hex under fingerprint-key in set_up_process(). The two
// must change together, or the check in Ours_DeviceFingerprint fails.
constexpr uint8_t kKey[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

// The process's stores work in a fresh HOME, on fake platform services, with
// settings maps like a build's and a fingerprint key.
void set_up_process() {
  static std::once_flag once;
  // Google Benchmark can call a benchmark function several times while it settles on an iteration
  // count, and several functions here share this setup. Running it once keeps a single HOME and
  // avoids writing to the settings maps after they are frozen.
  std::call_once(once, [] {
    std::string pattern = (fs::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern must be writable and holds the real
    // directory name from here on.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("HOME", pattern.c_str(), 1);
    platform::Services services{std::make_shared<platform::fake::FakeMachineUidReader>("BENCH-MACHINE-UID"),
                                std::make_shared<platform::fake::FakeUserAccounts>(),
                                std::make_shared<platform::fake::FakeHostInfo>(),
                                std::make_shared<platform::fake::ManualClock>(kNowNs)};
    services.cpu_info = std::make_shared<platform::fake::FakeCpuInfo>();
    services.network_info = std::make_shared<platform::fake::FakeNetworkInfo>();
    platform::install_services(std::move(services));
    std::string settings = pattern + "/build-settings.json";
    std::ofstream(settings) << R"({"fingerprint-key": "00112233445566778899aabbccddeeff"})";
    zyk_common::build_settings::load(settings);
    auto& maps = config::settings_maps_for_writing();
    for (int i = 0; i < 12; ++i) {
      maps.local_override["override-key-" + std::to_string(i)] = "Y";
      maps.local_default["default-key-" + std::to_string(i)] = "N";
    }
    config::freeze_settings_maps();
  });
}

// Gives 25 options: local-option-0 to local-option-23, then theme, the one both lookups ask for.
std::vector<std::pair<std::string, std::string>> stored_options() {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < 24; ++i)
    out.emplace_back("local-option-" + std::to_string(i), "value " + std::to_string(i));
  out.emplace_back("theme", "dark");
  return out;
}

// ---- Local option lookup -------------------------------------------------------

void Ours_LocalOptionLookup(benchmark::State& state) {
  set_up_process();
  for (const auto& [key, value] : stored_options()) config::set_local_option(key, value);
  const std::string key = "theme";
  for (auto _ : state) {
    std::string value = config::get_local_option(key);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(Ours_LocalOptionLookup);

void Baseline_LocalOptionLookup(benchmark::State& state) {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::string> options;
  for (const auto& [key, value] : stored_options()) options.emplace(key, value);
  const std::string key = "theme";
  for (auto _ : state) {
    std::string value;
    {
      // The lock covers the find and the copy, since the iterator points into the map. It is
      // released before DoNotOptimize, and a missing key would leave value empty.
      std::shared_lock lock(mutex);
      auto it = options.find(key);
      if (it != options.end()) value = it->second;
    }
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(Baseline_LocalOptionLookup);

// ---- Device fingerprint --------------------------------------------------------

const std::vector<std::string> kVersionCheckNames = {
    "eol",       "endianness", "brand", "speed_max", "cores", "physical_cores",
    "mem_total", "platform",   "arch",  "id",        "addr"};

// S of the version check's list on the fake platform with the ID below.
std::string version_check_input() {
  // The pieces add up to 71 bytes. The last two are 16 each, the ID being filled up with seven
  // spaces, which leaves 39 bytes for the part that raw_fingerprint() hashes.
  return "\nLEFake CPU @ 2.40GHz"
         "2400"
         "8"
         "4"
         "0"
         "macos"
         "x86_64"
         "123456789       "
         "001a2b3c4d5e0000";
}

// Builds 96 bytes: the 64-byte SHA-512 of all but the last 32 bytes of s, then those 32 encrypted
// as two AES blocks at offsets 64 and 80. s must hold at least 32 bytes, because the subtraction
// is unsigned and would wrap.
std::vector<uint8_t> raw_fingerprint(const std::string& s, EVP_CIPHER_CTX* ctx) {
  std::vector<uint8_t> out(96);
  crypto_hash_sha512(out.data(), reinterpret_cast<const uint8_t*>(s.data()), s.size() - 32);
  const auto* tail = reinterpret_cast<const uint8_t*>(s.data() + s.size() - 32);
  int n = 0;
  // ECB carries nothing from one block to the next, so one context serves each pass without a new
  // init, and equal input gives equal bytes.
  EVP_EncryptUpdate(ctx, out.data() + 64, &n, tail, 16);
  EVP_EncryptUpdate(ctx, out.data() + 80, &n, tail + 16, 16);
  return out;
}

// Owns the AES context for one benchmark run, which keeps key setup outside the timed loop.
// Padding is off because the input is whole 16-byte blocks.
struct Cipher {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Cipher() {
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, kKey, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
  }
  ~Cipher() { EVP_CIPHER_CTX_free(ctx); }
};

void Ours_DeviceFingerprint(benchmark::State& state) {
  set_up_process();
  // This has to be the ID that version_check_input() spells out, or the byte comparison below
  // can't hold.
  config::set_id("123456789");
  zyk_common::fingerprint::collect_fingerprint_components();
  Cipher cipher;
  if (zyk_common::fingerprint::device_fingerprint(kVersionCheckNames) !=
      raw_fingerprint(version_check_input(), cipher.ctx)) {
    state.SkipWithError("the fingerprint differs from the baseline's bytes");
    return;
  }
  for (auto _ : state) {
    auto bytes = zyk_common::fingerprint::device_fingerprint(kVersionCheckNames);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(Ours_DeviceFingerprint);

void Baseline_DeviceFingerprint(benchmark::State& state) {
  // This side doesn't call set_up_process(), so it initialises libsodium itself. Only a negative
  // result is a failure; 1 means it was ready already.
  if (sodium_init() < 0) std::abort();
  Cipher cipher;
  const std::string s = version_check_input();
  for (auto _ : state) {
    auto bytes = raw_fingerprint(s, cipher.ctx);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(Baseline_DeviceFingerprint);

// ---- Trusted devices -------------------------------------------------------------

std::vector<config::TrustedDevice> thousand_devices() {
  std::vector<config::TrustedDevice> out;
  for (int i = 0; i < 1000; ++i) {
    std::vector<uint8_t> hwid(32);
    for (size_t b = 0; b < hwid.size(); ++b)
      hwid[b] = static_cast<uint8_t>((i * 31 + static_cast<int>(b) * 7) & 0xff);
    // The division turns nanoseconds into milliseconds, and i * 1000 puts each device one second
    // before the previous one.
    out.push_back({std::move(hwid), kNowNs / 1'000'000 - i * 1000, std::to_string(100'000'000 + i),
                   "DESKTOP-" + std::to_string(4000 + i), i % 2 ? "Windows" : "Mac OS"});
  }
  return out;
}

void Ours_TrustedDevicesJsonRead(benchmark::State& state) {
  const std::string text = config::trusted_devices_to_json(thousand_devices());
  for (auto _ : state) {
    auto list = config::parse_trusted_devices_json(text);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Ours_TrustedDevicesJsonRead);

void Baseline_TrustedDevicesJsonRead(benchmark::State& state) {
  const std::string text = config::trusted_devices_to_json(thousand_devices());
  for (auto _ : state) {
    // Stops at the generic JSON tree and builds no TrustedDevice, so the gap to the other side
    // includes the cost of making typed records.
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(Baseline_TrustedDevicesJsonRead);

void Ours_TrustedDevicesFromCache(benchmark::State& state) {
  set_up_process();
  config::set_trusted_devices(thousand_devices());
  // A list that wasn't stored would come back short and make the timed read look fast.
  if (config::get_trusted_devices().size() != 1000) {
    state.SkipWithError("the list was not stored");
    return;
  }
  for (auto _ : state) {
    auto list = config::get_trusted_devices();
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(Ours_TrustedDevicesFromCache);

void Baseline_TrustedDevicesFromCache(benchmark::State& state) {
  const std::vector<config::TrustedDevice> cached = thousand_devices();
  for (auto _ : state) {
    // Copies the vector with each device's hwid and strings, the price of handing a caller a list
    // of its own.
    std::vector<config::TrustedDevice> list = cached;
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(Baseline_TrustedDevicesFromCache);

}  // namespace
