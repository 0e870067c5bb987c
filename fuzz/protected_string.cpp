// Protected strings and hashed storages under a fixed machine uid: any text,
// and the input as Base64 behind "00" and "01", opens or comes back as it
// was, never crashing.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <platform/fake/fakes.hpp>
#include <zyk_common/base64.hpp>
#include <zyk_common/password_security.hpp>

namespace ps = zyk_common::password_security;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // An empty HOME: the second opening attempt finds no key pair on disk.
  static std::string home = (std::filesystem::temp_directory_path() / "tessaly-fuzz-home").string();
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  auto accounts = std::make_shared<platform::fake::FakeUserAccounts>(501, 501);
  accounts->set_entry(501, {"fuzzer", home});
  platform::install_services(
      {std::make_shared<platform::fake::FakeMachineUidReader>("4C4C4544-0035-3010-8052-B4C04F4D4E31"),
       accounts, std::make_shared<platform::fake::FakeHostInfo>(),
       std::make_shared<platform::fake::ManualClock>()});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string b64 = zyk_common::base64_encode(raw);
  for (const std::string& text : {raw, "00" + b64, "01" + b64}) {
    ps::OpenedText opened = ps::decrypt_str_or_original(text);
    if (!opened.decrypted && opened.text != text) std::abort();
    ps::OpenedText hashed = ps::open_hashed_storage(text);
    if (!hashed.decrypted && (hashed.text != text || !hashed.store_needed)) std::abort();
    auto digest = ps::hashed_storage_digest(text);
    if (digest && !hashed.decrypted) std::abort();
  }
  return 0;
}
