#pragma once

// Helpers shared by the configuration store's tests.

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <zyk_common/base64.hpp>
#include <zyk_common/config.hpp>
#include <zyk_common/config/paths.hpp>
#include <zyk_common/config/record_file.hpp>
#include <zyk_common/config/settings_maps.hpp>

namespace zyk_test {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The main configuration file as it stands on disk, read without the store.
inline zyk_common::config::Config raw_main_file() {
  zyk_common::config::Config c;
  EXPECT_EQ(zyk_common::config::read_record_text(read_file(zyk_common::config::config_file_path("")), c),
            std::nullopt);
  return c;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned file_mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Tells whether a file was replaced (every store renames a new file over
// it): a hard link keeps the old inode alive, so a new file always has
// another inode number. Timestamps are too coarse for this.
class ReplacementProbe {
 public:
  explicit ReplacementProbe(std::string path) : path_(std::move(path)), probe_(path_ + ".probe") { arm(); }
  ~ReplacementProbe() { ::unlink(probe_.c_str()); }
  // True when the file was created or replaced since the last call.
  bool replaced() {
    struct stat now {
    }, old{};
    bool exists_now = ::stat(path_.c_str(), &now) == 0;
    bool existed = ::stat(probe_.c_str(), &old) == 0;
    bool changed = exists_now && (!existed || now.st_ino != old.st_ino);
    arm();
    return changed;
  }

 private:
  void arm() {
    ::unlink(probe_.c_str());
    (void)::link(path_.c_str(), probe_.c_str());
  }
  std::string path_;
  std::string probe_;
};

// Sealed bytes in the current form under the key made from `material`, as
// a machine whose uid (or public key) is `material` would write them.
inline std::vector<uint8_t> seal_with(const std::string& material, const std::string& plaintext,
                                      bool legacy = false) {
  if (sodium_init() < 0) return {};
  uint8_t key[32] = {};
  for (size_t i = 0; i < material.size() && i < 32; ++i) key[i] = static_cast<uint8_t>(material[i]);
  uint8_t nonce[24] = {};
  if (!legacy) randombytes_buf(nonce, sizeof nonce);
  std::vector<uint8_t> box(plaintext.size() + 16);
  crypto_secretbox_easy(box.data(), reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size(),
                        nonce, key);
  if (legacy) return box;
  std::vector<uint8_t> out(25 + box.size());
  out[0] = 1;
  std::memcpy(out.data() + 1, nonce, 24);
  std::memcpy(out.data() + 25, box.data(), box.size());
  return out;
}

// "00" + Base64 of seal_with(...).
inline std::string protect_with(const std::string& material, const std::string& plaintext) {
  return "00" + zyk_common::base64_encode(seal_with(material, plaintext));
}

// "01" + Base64 of the sealed inner digest text "00" + Base64(32 bytes).
inline std::string hashed_storage_with(const std::string& material, const std::string& password,
                                       const std::string& salt) {
  uint8_t digest[32];
  std::string input = password + salt;
  crypto_hash_sha256(digest, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  std::string inner = "00" + zyk_common::base64_encode(std::span<const uint8_t>(digest, 32));
  return "01" + zyk_common::base64_encode(seal_with(material, inner));
}

// Fills the settings maps (before anything reads them) and freezes them.
inline void set_settings(const std::function<void(zyk_common::config::SettingsMaps&)>& fill) {
  fill(zyk_common::config::settings_maps_for_writing());
  zyk_common::config::freeze_settings_maps();
}

}  // namespace zyk_test
