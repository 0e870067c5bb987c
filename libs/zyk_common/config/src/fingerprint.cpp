/*
 * Builds a device fingerprint from named pieces of machine information. The first request collects
 * the pieces once per process; an atomic flag then publishes them, and later reads need no lock.
 * The requested pieces are joined in the caller's order, everything before the last 32 bytes is
 * hashed with SHA-512, and those last bytes are appended AES-encrypted when the build has a key. A
 * separate mutex-guarded cache holds finished results, but callers must look up and store there
 * themselves, since computing a fingerprint does not touch it.
 */
#include <zyk_common/fingerprint.hpp>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <platform/macos_tool_parsers.hpp>
#include <platform/services.hpp>
#include <zyk_common/build_settings.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/utf8.hpp>

namespace zyk_common::fingerprint {

namespace {

enum Component : size_t {
  kEol,
  kEndianness,
  kBrand,
  kSpeedMax,
  kCores,
  kPhysicalCores,
  kMemTotal,
  kPlatform,
  kArch,
  kId,
  kAddr,
  kComponentCount,
  // Shares its value with the component count, so it is one past the end of the components array
  // and must be tested before indexing.
  kUnknown = kComponentCount,
};

constexpr size_t kBlock = 16;
constexpr size_t kTail = 2 * kBlock;

// The component a name stands for; kUnknown for any other name.
size_t component_of(std::string_view name) {
  auto is = [&](std::string_view known) { return name == known; };
  // The length picks the few candidates to compare, so a new name has to go under the case for its
  // exact length. Matching is case-sensitive.
  switch (name.size()) {
    case 2:
      return is("id") ? kId : kUnknown;
    case 3:
      return is("eol") ? kEol : kUnknown;
    case 4:
      return is("arch") ? kArch : is("addr") ? kAddr : kUnknown;
    case 5:
      return is("brand") ? kBrand : is("cores") ? kCores : kUnknown;
    case 8:
      return is("platform") ? kPlatform : kUnknown;
    case 9:
      return is("speed_max") ? kSpeedMax : is("mem_total") ? kMemTotal : kUnknown;
    case 10:
      return is("endianness") ? kEndianness : kUnknown;
    case 14:
      return is("physical_cores") ? kPhysicalCores : kUnknown;
    default:
      return kUnknown;
  }
}

// The components are written only inside the once call and are read-only after done is set;
// cache_mutex guards the cache alone.
struct Collected {
  std::once_flag once;
  std::atomic<bool> done{false};
  std::array<std::string, kComponentCount> components;
  std::mutex cache_mutex;
  std::unordered_map<std::string, std::vector<uint8_t>> cache;
};

Collected& collected() {
  // Never deleted, so the reference stays valid for threads still running while the process exits.
  static auto* c = new Collected();
  return *c;
}

// The build's fingerprint key, when it has one.
const std::optional<std::array<uint8_t, kBlock>>& fingerprint_key() {
  static const std::optional<std::array<uint8_t, kBlock>> key =
      []() -> std::optional<std::array<uint8_t, kBlock>> {
    std::string_view hex = build_settings::fingerprint_key();
    std::array<uint8_t, kBlock> bytes{};
    size_t used = 0;
    // Only exactly 32 hex digits make a key. Anything else gives no key, and fingerprints are then
    // the 64-byte digest alone.
    if (hex.size() != 2 * kBlock ||
        sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &used, nullptr) != 0 ||
        used != kBlock) {
      return std::nullopt;
    }
    return bytes;
  }();
  return key;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// A per-thread AES-128-ECB context, set up once with the key and without
// padding: each update encrypts whole blocks and keeps no state between
// calls.
EVP_CIPHER_CTX* aes_context(const std::array<uint8_t, kBlock>& key) {
  // The key matters only on a thread's first call; later calls reuse that context whatever they
  // pass, so the key must stay the same for the whole process. A failed setup is kept too, and the
  // thread gets null from then on.
  thread_local std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx = [&key] {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> made(EVP_CIPHER_CTX_new());
    if (made && EVP_EncryptInit_ex(made.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(made.get(), 0) == 1) {
      return made;
    }
    return std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>();
  }();
  return ctx.get();
}

bool encrypt_blocks(const std::array<uint8_t, kBlock>& key, const uint8_t* in, uint8_t* out) {
  EVP_CIPHER_CTX* ctx = aes_context(key);
  if (ctx == nullptr) return false;
  for (size_t i = 0; i < 2; ++i) {
    int written = 0;
    if (EVP_EncryptUpdate(ctx, out + i * kBlock, &written, in + i * kBlock, kBlock) != 1 ||
        written != static_cast<int>(kBlock)) {
      return false;
    }
  }
  return true;
}

// The device ID cut to at most 16 bytes on a character boundary, padded
// with spaces to 16 characters.
std::string padded_id(std::string id) {
  if (id.size() > kBlock) {
    // id[cut] is the first byte dropped. While it is a UTF-8 continuation byte, the cut moves
    // back: 15 ASCII letters and a two-byte character make 17 bytes, so the cut goes from 16 to 15
    // and one space is added.
    size_t cut = kBlock;
    while (cut > 0 && (static_cast<uint8_t>(id[cut]) & 0xC0) == 0x80) --cut;
    id.resize(cut);
  }
  for (size_t chars = utf8_char_count(id); chars < kBlock; ++chars) id += ' ';
  return id;
}

// Twelve hex digits remain of a colon-separated MAC address, so four zeros follow. An empty
// address becomes sixteen zeros; a longer one is not cut.
std::string padded_address(const std::string& address) {
  std::string out;
  std::copy_if(address.begin(), address.end(), std::back_inserter(out), [](char c) { return c != ':'; });
  for (size_t chars = utf8_char_count(out); chars < kBlock; ++chars) out += '0';
  return out;
}

std::string address_from_interface_list() {
  auto addresses = platform::services().network_info->link_layer_addresses();
  if (!addresses.ok()) return {};
  for (const auto& entry : *addresses) {
    const auto& m = entry.mac;
    // An all-zero address identifies no hardware, so the first entry with a nonzero byte is used.
    if (std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0; })) continue;
    return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  return {};
}

// Runs inside call_once, so nothing called from here may request a fingerprint: that would wait on
// itself.
void collect() {
  static const int sodium_ready = sodium_init();
  (void)sodium_ready;
  Collected& c = collected();
  auto& out = c.components;
  out[kEol] = "\n";
  out[kEndianness] = "LE";
  platform::CpuSummary cpu = platform::services().cpu_info->read_cpu_summary();
  // With no processors listed, brand and speed are empty while the core count is still "0".
  // Otherwise speed is in whole MHz: 2,400,000,000 Hz gives "2400", and an unknown frequency gives
  // "0".
  const bool listed = cpu.processors > 0;
  out[kBrand] = listed ? utf8_lossy(cpu.brand) : std::string();
  out[kSpeedMax] = listed ? std::to_string(cpu.max_frequency_hz.value_or(0) / 1'000'000) : std::string();
  out[kCores] = std::to_string(cpu.processors);
  out[kPhysicalCores] = std::to_string(cpu.physical_cores.value_or(1));
  out[kMemTotal] = "0";
  out[kPlatform] = "macos";
  out[kArch] = "x86_64";
  out[kId] = padded_id(config::get_id());
  out[kAddr] = padded_address(hardware_address_text());
  // Must come last: the release store pairs with the acquire loads, so a thread that sees true
  // also sees all the components.
  c.done.store(true, std::memory_order_release);
}

}  // namespace

void collect_fingerprint_components() {
  Collected& c = collected();
  if (c.done.load(std::memory_order_acquire)) return;
  // Concurrent first callers block here until collection ends. If it throws, the next caller tries
  // again.
  std::call_once(c.once, collect);
}

std::vector<uint8_t> device_fingerprint(const std::vector<std::string>& names) {
  collect_fingerprint_components();
  const auto& components = collected().components;
  // S, joined on the stack while it fits (the version check's S is about
  // 80 bytes).
  std::array<char, 512> stack;
  std::string heap;
  char* s = stack.data();
  size_t size = 0;
  for (const auto& name : names) {
    size_t index = component_of(name);
    // Unknown names are skipped silently, while a repeated name adds its piece again.
    if (index == kUnknown) continue;
    const std::string& piece = components[index];
    // With 500 bytes joined, a 20-byte piece would pass 512, so the text moves to the heap string
    // and stays there; a null s marks that.
    if (s == stack.data() && size + piece.size() > stack.size()) {
      heap.assign(stack.data(), size);
      s = nullptr;
    }
    if (s == nullptr) {
      heap += piece;
    } else {
      std::memcpy(s + size, piece.data(), piece.size());
    }
    size += piece.size();
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(s != nullptr ? s : heap.data());

  // An 80-byte S gives a 48-byte digest input and a 32-byte tail, for a 96-byte result. With 32
  // bytes or fewer, the digest is that of empty input.
  const size_t tail_size = std::min(size, kTail);
  const size_t digest_size = size - tail_size;
  const auto& key = fingerprint_key();
  std::vector<uint8_t> result(crypto_hash_sha512_BYTES + (tail_size > 0 && key ? kTail : 0));
  crypto_hash_sha512(result.data(), bytes, digest_size);
  if (result.size() == crypto_hash_sha512_BYTES) return result;

  // Block A: the tail but its last 16 bytes (all of it when it is short);
  // block B: those last 16 bytes. Both zero-filled.
  std::array<uint8_t, kTail> blocks{};
  const uint8_t* tail = bytes + digest_size;
  // A 20-byte tail puts 4 bytes in A and 16 in B; a 10-byte tail goes wholly into A and leaves B
  // zero.
  const size_t a_size = tail_size > kBlock ? tail_size - kBlock : tail_size;
  std::memcpy(blocks.data(), tail, a_size);
  std::memcpy(blocks.data() + kBlock, tail + a_size, tail_size - a_size);
  if (!encrypt_blocks(*key, blocks.data(), result.data() + crypto_hash_sha512_BYTES)) {
    // Drops any partly written blocks, leaving the digest alone, as when there is no key.
    result.resize(crypto_hash_sha512_BYTES);
  }
  return result;
}

// Returns a copy made under the lock, or nothing before collection has finished.
std::optional<std::vector<uint8_t>> cached_fingerprint(std::string_view key) {
  Collected& c = collected();
  if (!c.done.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(c.cache_mutex);
  auto it = c.cache.find(std::string(key));
  if (it == c.cache.end()) return std::nullopt;
  return it->second;
}

void cache_fingerprint(std::string key, std::vector<uint8_t> bytes) {
  Collected& c = collected();
  // A result offered before collection is dropped; afterwards, an existing key has its bytes
  // replaced.
  if (!c.done.load(std::memory_order_acquire)) return;
  std::lock_guard lock(c.cache_mutex);
  c.cache.insert_or_assign(std::move(key), std::move(bytes));
}

// Prefers the default interface's address, returned unchanged if it passes the format check. The
// result is empty when the interface list yields nothing either.
std::string hardware_address_text() {
  auto& network = *platform::services().network_info;
  auto interface_name = network.default_interface();
  if (interface_name.ok()) {
    auto address = network.hardware_address(*interface_name);
    if (address.ok() && platform::check_mac_format(*address).ok()) return *address;
  }
  // Every failure above is dropped without a line: the interface list serves.
  return address_from_interface_list();
}

}  // namespace zyk_common::fingerprint
